// Memory running out at any allocation of a whole run ends it one way only: the one line on
// standard error and an abort. Each run fails at the nth allocation, for every n it reaches.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "apple/substitute/control.h"
#include "orvane/src/report.h"
#include "tests/support/counted_allocation.h"
#include "runtime/output.h"
#include "runtime/process.h"
#include "tessik/src/daemon_restart.h"
#include "tessik/src/run.h"
#include "tests/orvane/windows.h"
#include "tests/support/temp_dir.h"

namespace {

struct NoSleep final : tessik::Sleeper {
    void sleep_ms(std::uint64_t) override {}
};

int tessik_run() {
    NoSleep sleeper;
    return tessik::run_tessik(sleeper, tessik::restart_preferences_daemon);
}

struct Outcome {
    int wait_status;
    std::string out, err;
};

// Runs `prepare` then `body` in a child with its output captured; the nth allocation after
// `prepare` fails (0: none does). Reports how many allocations the body made when none failed.
Outcome run_failing_at(long nth, void (*prepare)(), int (*body)(), long* made = nullptr) {
    testing_support::TempDir dir;
    const std::string out_path = dir.file("out"), err_path = dir.file("err"), count_path = dir.file("count");
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        runtime::redirect_streams_for_testing(STDOUT_FILENO, STDERR_FILENO);
        prepare();
        const long before = testing_support::allocations_made();
        testing_support::fail_allocation_after(nth);
        const int status = runtime::run_program_body(body);
        const std::string count = std::to_string(testing_support::allocations_made() - before);
        const int counted = open(count_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        (void)!write(counted, count.data(), count.size());
        _exit(status);
    }
    Outcome outcome{};
    waitpid(child, &outcome.wait_status, 0);
    outcome.out = testing_support::read_file(out_path);
    outcome.err = testing_support::read_file(err_path);
    if (made != nullptr) *made = std::atol(testing_support::read_file(count_path).c_str());
    return outcome;
}

void expect_every_allocation_failure_aborts(void (*prepare)(), int (*body)(), int normal_status) {
    long total = 0;
    const Outcome normal = run_failing_at(0, prepare, body, &total);
    ASSERT_TRUE(WIFEXITED(normal.wait_status));
    ASSERT_EQ(WEXITSTATUS(normal.wait_status), normal_status);
    ASSERT_GT(total, 0);
    testing::Test::RecordProperty("allocations", static_cast<int>(total));
    const std::regex last_line("(^|\n)memory allocation of [0-9]+ bytes failed\n$");
    for (long nth = 1; nth <= total; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(total));
        const Outcome failed = run_failing_at(nth, prepare, body);
        ASSERT_TRUE(WIFSIGNALED(failed.wait_status) && WTERMSIG(failed.wait_status) == SIGABRT)
            << "wait status " << failed.wait_status << ", stderr: " << failed.err;
        EXPECT_TRUE(std::regex_search(failed.err, last_line)) << failed.err;
        // Only whole lines that the run had written before: no report, no half line.
        EXPECT_TRUE(failed.out.empty() || failed.out == normal.out) << failed.out;
        EXPECT_EQ(failed.err.find("panicked"), std::string::npos);
    }
}

TEST(AllocationFailure, EveryAllocationOfATessikRunAborts) {
    testing_support::TempDir config;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    testing_support::make_folder(config.path() + "/cfpreferences");
    expect_every_allocation_failure_aborts(
        [] {  // in the child: the write path, every time, with no lock file made yet
            const std::string store = substitute::preference_file("com.apple.HIToolbox");
            testing_support::write_file(store, "{\"AppleFnUsageType\":2,\"Other\":\"kept\"}");
            unlink((store + ".lock").c_str());
        },
        tessik_run, 0);
    unsetenv("XDG_CONFIG_HOME");
}

TEST(AllocationFailure, EveryAllocationOfAnOrvaneRunAborts) {
    expect_every_allocation_failure_aborts(
        [] {
            using namespace orvane_tests;
            substitute::set_window_list(substitute::make_array(
                {window({i32(9), rect(0, 0, 900, 900), text("other"), text("O"), i32(1)}),
                 window({f64(7), rect(0, 0, 900, 900), text("float"), text("F"), i32(2)}),
                 window({i32(7), rect(1, 2, 300, 200), text("chosen \"one\""), text("Editor"), i32(3)})}));
            substitute::set_frontmost_process(7);
        },
        orvane::run_orvane, 0);
}

}  // namespace
