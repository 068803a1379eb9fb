#pragma once
// Runs a built program as the host would: chosen arguments and environment, standard output
// and standard error captured, the exit status or the ending signal reported.

#include <sys/types.h>

#include <functional>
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
};

struct ProgramResult {
    std::string out;
    std::string err;
    int wait_status = 0;

    bool exited() const;
    int exit_code() const;
    int signal() const;  // 0 when the program exited
};

ProgramResult run_built_program(const ProgramRun& run);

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

}  // namespace testing_support
