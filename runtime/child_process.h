#pragma once
// Starting a program as a child: standard input on /dev/null, both output pipes drained
// together and their bytes dropped, then its end awaited.

#include <string>

namespace runtime {

struct ChildOutcome {
    int os_error;     // non-zero when starting or waiting failed
    int wait_status;  // valid when os_error is 0
};

// Starts `argv[0]` by its path (no PATH search); the child gets no descriptor of ours beyond
// 0, 1 and 2, and SIGPIPE at its default action.
ChildOutcome run_child(const char* const argv[]);

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string status_text(int wait_status);

}  // namespace runtime
