#!/usr/bin/env python3
"""Fails when a source includes across a forbidden arrow between the layers.

text/ (the text formats) includes nothing of ours but text/; runtime/ (the process frame)
includes runtime/ and text/; x11/ (the X11 client) includes x11/, runtime/ and text/; apple/'s
own files include only apple/'s own headers; the substitute (apple/substitute/) may also use
x11/, runtime/ and text/; a program (tessik/, orvane/)
includes runtime/, text/, apple/'s own headers and its own folder, never the substitute or the
other program; orvane/common/ includes nothing of orvane/mac/ or orvane/src/; the test
controls (apple/substitute/control.h) are included by control.cpp alone of the substitute.
Tests, tools, fuzzers and benchmarks may include anything.

usage: scripts/layer-check.py [root]
       scripts/layer-check.py --self-test   (each forbidden arrow, planted, must be refused)
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import tree_check  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
LAYERS = ("text/", "runtime/", "x11/", "apple/", "tessik/", "orvane/")


def allowed(source, target):
    """Whether `source` may include `target`, both paths relative to the root."""
    substitute = "apple/substitute/"
    if source.startswith("text/"):
        return target.startswith("text/")
    if source.startswith("runtime/"):
        return target.startswith(("runtime/", "text/"))
    if source.startswith("x11/"):
        return target.startswith(("x11/", "runtime/", "text/"))
    if source.startswith(substitute):
        if target == substitute + "control.h":
            return source == substitute + "control.cpp"
        return target.startswith(("apple/", "x11/", "runtime/", "text/"))
    if source.startswith("apple/"):
        return target.startswith("apple/") and not target.startswith(substitute)
    for program in ("tessik/", "orvane/"):
        if source.startswith(program):
            if source.startswith("orvane/common/") and target.startswith("orvane/") \
                    and not target.startswith("orvane/common/"):
                return False
            return target.startswith(("runtime/", "text/", program)) or (
                target.startswith("apple/") and not target.startswith(substitute))
    return True


def resolve(root, source, written):
    """The included file relative to the root, as the compiler would find it."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), written))
    if os.path.exists(os.path.join(root, beside)):
        return beside
    return os.path.normpath(written)


def crossings_in(root):
    crossings = []
    checked = 0
    for layer in LAYERS:
        for folder, _, files in os.walk(os.path.join(root, layer)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".inc")):
                    continue
                path = os.path.join(folder, name)
                source = os.path.relpath(path, root)
                checked += 1
                with open(path, encoding="utf-8", errors="replace") as handle:
                    for written in INCLUDE.findall(handle.read()):
                        target = resolve(root, source, written)
                        if not allowed(source, target):
                            crossings.append(f"{source} includes {written}: a forbidden arrow")
    return checked, crossings


# (file, what it includes, whether that is allowed), planted one at a time into an empty tree.
PLANTED = [
    ("runtime/a.cpp", "apple/core_foundation.h", False),
    ("runtime/a.cpp", "runtime/b.h", True),
    ("runtime/a.cpp", "text/b.h", True),
    ("text/a.cpp", "runtime/b.h", False),
    ("text/a.cpp", "apple/core_foundation.h", False),
    ("text/a.cpp", "text/b.h", True),
    ("apple/a.h", "text/b.h", False),
    ("apple/substitute/a.cpp", "text/b.h", True),
    ("orvane/src/a.cpp", "text/b.h", True),
    ("apple/a.h", "runtime/b.h", False),
    ("apple/a.h", "tessik/src/run.h", False),
    ("apple/a.h", "apple/substitute/control.h", False),
    ("apple/substitute/a.cpp", "runtime/b.h", True),
    ("apple/substitute/objects.cpp", "apple/substitute/control.h", False),
    ("apple/substitute/window_server.cpp", "control.h", False),
    ("x11/desktop.cpp", "apple/substitute/objects.h", False),
    ("x11/desktop.cpp", "../apple/core_graphics.h", False),
    ("x11/x11_wire.h", "runtime/deadline.h", True),
    ("x11/desktop.cpp", "x11/x11_wire.h", True),
    ("apple/substitute/window_server.cpp", "x11/desktop.h", True),
    ("apple/core_graphics.h", "x11/desktop.h", False),
    ("orvane/mac/a.cpp", "x11/desktop.h", False),
    ("runtime/a.cpp", "x11/x11_wire.h", False),
    ("apple/substitute/control.cpp", "apple/substitute/control.h", True),
    ("tessik/src/a.cpp", "apple/substitute/control.h", False),
    ("tessik/src/a.cpp", "../../apple/substitute/control.h", False),
    ("tessik/src/a.cpp", "orvane/src/report.h", False),
    ("orvane/src/a.cpp", "tessik/src/run.h", False),
    ("orvane/common/a.h", "orvane/mac/platform_api.h", False),
    ("orvane/mac/a.cpp", "orvane/common/platform_api.h", True),
    ("tessik/src/a.cpp", "apple/cf_owner.h", True),
]


def plant(root, case):
    source, written, _ = case
    for path in (source, os.path.normpath(os.path.join(os.path.dirname(source), written))):
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
    with open(os.path.join(root, source), "w", encoding="utf-8") as handle:
        handle.write(f'#include "{written}"\n')


if __name__ == "__main__":
    sys.exit(tree_check.main(
        "layer-check", crossings_in,
        lambda: tree_check.self_test("layer-check", PLANTED, plant, crossings_in,
                                     lambda case: f"{case[0]} including {case[1]}", "arrows"),
        "no sources under", "sources include only across allowed arrows"))
