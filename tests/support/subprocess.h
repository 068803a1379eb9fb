#pragma once
// Runs a built program as the host would: chosen arguments and environment, standard output
// and standard error captured, the exit status or the ending signal reported.

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
    std::vector<std::string> argv;
    std::vector<std::string> env;      // the whole environment of the child
    bool close_stdout_reader = false;  // the reader of standard output has gone away
    bool close_stderr_reader = false;  // the reader of standard error has gone away
    bool close_standard_fds = false;   // start with descriptors 0, 1 and 2 closed
    std::string stdout_path;           // when set, standard output goes to this file
    std::function<void(pid_t)> while_running;  // runs beside the program, given its id

    // What a host may hand down besides.
    std::vector<int> blocked_signals;  // the signal mask the program starts with
    std::vector<int> ignored_signals;  // signals it starts with ignored
    std::optional<mode_t> umask;
    std::optional<rlim_t> stack_limit;  // RLIMIT_STACK, in bytes
    std::vector<std::pair<int, int>> handed_down;  // descriptors of ours it inherits: ours, its number
    std::optional<uid_t> user;          // runs as this user (and its own group) when set
    // In a process table of its own (own_process_table.cpp): a killall it runs finds only what
    // it started, and ends nothing else on the machine.
    bool own_process_table = false;
    bool stdout_read_only = false;      // standard output open, but only for reading
    bool stdout_non_blocking = false;   // standard output a pipe marked O_NONBLOCK ...
    int stdout_read_after_ms = 0;       // ... which the test starts reading only this late
};

struct ProgramResult {
    std::string out;
    std::string err;
    int wait_status = 0;
    long peak_kib = 0;  // the program's largest resident size

    bool exited() const;
    int exit_code() const;
    int signal() const;  // 0 when the program exited
};

ProgramResult run_built_program(const ProgramRun& run);

// Whether this machine gives a program run as `user` (else as us) a process table of its own:
// it needs PID and mount namespaces, and a user namespace for anyone but root.
bool own_process_table_available(std::optional<uid_t> user = std::nullopt);

// For ProgramRun::while_running: kills the program when it still runs after `seconds`, so
// that a hang fails the test instead of holding it up.
std::function<void(pid_t)> kill_after(int seconds);

// Absolute path of this test executable, for tests that re-run it as a child.
std::string self_path();

// The same run under valgrind's memcheck; `clean` says whether it found no error and no leak,
// `report` holds what it said.
struct MemcheckResult {
    ProgramResult program;
    bool clean = false;
    std::string report;
};
MemcheckResult run_under_memcheck(const ProgramRun& run);
bool memcheck_available();
// Whether this is an AddressSanitizer build, where a program's peak is mostly the sanitizer's
// shadow and quarantine, so one run's peak set against another's says little.
bool address_sanitized();

}  // namespace testing_support
