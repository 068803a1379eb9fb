#include "runtime/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "apple/cf_owner.h"
#include "apple/substitute/control.h"
#include "runtime/fatal.h"
#include "runtime/output.h"
#include "tests/support/captured_output.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace {

unsigned fatal_line = 0;

int body_that_fails_while_holding_an_object() {
    const auto held = apple::create_cf_string("held across the failure");
    runtime::write_stdout("partial line");
    fatal_line = __LINE__ + 1;
    runtime::fatal("the check could not pass");
}

TEST(RunProgram, FatalFailureReportsReleasesFlushesAndGives101) {
    testing_support::CapturedOutput captured;
    const long live_before = substitute::live_objects();
    EXPECT_EQ(runtime::run_program_body(body_that_fails_while_holding_an_object), 101);
    EXPECT_EQ(captured.err(), "\nthread 'main' panicked at tests/runtime/process_test.cpp:" +
                                  std::to_string(fatal_line) + ":\nthe check could not pass\n");
    EXPECT_EQ(captured.out(), "partial line");
    EXPECT_EQ(substitute::live_objects(), live_before);
}

TEST(RunProgram, ReturnsTheBodysStatusAfterWritingOutStdout) {
    testing_support::CapturedOutput captured;
    EXPECT_EQ(runtime::run_program_body([] {
                  runtime::write_stdout("no line feed");
                  return 7;
              }),
              7);
    EXPECT_EQ(captured.out(), "no line feed");
}

TEST(PrepareProcess, ReopensClosedStandardDescriptorsOnDevNullAndIgnoresSigpipe) {
    EXPECT_EXIT(
        {
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
            close(STDERR_FILENO);
            runtime::prepare_process();
            struct stat null_device;
            bool ok = stat("/dev/null", &null_device) == 0;
            for (int fd = 0; fd <= 2; ++fd) {
                struct stat info;
                ok = ok && fstat(fd, &info) == 0 && info.st_rdev == null_device.st_rdev &&
                     (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
            }
            struct sigaction current;
            sigaction(SIGPIPE, nullptr, &current);
            ok = ok && current.sa_handler == SIG_IGN;
            _exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// What a host may hand down by accident: signals blocked (a host spawning from a thread) and
// SIGCHLD ignored (the kernel then reaps the child before waitpid sees it).
TEST(PrepareProcess, UnblocksEverySignalAndPutsSigchldBackToItsDefault) {
    EXPECT_EXIT(
        {
            sigset_t blocked;
            sigfillset(&blocked);
            sigprocmask(SIG_SETMASK, &blocked, nullptr);
            signal(SIGCHLD, SIG_IGN);
            runtime::prepare_process();
            sigset_t mask;
            sigprocmask(SIG_SETMASK, nullptr, &mask);
            bool none_blocked = true;
            for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
                none_blocked = none_blocked && sigismember(&mask, signal_number) == 0;
            }
            struct sigaction child;
            sigaction(SIGCHLD, nullptr, &child);
            _exit(none_blocked && child.sa_handler == SIG_DFL ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The tests' own way of running programs never spins: a child it cannot wait for (here reaped
// by the kernel, SIGCHLD being ignored) is a failure that says why.
TEST(TestSupport, AChildThatCannotBeWaitedForFailsTheTest) {
    testing_support::ProgramRun run;
    run.argv = {"/bin/true"};
    EXPECT_NONFATAL_FAILURE(
        {
            signal(SIGCHLD, SIG_IGN);
            testing_support::run_built_program(run);
            signal(SIGCHLD, SIG_DFL);
        },
        "waiting for /bin/true: No child processes");
}

// Runs in a child (see test_main): buffered output is pending when memory runs out.
TEST(MemoryExhaustion, WritesOneLineAndAbortsWithoutFlushingStdout) {
    testing_support::TempDir dir;
    testing_support::ProgramRun run;
    run.argv = {testing_support::self_path()};
    // Under AddressSanitizer: let malloc fail, and keep its warning off standard error.
    run.env = {"HELPERS_TEST_ROLE=exhaust-memory",
               "ASAN_OPTIONS=allocator_may_return_null=1:log_path=" + dir.file("asan")};
    const auto result = testing_support::run_built_program(run);
    EXPECT_EQ(result.signal(), SIGABRT);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "memory allocation of 4611686018427387904 bytes failed\n");
}

}  // namespace
