#!/usr/bin/env python3
"""orvane on a throwaway X desktop (Xvfb, openbox, windows of our own client) against xdotool's
"getactivewindow getwindowname getwindowpid getwindowgeometry" and against two minimal C
programs that connect with xcb and exit: one after a single round trip, one after reading the
root's children (the least any program that goes by the server's stacking must do; with 2,000
windows the server's walk of them is most of its cost). Interleaved runs; medians, ratios and
peak memory.

Desktops: eight (eight ordinary windows), many (2,000 windows, listed by the client itself
instead of a window manager), buried (1,999 windows of another process above the active one,
at the bottom), buried-claiming (the same, each client claiming a pid not its own, 1 and 2, as
apps in a sandbox do), hostile (the eight, and behind
them a window of another process with a 60 MiB title), long-title (the front window's title is
10 MiB, and must come out whole).

With --window-manager openbox or i3, every desktop runs under that window manager, which then
lists many and buried's windows itself (i3 with tabbed workspaces, so that 2,000 windows keep
their size): bringing up such a desktop takes minutes. By default eight, hostile and long-title
run under openbox, many and buried with none.

usage: bench/orvane_desktop_bench.py [build-folder] [runs] [desktop...] [--window-manager NAME]
       (default build/release, 200, eight)
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

from measure import LAUNCHER_C, compile_c, interleaved, report, start_xvfb

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
arguments = sys.argv[1:]
window_manager = None
if "--window-manager" in arguments:
    at = arguments.index("--window-manager")
    window_manager = arguments[at + 1]
    del arguments[at:at + 2]
build = arguments[0] if len(arguments) > 0 else os.path.join(root, "build/release")
runs = int(arguments[1]) if len(arguments) > 1 else 200
desktops = arguments[2:] or ["eight"]

# A C program that connects with xcb, makes one request (its reply freed unread) and exits.
XCB_C = r"""
#include <stdlib.h>
#include <xcb/xcb.h>
int main(void) {
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    (void)root;
    free(REQUEST);
    xcb_disconnect(c);
    return 0;
}
"""
MINIMAL_C = XCB_C.replace("REQUEST", "xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL)")
TREE_C = XCB_C.replace("REQUEST", "xcb_query_tree_reply(c, xcb_query_tree(c, root), NULL)")


# Lowers a window below all others, as its own client would ask (a ConfigureRequest the window
# manager takes): the active window buried without taking the focus from it.
LOWER_C = r"""
#include <stdint.h>
#include <stdlib.h>
#include <xcb/xcb.h>
int main(int argc, char **argv) {
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (argc < 2 || xcb_connection_has_error(c)) return 1;
    const uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c, (xcb_window_t)strtoul(argv[1], NULL, 10), XCB_CONFIG_WINDOW_STACK_MODE, &below);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    xcb_disconnect(c);
    return 0;
}
"""


def windows_for(desktop, client):
    """desktop_client command lines, back to front; the last one is the active window."""
    eight = [[client, "--managed", "--title", f"window {i}", "--class", "bench", f"App{i}",
              "--pid", str(5000 + i), "--geometry", str(300 + 40 * i), str(200 + 30 * i),
              str(20 * i), str(15 * i)] for i in range(8)]
    if desktop == "eight":
        return eight
    # Without a window manager the client writes the lists; with one, it waits until the
    # manager has taken its windows.
    lists = ["--managed"] if window_manager else ["--set-root-lists"]
    if desktop == "many":
        return [[client, "--title", "window 7", "--class", "bench", "App7", "--pid", "5007",
                 "--extra-windows", "1999"] + lists]
    if desktop in ("buried", "buried-claiming"):
        # Another process's 1,999 windows, then ours beneath them all; each claims its own pid,
        # or, buried-claiming, pids that are not theirs (as apps in a sandbox do).
        claims = (lambda pid: ["--pid", pid]) if desktop == "buried-claiming" else (lambda pid: [])
        return [[client, "--title", "other", "--class", "other", "Other", "--extra-windows", "1998"] + claims("1") + lists,
                [client, "--title", "window 7", "--class", "bench", "App7", "--beneath"] + claims("2") + lists +
                ([] if window_manager else ["--join"])]
    if desktop == "hostile":
        return [[client, "--managed", "--net-name-size", str(60 << 20), "--pid", "6666"]] + eight
    if desktop == "long-title":
        return eight[:-1] + [eight[-1][:2] + ["--net-name-size", str(10 << 20)] + eight[-1][4:]]
    raise SystemExit(f"unknown desktop {desktop}")


def bench(desktop, work):
    started = []
    try:
        server, number = start_xvfb("1920x1080x24", "-maxclients", "512")
        started.append(server)
        display = f":{number}"
        env = {"DISPLAY": display, "PATH": "/usr/bin:/bin", "HOME": work,
               "XDG_CONFIG_HOME": work, "XDG_CACHE_HOME": work}
        manager = window_manager or ("openbox" if desktop not in ("many", "buried") else "none")
        if manager == "i3":
            config = os.path.join(work, "i3.config")
            with open(config, "w") as out:
                out.write("font pango:monospace 8\nfocus_on_window_activation focus\nworkspace_layout tabbed\n")
            command = ["i3", "-c", config]
        else:
            command = [manager]
        if manager != "none":
            started.append(subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
            time.sleep(1)  # named and ready; desktop_client --managed waits for the rest
        client = os.path.join(build, "desktop_client")
        for command in windows_for(desktop, client):
            window = subprocess.Popen(command, env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL, text=True)
            started.append(window)
            ours = window.stdout.readline().strip()  # the id, once the window is managed and active
        if manager != "none":
            # A manager still taking earlier windows gives each the focus as it comes: ours is
            # made the active window once the focus has stood still for two seconds, and, for
            # buried, lowered below the rest again.
            lower = compile_c(work, "lower_window", LOWER_C, ["-lxcb"])
            active = lambda: subprocess.run(["xdotool", "getactivewindow"], env=env,
                                            capture_output=True, text=True).stdout.strip()
            for attempt in range(600):  # a manager busy with 2,000 windows answers late
                before = active()
                time.sleep(2)
                if active() == before == ours:
                    break
                if active() == before:
                    subprocess.run(["xdotool", "windowactivate", ours], env=env, stderr=subprocess.DEVNULL)
                    if desktop.startswith("buried"):
                        time.sleep(0.5)
                        subprocess.run([lower, ours], env=env)
            else:
                raise SystemExit(f"the window manager did not keep window {ours} active")

        launcher = compile_c(work, "launcher", LAUNCHER_C)
        minimal = compile_c(work, "minimal_xcb", MINIMAL_C, ["-lxcb"])
        tree = compile_c(work, "root_children_xcb", TREE_C, ["-lxcb"])
        cases = {
            "orvane": ([os.path.join(build, "orvane")], None),
            "xdotool (active window name, pid, geometry)":
                (["/usr/bin/xdotool", "getactivewindow", "getwindowname", "getwindowpid",
                  "getwindowgeometry"], None),
            "C program: xcb connect and one round trip": ([minimal], None),
            "C program: xcb connect and the root's children": ([tree], None),
        }
        check = subprocess.run([os.path.join(build, "orvane")], env=env, capture_output=True)
        line = check.stdout.decode("utf-8", "replace").strip() or check.stderr.decode().strip()
        print(f"== desktop '{desktop}' ({manager}): orvane printed {len(line)} characters:",
              line if len(line) < 300 else line[:150] + " … " + line[-150:])
        results = interleaved(launcher, cases, runs, env)
        report(results, runs, "xdotool (active window name, pid, geometry)")
        print()
        report(results, runs, "C program: xcb connect and one round trip")
        print()
        report(results, runs, "C program: xcb connect and the root's children")
        print()
    finally:
        for process in reversed(started):
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                # Xvfb under i3 with 2,000 windows holds some 12 GB and frees it for minutes.
                process.kill()
                process.wait()


def main():
    for desktop in desktops:
        with tempfile.TemporaryDirectory() as work:
            bench(desktop, work)


main()
