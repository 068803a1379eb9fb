/*
 * Checks how a wait status is put into words and how run_child starts a program, drains its output
 * and reports its end. The wording tests build statuses by hand, while the others start real
 * children and compare an error number and a raw wait status. The last test runs this same binary
 * as the child, told by an environment variable to write down what it inherited. For that it swaps
 * the process's own descriptors 0 to 2, and it compares results only once they are back.
 */
#include "runtime/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_status.h"

namespace {

using runtime::status_text;

using testing_support::exited;
using testing_support::signaled;

// On Linux the low seven bits of a wait status hold the signal and 0x80 marks a core dump. The
// value 127 in those bits means stopped, which makes 126 the highest signal a status can carry.
TEST(StatusText, NamesExitCodesAndSignalsByTheHostsNumbers) {
    const struct {
        int wait_status;
        std::string text;
    } cases[] = {
        {exited(1), "exit status: 1"},
        {exited(255), "exit status: 255"},
        {signaled(SIGSEGV, true), "signal: " + std::to_string(SIGSEGV) + " (SIGSEGV) (core dumped)"},
        {signaled(40), "signal: 40"},  // outside 1 to 31: no name
        {signaled(126, true), "signal: 126 (core dumped)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(status_text(c.wait_status), c.text);
    }
}

// Every signal with a macOS name, on this host's numbers; a number without one (16 and 30 on
// Linux, numbers beyond 31) is named nothing.
TEST(StatusText, NamesEverySignalTheHostCanName) {
    // The numbers come from the host's constants because they differ between systems: SIGUSR1 is
    // commonly 10 on Linux and 30 on macOS. List one name per number, since the loop below would
    // append both names of an alias pair such as SIGABRT and SIGIOT.
    const struct {
        int number;
        const char* name;
    } named[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},     {SIGQUIT, "SIGQUIT"},     {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},   {SIGFPE, "SIGFPE"},       {SIGKILL, "SIGKILL"},
        {SIGBUS, "SIGBUS"},   {SIGSEGV, "SIGSEGV"},   {SIGSYS, "SIGSYS"},       {SIGPIPE, "SIGPIPE"},
        {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},   {SIGURG, "SIGURG"},       {SIGSTOP, "SIGSTOP"},
        {SIGTSTP, "SIGTSTP"}, {SIGCONT, "SIGCONT"},   {SIGCHLD, "SIGCHLD"},     {SIGTTIN, "SIGTTIN"},
        {SIGTTOU, "SIGTTOU"}, {SIGIO, "SIGIO"},       {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"},
        {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"}, {SIGUSR1, "SIGUSR1"},
        {SIGUSR2, "SIGUSR2"},
#ifdef SIGEMT
        {SIGEMT, "SIGEMT"},
#endif
#ifdef SIGINFO
        {SIGINFO, "SIGINFO"},
#endif
    };
    for (int number = 1; number <= 64; ++number) {
        std::string expected = "signal: " + std::to_string(number);
        for (const auto& signal : named) {
            // For 9 this gives "signal: 9 (SIGKILL)"; for 40 nothing matches and the text stays
            // "signal: 40".
            if (signal.number == number) expected += std::string(" (") + signal.name + ")";
        }
        SCOPED_TRACE(expected);
        EXPECT_EQ(status_text(signaled(number)), expected);
    }
}

// Real children.
TEST(RunChild, ReportsHowRealChildrenEnded) {
    // An os_error of 2 is ENOENT: the program never started, so the wait status stays 0. The
    // floods send 3,000,000 bytes to each output, far above a Linux pipe's usual 64 KiB, so the
    // child can finish only if both pipes are emptied as it runs.
    const struct {
        const char* name;
        std::vector<const char*> argv;
        int os_error;
        int wait_status;
    } cases[] = {
        {"exit 0", {"/bin/sh", "-c", "exit 0"}, 0, exited(0)},
        {"exit 1", {"/bin/sh", "-c", "exit 1"}, 0, exited(1)},
        {"SIGKILL", {"/bin/sh", "-c", "kill -KILL $$"}, 0, signaled(SIGKILL)},
        {"missing program", {"/nonexistent/killall", "cfprefsd"}, 2, 0},
        {"relative path is not searched", {"sh", "-c", "exit 0"}, 2, 0},
        // Each order fills one pipe first: a drain that read one pipe to its end would stall.
        {"floods stderr then stdout",
         {"/bin/sh", "-c", "head -c 3000000 /dev/zero >&2; head -c 3000000 /dev/zero"}, 0, 0},
        {"floods stdout then stderr",
         {"/bin/sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const and its lists lack the null pointer that ends an argv, so each case
        // extends a copy. The strings are literals and outlive the call.
        std::vector<const char*> argv = c.argv;
        argv.push_back(nullptr);
        const runtime::ChildOutcome outcome = runtime::run_child(argv.data());
        EXPECT_EQ(outcome.os_error, c.os_error);
        EXPECT_EQ(outcome.wait_status, c.wait_status);
    }
}

// Descriptors this process inherited without close-on-exec pass on to any child; what matters
// is that nothing run_child opens does.
std::string inheritable_descriptors() {
    // Descriptors 0 to 2 are listed without a look, as the child is to have them whatever this
    // process holds. The layout must match the line that the child writes to its report.
    std::string listing = "fds: 0 1 2";
    for (int fd = 3; fd < 65536; ++fd) {
        // A number that is not open gives -1 and is skipped.
        const int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && (flags & FD_CLOEXEC) == 0) listing += " " + std::to_string(fd);
    }
    return listing;
}

// Our own standard descriptors for a while: input from a pipe with something in it, output
// and errors to files. Whatever the child inherited of them would show.
class OurStandardDescriptors {
public:
    explicit OurStandardDescriptors(const testing_support::TempDir& dir) {
        // The copies start at 10, clear of the numbers being replaced, and close on exec, so the
        // child does not see them.
        for (int fd = 0; fd <= 2; ++fd) saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        int input[2];
        if (pipe(input) != 0 || write(input[1], "parent's input\n", 15) != 15) ADD_FAILURE() << "pipe";
        dup2(input[0], 0);
        close(input[0]);
        // The write end stays open without close-on-exec, so children inherit it and it belongs in
        // the expected listing.
        writer_ = input[1];
        for (int fd = 1; fd <= 2; ++fd) {
            const int file = open(dir.file(fd == 1 ? "our-out" : "our-err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // dup2 leaves the new descriptor without close-on-exec, so a child that was given no
            // replacement would write into these files.
            dup2(file, fd);
            close(file);
        }
    }
    ~OurStandardDescriptors() {
        for (int fd = 0; fd <= 2; ++fd) {
            dup2(saved_[fd], fd);
            close(saved_[fd]);
        }
        close(writer_);
    }

private:
    int saved_[3] = {-1, -1, -1};
    int writer_ = -1;
};

TEST(RunChild, ChildGetsNoDescriptorOfOursNullInputAndDefaultSigpipe) {
    // An ignored signal stays ignored across exec, so the child reports "default" only if
    // run_child resets it.
    signal(SIGPIPE, SIG_IGN);  // as in tessik itself
    signal(SIGXFSZ, SIG_IGN);
    testing_support::TempDir dir;
    const std::string report = dir.file("report");
    setenv("HELPERS_TEST_LIST_FDS_TO", report.c_str(), 1);
    const std::string self = testing_support::self_path();
    const char* argv[] = {self.c_str(), nullptr};
    runtime::ChildOutcome outcome;
    std::string expected_listing;
    {
        const OurStandardDescriptors ours(dir);
        // Taken after the swap, because the swap itself adds an inheritable pipe end, and before
        // run_child opens anything.
        expected_listing = inheritable_descriptors();
        outcome = runtime::run_child(argv);
    }
    // The block has ended, so a failed expectation from here on prints to the real output and not
    // into our-out.
    unsetenv("HELPERS_TEST_LIST_FDS_TO");
    EXPECT_EQ(outcome.os_error, 0);
    EXPECT_EQ(outcome.wait_status, 0);
    EXPECT_EQ(testing_support::read_file(report),
              expected_listing + "\nstdin: /dev/null read-only\nsigpipe: default\nsigxfsz: default\n");
    // The child wrote to both outputs (test_main's role): drained and dropped, never ours.
    EXPECT_EQ(testing_support::read_file(dir.file("our-out")), "");
    EXPECT_EQ(testing_support::read_file(dir.file("our-err")), "");
}

}  // namespace
