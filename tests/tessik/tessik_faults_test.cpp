// tessik under faults: readers gone, signal storms in the sleeps and in the child wait (with
// the child stopped and continued), racing writers on one store, and valgrind's memcheck.

#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/child_process.h"
#include "tessik/src/preferences.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/tessik/expected_lines.h"

namespace {

using testing_support::read_file;
using testing_support::write_file;

class TessikFaults : public testing::Test {
protected:
    void SetUp() override { testing_support::make_folder(config_.path() + "/cfpreferences"); }
    std::string store_file() const { return config_.path() + "/cfpreferences/com.apple.HIToolbox.json"; }
    testing_support::ProgramRun tessik() const {
        testing_support::ProgramRun run;
        run.argv = {TESSIK_PROGRAM};
        run.env = {"HOME=" + config_.path(), "XDG_CONFIG_HOME=" + config_.path(), "PATH=/usr/bin:/bin"};
        return run;
    }
    testing_support::TempDir config_;
};

// A signal storm without SA_RESTART: every blocking call is cut short again and again.
class SignalStorm {
public:
    SignalStorm() {
        struct sigaction on_alarm {};
        on_alarm.sa_handler = [](int) {};
        sigaction(SIGALRM, &on_alarm, &previous_);
        itimerval every_200us{{0, 200}, {0, 200}};
        setitimer(ITIMER_REAL, &every_200us, nullptr);
    }
    ~SignalStorm() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
    }

private:
    struct sigaction previous_ {};
};

double monotonic_seconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(TessikFaults, EitherReaderGoneIsFatal) {
    for (const bool stdout_gone : {true, false}) {
        SCOPED_TRACE(stdout_gone ? "stdout" : "stderr");
        write_file(store_file(), "{\"AppleFnUsageType\":0}");
        auto run = tessik();
        run.close_stdout_reader = stdout_gone;
        run.close_stderr_reader = !stdout_gone;
        const auto result = testing_support::run_built_program(run);
        EXPECT_EQ(result.exit_code(), 101);
        EXPECT_EQ(result.out, "");
        if (stdout_gone) {
            EXPECT_TRUE(result.err.ends_with("\nfailed printing to stdout: Broken pipe (os error 32)\n"));
        }
    }
}

TEST(SystemSleeper, SleepsTheWholeTimeThroughASignalStorm) {
    tessik::SystemSleeper sleeper;
    const double start = monotonic_seconds();
    {
        SignalStorm storm;
        sleeper.sleep_ms(300);
    }
    // A lower bound only: cut short, the sleep would end far earlier.
    EXPECT_GE(monotonic_seconds() - start, 0.3);
}

TEST(RunChild, DrainsAndWaitsThroughASignalStorm) {
    // Never reads its input, floods both pipes, closes them and goes on a while, so that the
    // wait blocks under the storm too; meanwhile it is stopped and continued, which is no end,
    // and then dies by a signal of its own.
    const char* argv[] = {"/bin/sh", "-c",
                          "head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2; "
                          "exec >&- 2>&-; (sleep 0.2; kill -CONT $$) & kill -STOP $$; "
                          "sleep 0.1; kill -TERM $$",
                          nullptr};
    runtime::ChildOutcome outcome;
    {
        SignalStorm storm;
        outcome = runtime::run_child(argv);
    }
    EXPECT_EQ(outcome.os_error, 0);
    EXPECT_EQ(runtime::status_text(outcome.wait_status),
              "signal: " + std::to_string(SIGTERM) + " (SIGTERM)");
}

// Two other programs setting keys of the same domain through the same substitute (this test
// binary, see test_main), two tessik runs at a time, and a reader that must always find an
// object: nothing anyone wrote may be lost.
TEST_F(TessikFaults, RacingWritersLoseNothing) {
    write_file(store_file(), "{\"AppleFnUsageType\":2,\"Kept\":\"from before\"}");
    std::atomic<bool> racing{true};
    std::atomic<int> torn_reads{0};
    std::thread reader([&] {
        while (racing) {
            const std::string bytes = read_file(store_file());
            if (!nlohmann::json::parse(bytes, nullptr, false).is_object()) ++torn_reads;
        }
    });
    const auto setter = [&](const char* prefix) {
        testing_support::ProgramRun run;
        run.argv = {testing_support::self_path()};
        run.env = {"HELPERS_TEST_ROLE=set-keys", "XDG_CONFIG_HOME=" + config_.path(),
                   "HELPERS_TEST_KEYS=300", std::string("HELPERS_TEST_KEY_PREFIX=") + prefix};
        return run;
    };
    std::thread other_program([&] { testing_support::run_built_program(setter("racer")); });
    std::thread third_program([&] { testing_support::run_built_program(setter("rival")); });
    for (int round = 0; round < 12; ++round) {
        std::thread second([&] { testing_support::run_built_program(tessik()); });
        const auto first = testing_support::run_built_program(tessik());
        second.join();
        EXPECT_EQ(first.exit_code(), 0);
    }
    other_program.join();
    third_program.join();
    racing = false;
    reader.join();
    EXPECT_EQ(torn_reads, 0);
    const auto stored = nlohmann::json::parse(read_file(store_file()));
    EXPECT_EQ(stored["AppleFnUsageType"], 0);
    EXPECT_EQ(stored["Kept"], "from before");
    int lost = 0;
    for (const char* prefix : {"racer-", "rival-"}) {
        for (int key = 0; key < 300; ++key) lost += stored[prefix + std::to_string(key)] != key;
    }
    EXPECT_EQ(lost, 0) << "members set by other programs were lost";
}

TEST_F(TessikFaults, MemcheckFindsNothingOnAnyPath) {
    if (!testing_support::memcheck_available()) GTEST_SKIP() << "no valgrind, or a sanitizer build";
    const struct {
        const char* name;
        const char* store;
        bool stdout_gone;
        int status;
    } cases[] = {
        {"already zero", "{\"AppleFnUsageType\":0}", false, 0},
        {"write path", "{\"AppleFnUsageType\":1}", false, 0},
        {"verification fails", "{\"AppleFnUsageType\": 2,", false, 0},
        {"fatal: stdout gone", "{\"AppleFnUsageType\":0}", true, 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(store_file(), c.store);
        auto run = tessik();
        run.close_stdout_reader = c.stdout_gone;
        const auto checked = testing_support::run_under_memcheck(run);
        EXPECT_TRUE(checked.clean) << checked.report;
        EXPECT_EQ(checked.program.exit_code(), c.status);
    }
}

}  // namespace
