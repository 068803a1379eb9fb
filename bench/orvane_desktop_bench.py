#!/usr/bin/env python3
"""orvane on a throwaway X desktop (Xvfb, openbox, several windows of our own client) against
xdotool's "getactivewindow getwindowname getwindowpid getwindowgeometry" and against a minimal
C program that only connects with xcb, makes one round trip and exits. Interleaved runs;
medians, ratios and peak memory.

usage: bench/orvane_desktop_bench.py [build-folder] [runs]   (default build/release, 200)
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

from measure import LAUNCHER_C, compile_c, interleaved, report

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200

MINIMAL_C = r"""
#include <stdlib.h>
#include <xcb/xcb.h>
int main(void) {
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) return 1;
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    xcb_disconnect(c);
    return 0;
}
"""


def main():
    started = []
    with tempfile.TemporaryDirectory() as work:
        try:
            read_end, write_end = os.pipe()
            server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            started.append(server)
            os.close(write_end)
            display = ":" + os.read(read_end, 16).decode().strip()
            os.close(read_end)
            env = {"DISPLAY": display, "PATH": "/usr/bin:/bin", "HOME": work,
                   "XDG_CONFIG_HOME": work, "XDG_CACHE_HOME": work}
            started.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
            client = os.path.join(build, "desktop_client")
            for i in range(8):
                window = subprocess.Popen(
                    [client, "--managed", "--title", f"window {i}", "--class", "bench", f"App{i}",
                     "--pid", str(5000 + i), "--geometry", str(300 + 40 * i), str(200 + 30 * i),
                     str(20 * i), str(15 * i)],
                    env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                started.append(window)
                window.stdout.readline()  # the id, once the window is managed and active

            launcher = compile_c(work, "launcher", LAUNCHER_C)
            minimal = compile_c(work, "minimal_xcb", MINIMAL_C, ["-lxcb"])
            cases = {
                "orvane": ([os.path.join(build, "orvane")], None),
                "xdotool (active window name, pid, geometry)":
                    (["/usr/bin/xdotool", "getactivewindow", "getwindowname", "getwindowpid",
                      "getwindowgeometry"], None),
                "C program: xcb connect and one round trip": ([minimal], None),
            }
            check = subprocess.run([os.path.join(build, "orvane")], env=env, capture_output=True,
                                   text=True)
            print("orvane printed:", check.stdout.strip() or check.stderr.strip())
            results = interleaved(launcher, cases, runs, env)
            report(results, runs, "xdotool (active window name, pid, geometry)")
            print()
            report(results, runs, "C program: xcb connect and one round trip")
        finally:
            for process in reversed(started):
                process.send_signal(signal.SIGTERM)
                process.wait()


main()
