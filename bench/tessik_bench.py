#!/usr/bin/env python3
"""Wall time and peak memory of tessik's two paths, next to /bin/true and a one-line C program
that only reads the store file. Runs are interleaved so that a busy machine slows all alike.

usage: bench/tessik_bench.py [path-to-tessik] [runs]   (default build/release/tessik, 200)
"""
import os
import sys
import tempfile

from measure import LAUNCHER_C, compile_c, interleaved, report

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
tessik = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/tessik")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200

READER_C = r"""
#include <stdio.h>
#include <stdlib.h>
int main(void) {
    char path[4096], buffer[4096];
    snprintf(path, sizeof path, "%s/cfpreferences/com.apple.HIToolbox.json", getenv("XDG_CONFIG_HOME"));
    FILE *f = fopen(path, "r");
    size_t n = f ? fread(buffer, 1, sizeof buffer, f) : 0;
    return n == 0;
}
"""


def main():
    with tempfile.TemporaryDirectory() as work:
        launcher = compile_c(work, "launcher", LAUNCHER_C)
        reader = compile_c(work, "read_store", READER_C)
        store_dir = os.path.join(work, "cfpreferences")
        os.makedirs(store_dir)
        store = os.path.join(store_dir, "com.apple.HIToolbox.json")
        env = {"XDG_CONFIG_HOME": work, "HOME": work, "PATH": "/usr/bin:/bin"}

        def set_store(value):
            with open(store, "w") as f:
                f.write('{"AppleFnUsageType":%d}' % value)

        cases = {
            "/bin/true": (["/bin/true"], None),
            "C program reading the store": ([reader], lambda: set_store(0)),
            "tessik, already 0": ([tessik], lambda: set_store(0)),
            "tessik, write path (killall child)": ([tessik], lambda: set_store(2)),
        }
        report(interleaved(launcher, cases, runs, env), runs, "C program reading the store")


main()
