// The built orvane, run as the host runs it. Here it has no window source, so it fails.

#include <gtest/gtest.h>

#include "tests/support/subprocess.h"

namespace {

testing_support::ProgramRun orvane_run() {
    testing_support::ProgramRun run;
    run.argv = {ORVANE_PROGRAM, "--ignored", "argument"};
    run.env = {"PATH=/usr/bin:/bin"};
    return run;
}

// No display named, one nobody serves, or one that names no display: no windows, so the
// failure object alone and status 1.
TEST(OrvaneProgram, WithoutWindowsWritesTheFailureObjectAndGivesOne) {
    for (const char* display : {"", "DISPLAY=:9999", "DISPLAY=not a display"}) {
        SCOPED_TRACE(display);
        auto run = orvane_run();
        if (display[0] != '\0') run.env.push_back(display);
        const auto result = testing_support::run_built_program(run);
        EXPECT_EQ(result.exit_code(), 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "{\"error\":null}\n");
    }
}

TEST(OrvaneProgram, StderrReaderGoneIsFatal) {
    auto run = orvane_run();
    run.close_stderr_reader = true;
    const auto result = testing_support::run_built_program(run);
    EXPECT_EQ(result.exit_code(), 101);
}

TEST(OrvaneProgram, ClosedStandardDescriptorsAreNoCrash) {
    auto run = orvane_run();
    run.close_standard_fds = true;
    const auto result = testing_support::run_built_program(run);
    EXPECT_EQ(result.exit_code(), 1);
}

TEST(OrvaneProgram, MemcheckFindsNothingOnTheFailurePaths) {
    if (!testing_support::memcheck_available()) GTEST_SKIP() << "no valgrind, or a sanitizer build";
    for (const bool stderr_gone : {false, true}) {
        SCOPED_TRACE(stderr_gone ? "fatal: stderr gone" : "no window");
        auto run = orvane_run();
        run.close_stderr_reader = stderr_gone;
        const auto checked = testing_support::run_under_memcheck(run);
        EXPECT_TRUE(checked.clean) << checked.report;
        EXPECT_EQ(checked.program.exit_code(), stderr_gone ? 101 : 1);
    }
}

}  // namespace
