#!/usr/bin/python3
"""Reads, with python-xlib (an X11 client written by other hands), the properties orvane goes
by on each window named on the command line, whole, and prints one JSON line per window: for
each property its type's name, its format and its value (atom names for a list of atoms of
format 32, the bytes in hexadecimal for format 8, the numbers otherwise), or null where the
window has no such property."""
import json
import sys

from Xlib import X, display

NAMES = ["_NET_WM_STATE", "_NET_WM_WINDOW_TYPE", "WM_CLASS", "_NET_WM_NAME", "WM_NAME"]

server = display.Display()
for window_id in sys.argv[1:]:
    window = server.create_resource_object("window", int(window_id))
    found = {}
    for name in NAMES:
        value = window.get_full_property(server.intern_atom(name), X.AnyPropertyType)
        if value is None:
            found[name] = None
            continue
        type_name = server.get_atom_name(value.property_type)
        if value.format == 8:
            data = bytes(value.value).hex() if not isinstance(value.value, str) else value.value.encode("latin-1").hex()
        elif type_name == "ATOM" and value.format == 32:
            data = [server.get_atom_name(atom) for atom in value.value]
        else:
            data = list(value.value)
        found[name] = {"type": type_name, "format": value.format, "value": data}
    print(json.dumps(found))
