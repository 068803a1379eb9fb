#pragma once
// Killing the preferences daemon so that it serves the new value: /usr/bin/killall cfprefsd
// as a child, its output drained and dropped, anything that went wrong one warning line.

#include <string>

namespace tessik {

void restart_preferences_daemon();

struct ChildOutcome {
    int os_error;     // non-zero when starting or waiting failed
    int wait_status;  // valid when os_error is 0
};

// Starts `argv[0]` by its path (no PATH search) with standard input on /dev/null, drains both
// output pipes together and waits for the end. Exists apart so tests can start other children.
ChildOutcome run_child(const char* const argv[]);

// The warning line for an outcome, or empty text when the child exited with code 0.
std::string child_warning(const ChildOutcome& outcome);

// "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string status_text(int wait_status);

}  // namespace tessik
