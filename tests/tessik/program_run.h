#pragma once
// The built tessik as the tests run it: in a process table of its own, so that its real
// killall finds only what the test started (nothing, unless the test says otherwise) and ends
// nothing else on the machine.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace tessik_tests {

inline testing_support::ProgramRun tessik_run() {
    testing_support::ProgramRun run;
    run.argv = {TESSIK_PROGRAM};
    run.own_process_table = true;
    return run;
}

// A process of the test's own named cfprefsd (a copy of sleep in `folder`) for killall to find,
// or not; 0 when it could not be started. The test ends it by its id.
inline pid_t start_named_cfprefsd(const std::string& folder) {
    const std::string program = folder + "/cfprefsd";
    testing_support::write_file(program, testing_support::read_file("/bin/sleep"));
    const char* argv[] = {"cfprefsd", "600", nullptr};
    pid_t started = 0;
    if (chmod(program.c_str(), 0700) != 0 ||
        posix_spawn(&started, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        return 0;
    }
    return started;
}

// What killall says in a table without a cfprefsd.
inline const std::string kKillallFoundNone = "[tessik] Warning: killall cfprefsd exited with status: exit status: 1\n";

}  // namespace tessik_tests

// For a test that runs tessik (as `user`, else as us): skipped where the machine gives no such
// table, rather than let killall reach the machine's processes.
#define SKIP_WITHOUT_OWN_PROCESS_TABLE(user)                                                 \
    if (!testing_support::own_process_table_available(user))                                \
    GTEST_SKIP() << "no process table of its own for a run here (PID, mount and, for a user, " \
                    "user namespaces): its killall would reach the machine's processes"
