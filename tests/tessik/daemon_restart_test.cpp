#include "tessik/src/daemon_restart.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/wait_status.h"

#include "tests/support/captured_output.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/tessik/program_run.h"

namespace {

using testing_support::exited;
using testing_support::signaled;

TEST(ChildWarning, IsOneLineOrNothing) {
    EXPECT_EQ(tessik::child_warning({0, 0}), "");
    EXPECT_EQ(tessik::child_warning({0, exited(1)}),
              "[tessik] Warning: killall cfprefsd exited with status: exit status: 1\n");
    EXPECT_EQ(tessik::child_warning({0, signaled(SIGKILL)}),
              "[tessik] Warning: killall cfprefsd exited with status: signal: 9 (SIGKILL)\n");
    EXPECT_EQ(tessik::child_warning({2, 0}),
              "[tessik] Warning: Failed to kill cfprefsd: No such file or directory (os error 2)\n");
}

// killall ends every process of this name: the test starts one of its own and sees it go. It
// runs again as a child in a process table of its own, where that one is all killall can find.
TEST(RestartPreferencesDaemon, RealKillallEndsAProcessNamedCfprefsd) {
    if (access("/usr/bin/killall", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/killall here";
    if (getenv("HELPERS_TEST_IN_OWN_PROCESS_TABLE") == nullptr) {
        SKIP_WITHOUT_OWN_PROCESS_TABLE(std::nullopt);
        testing_support::ProgramRun run;
        run.argv = {testing_support::self_path(),
                    "--gtest_filter=RestartPreferencesDaemon.RealKillallEndsAProcessNamedCfprefsd"};
        run.env = {"HELPERS_TEST_IN_OWN_PROCESS_TABLE=1", "PATH=/usr/bin:/bin"};
        run.own_process_table = true;
        const auto result = testing_support::run_built_program(run);
        EXPECT_EQ(result.exit_code(), 0) << result.out << result.err;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << result.out;
        return;
    }
    testing_support::TempDir dir;
    const pid_t daemon = tessik_tests::start_named_cfprefsd(dir.path());
    ASSERT_NE(daemon, 0);
    // killall may look before the new process has its name; retry briefly until it is gone.
    int status = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        testing_support::CapturedOutput captured;
        tessik::restart_preferences_daemon();
        if (waitpid(daemon, &status, WNOHANG) == daemon) {
            EXPECT_EQ(captured.err(), "");
            break;
        }
        usleep(20000);
    }
    if (waitpid(daemon, &status, WNOHANG) == 0) {
        kill(daemon, SIGKILL);
        waitpid(daemon, &status, 0);
        FAIL() << "killall did not end the process named cfprefsd";
    }
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
