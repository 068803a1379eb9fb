#!/usr/bin/env python3
"""Records real exchanges with Xvfb as seeds of the X11 reader's fuzzer: starts a throwaway
Xvfb (and, for the second, one window of desktop_client's), speaks to it over its socket as our
reader does, and writes each exchange as the fuzzer replays it: "XREC", the number of requests,
each one's kind, each one's length asked, then the server's bytes as they came (the setup, then
every reply, error and event).

usage: fuzz/record-x11-exchange.py build-folder corpus-folder
"""
import os
import signal
import socket
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench"))
from measure import start_xvfb  # noqa: E402

# The fuzzer's kinds, in its order.
INTERN_ATOM, GET_PROPERTY, ATTRIBUTES, GEOMETRY, TRANSLATE, QUERY_TREE, QUERY_EXTENSION = range(7)


def padded(name):
    data = name.encode()
    return data + b"\0" * (-len(data) % 4)


def request(kind, *arguments):
    if kind == INTERN_ATOM:
        name = padded(arguments[0])
        return struct.pack("<BBHHH", 16, 1, 2 + len(name) // 4, len(arguments[0]), 0) + name
    if kind == GET_PROPERTY:
        return struct.pack("<BBHIIIII", 20, 0, 6, *arguments)
    if kind == ATTRIBUTES:
        return struct.pack("<BBHI", 3, 0, 2, arguments[0])
    if kind == GEOMETRY:
        return struct.pack("<BBHI", 14, 0, 2, arguments[0])
    if kind == TRANSLATE:
        return struct.pack("<BBHIIhh", 40, 0, 4, arguments[0], arguments[1], 0, 0)
    if kind == QUERY_TREE:
        return struct.pack("<BBHI", 15, 0, 2, arguments[0])
    name = padded(arguments[0])
    return struct.pack("<BBHHH", 98, 0, 2 + len(name) // 4, len(arguments[0]), 0) + name


class Server:
    def __init__(self, display_number):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(f"/tmp/.X11-unix/X{display_number}")
        self.received = b""

    def take(self, count):
        while len(self.received) < count:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise SystemExit("the server closed the connection")
            self.received += chunk
        return self.received[:count]

    def setup(self):
        self.socket.sendall(b"l\0\x0b\0\0\0\0\0\0\0\0\0")
        head = self.take(8)
        whole = self.take(8 + 4 * struct.unpack_from("<H", head, 6)[0])
        self.read = len(whole)
        # The first screen's root, after the vendor text and the pixmap formats.
        vendor, formats = struct.unpack_from("<H", whole, 24)[0], whole[29]
        return struct.unpack_from("<I", whole, 40 + (vendor + 3) // 4 * 4 + 8 * formats)[0]

    def answer(self):
        """Reads up to and including the next reply or error; returns it."""
        while True:
            packet = self.take(self.read + 32)[self.read:]
            size = 32 + (4 * struct.unpack_from("<I", packet, 4)[0] if packet[0] == 1 else 0)
            if (packet[0] & 0x7F) == 35:
                size += 4 * struct.unpack_from("<I", packet, 4)[0]
            whole = self.take(self.read + size)[self.read:]
            self.read += size
            if packet[0] in (0, 1):
                return whole

    def ask(self, kind, *arguments):
        self.socket.sendall(request(kind, *arguments))
        return self.answer()


def record(path, display_number, asks):
    """asks: a function given the server and the root, returning [(kind, length asked)]."""
    server = Server(display_number)
    root = server.setup()
    made = asks(server, root)
    count = len(made)
    with open(path, "wb") as out:
        out.write(b"XREC" + bytes([count]) + bytes(kind for kind, _ in made) +
                  bytes(length for _, length in made) + server.received)
    print(f"{path}: {count} requests, {len(server.received)} bytes from the server")


def bare_root(server, root):
    made = []
    atom = struct.unpack_from("<I", server.ask(INTERN_ATOM, "WM_NAME"), 8)[0]
    made.append((INTERN_ATOM, 0))
    server.ask(GET_PROPERTY, root, atom, 0, 0, 40)
    made.append((GET_PROPERTY, 40))
    for kind in (ATTRIBUTES, GEOMETRY, QUERY_TREE):
        server.ask(kind, root)
        made.append((kind, 0))
    server.ask(TRANSLATE, root, root)
    made.append((TRANSLATE, 0))
    for name in ("X-Resource", "NO-SUCH-EXTENSION"):
        server.ask(QUERY_EXTENSION, name)
        made.append((QUERY_EXTENSION, 0))
    server.ask(GEOMETRY, 1)  # no such window: an error
    made.append((GEOMETRY, 0))
    return made


def a_window(server, root):
    made = []
    tree = server.ask(QUERY_TREE, root)
    made.append((QUERY_TREE, 0))
    children = struct.unpack_from("<H", tree, 16)[0]
    window = struct.unpack_from("<I", tree, 32 + 4 * (children - 1))[0]
    for name in ("_NET_WM_NAME", "WM_CLASS", "_NET_WM_PID"):
        atom = struct.unpack_from("<I", server.ask(INTERN_ATOM, name), 8)[0]
        made.append((INTERN_ATOM, 0))
        server.ask(GET_PROPERTY, window, atom, 0, 0, 16)
        made.append((GET_PROPERTY, 16))
    for kind in (ATTRIBUTES, GEOMETRY):
        server.ask(kind, window)
        made.append((kind, 0))
    server.ask(TRANSLATE, window, root)
    made.append((TRANSLATE, 0))
    return made


def main():
    build, corpus = sys.argv[1], sys.argv[2]
    xvfb, display_number = start_xvfb("1280x1024x24")
    client = None
    try:
        record(os.path.join(corpus, "xvfb-bare-root"), display_number, bare_root)
        client = subprocess.Popen([os.path.join(build, "desktop_client"), "--title", "caf\u00e9 window",
                                   "--class", "instance", "Editor", "--pid", "4242"],
                                  env={"DISPLAY": f":{display_number}"}, stdout=subprocess.PIPE)
        client.stdout.readline()  # the window's id, once it is shown
        record(os.path.join(corpus, "xvfb-a-window"), display_number, a_window)
    finally:
        for process in (client, xvfb):
            if process is not None:
                process.send_signal(signal.SIGTERM)
                process.wait()


main()
