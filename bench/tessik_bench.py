#!/usr/bin/env python3
"""Wall time and peak memory of tessik's two paths, next to /bin/true and a one-line C program
that only reads the store file. Runs are interleaved so that a busy machine slows all alike.

usage: bench/tessik_bench.py [path-to-tessik] [runs]   (default build/release/tessik, 200)
"""
import os
import statistics
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
tessik = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/tessik")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200

# Forks and execs from a small C process, so that the child's peak memory is its own and not
# the Python interpreter's, and times it without the interpreter in the way.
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
    printf("%ld %ld %d\n", (end.tv_sec - start.tv_sec) * 1000000000L + (end.tv_nsec - start.tv_nsec),
           usage.ru_maxrss, status);
    return 0;
}
"""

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


def measure(launcher, argv, env):
    """Returns (seconds, peak resident KiB) of one run."""
    done = subprocess.run([launcher] + argv, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=True, text=True)
    nanoseconds, peak, status = (int(field) for field in done.stdout.split()[-3:])
    if status != 0:
        sys.exit(f"{argv[0]} failed with wait status {status}")
    return nanoseconds / 1e9, peak


def main():
    with tempfile.TemporaryDirectory() as work:
        programs = {}
        for name, text in (("launcher", LAUNCHER_C), ("read_store", READER_C)):
            programs[name] = os.path.join(work, name)
            with open(programs[name] + ".c", "w") as source:
                source.write(text)
            subprocess.run(["cc", "-O2", "-o", programs[name], programs[name] + ".c"], check=True)
        reader = programs["read_store"]
        store_dir = os.path.join(work, "cfpreferences")
        os.makedirs(store_dir)
        store = os.path.join(store_dir, "com.apple.HIToolbox.json")
        env = {"XDG_CONFIG_HOME": work, "HOME": work, "PATH": "/usr/bin:/bin"}

        def set_store(value):
            with open(store, "w") as f:
                f.write('{"AppleFnUsageType":%d}' % value)

        cases = {
            "/bin/true": (["/bin/true"], lambda: None),
            "C program reading the store": ([reader], lambda: set_store(0)),
            "tessik, already 0": ([tessik], lambda: set_store(0)),
            "tessik, write path (killall child)": ([tessik], lambda: set_store(2)),
        }
        results = {name: ([], []) for name in cases}
        for _ in range(runs):
            for name, (argv, prepare) in cases.items():
                prepare()
                seconds, peak = measure(programs["launcher"], argv, env)
                results[name][0].append(seconds)
                results[name][1].append(peak)

        reference = statistics.median(results["C program reading the store"][0])
        print(f"{runs} interleaved runs each; medians")
        print(f"{'case':38} {'wall ms':>9} {'vs C reader':>12} {'peak KiB':>9}")
        for name, (times, peaks) in results.items():
            median = statistics.median(times)
            print(f"{name:38} {median * 1000:9.3f} {median / reference:11.2f}x {statistics.median(peaks):9.0f}")


main()
