"""Shared by the benchmark scripts (and the X11 fuzzer's recorder): run commands from a small C
launcher, so that a child's peak memory and page faults are its own and not the Python
interpreter's, and time it without the interpreter; start a throwaway Xvfb. On these virtual
machines a page touched for the first time costs some 15 µs, so the faults column often explains
a start-up time better than the instructions run."""
import os
import statistics
import subprocess
import sys

LAUNCHER_C = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char **environ;
int main(int argc, char **argv) {
    (void)argc;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid == 0) { execve(argv[1], argv + 1, environ); _exit(127); }
    int status; struct rusage usage;
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%ld %ld %ld %d\n", (end.tv_sec - start.tv_sec) * 1000000000L + (end.tv_nsec - start.tv_nsec),
           usage.ru_minflt, usage.ru_maxrss, status);
    return 0;
}
"""


def compile_c(folder, name, source, libraries=()):
    """Compiles a C program of the benchmark's own; returns its path."""
    path = os.path.join(folder, name)
    with open(path + ".c", "w") as out:
        out.write(source)
    subprocess.run(["cc", "-O2", "-o", path, path + ".c", *libraries], check=True)
    return path


def measure(launcher, argv, env, allowed_statuses=(0,)):
    """Returns (seconds, peak resident KiB, minor page faults) of one run of argv."""
    done = subprocess.run([launcher] + argv, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=True, text=True)
    nanoseconds, faults, peak, status = (int(field) for field in done.stdout.split()[-4:])
    if os.waitstatus_to_exitcode(status) not in allowed_statuses:
        sys.exit(f"{argv[0]} failed with wait status {status}")
    return nanoseconds / 1e9, peak, faults


def interleaved(launcher, cases, runs, env):
    """cases: name -> (argv, prepare or None). Returns name -> (times, peaks, faults)."""
    results = {name: ([], [], []) for name in cases}
    for _ in range(runs):
        for name, (argv, prepare) in cases.items():
            if prepare:
                prepare()
            for column, value in zip(results[name], measure(launcher, argv, env)):
                column.append(value)
    return results


def report(results, runs, reference):
    base = statistics.median(results[reference][0])
    print(f"{runs} interleaved runs each; medians")
    print(f"{'case':44} {'wall ms':>9} {'ratio':>16} {'peak KiB':>9} {'faults':>7}")
    for name, (times, peaks, faults) in results.items():
        median = statistics.median(times)
        print(f"{name:44} {median * 1000:9.3f} {median / base:8.2f}x {'':7} {statistics.median(peaks):9.0f}"
              f" {statistics.median(faults):7.0f}")
    print(f"(ratios against: {reference})")


def start_xvfb(screen, *options):
    """Starts Xvfb on a display number it picks itself; returns (process, display number)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp",
                               *options], pass_fds=[write_end], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    # The number and its newline come in two writes; a server whose second write finds the pipe
    # closed gives up.
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, int(number)
