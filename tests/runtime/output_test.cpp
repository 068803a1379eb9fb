/*
 * Checks the program's two output streams: standard output holds text back until a line feed or a
 * flush, and standard error passes it on at once. A descriptor that is not open swallows the
 * bytes, while other write errors throw FatalFailure. The tests aim the streams at files, pipes or
 * /dev/full. That setting is shared by the whole process, so each test puts it back before closing
 * the descriptors it used.
 */
#include "runtime/output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/fatal.h"
#include "tests/support/captured_output.h"
#include "tests/support/signal_storm.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::CapturedOutput;

TEST(Stdout, IsWrittenOutLineByLine) {
    CapturedOutput captured;
    runtime::write_stdout("{\"a\":");
    EXPECT_EQ(captured.out(), "");
    runtime::write_stdout("1}\nnext");
    // The line feed releases "{"a":" and "1}" together, while "next" waits for the flush.
    EXPECT_EQ(captured.out(), "{\"a\":1}\n");
    runtime::flush_stdout_ignoring_errors();
    EXPECT_EQ(captured.out(), "{\"a\":1}\nnext");
}

TEST(Stderr, IsUnbuffered) {
    CapturedOutput captured;
    runtime::write_stderr("part of a line");
    EXPECT_EQ(captured.err(), "part of a line");
}

TEST(Streams, DropBytesWhenTheDescriptorIsNotOpen) {
    int closed_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The number is now free, so a write to it gives EBADF. Open nothing before the streams are
    // restored, or the number could be reused and the bytes would go there.
    close(closed_fd);
    runtime::redirect_streams_for_testing(closed_fd, closed_fd);
    EXPECT_NO_THROW(runtime::write_stdout("gone\n"));
    EXPECT_NO_THROW(runtime::write_stderr("gone\n"));
    runtime::redirect_streams_for_testing(STDOUT_FILENO, STDERR_FILENO);
}

// Any other write error is fatal and names the stream and the system's error.
TEST(Streams, OtherWriteErrorsAreFatal) {
    // Otherwise the first write to a pipe without a reader would kill the test by signal instead
    // of returning EPIPE, error 32.
    signal(SIGPIPE, SIG_IGN);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    close(pipe_ends[0]);
    const int broken_pipe = pipe_ends[1];
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    testing_support::TempDir dir;
    const struct {
        int failing_fd;
        bool is_stdout;
        const char* message;
    } cases[] = {
        {broken_pipe, true, "failed printing to stdout: Broken pipe (os error 32)"},
        {full, true, "failed printing to stdout: No space left on device (os error 28)"},
        {broken_pipe, false, "failed printing to stderr: Broken pipe (os error 32)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string report_path = dir.file("report");
        // The cases share one path, so truncating keeps an earlier message from satisfying a later
        // case.
        const int report = open(report_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (c.is_stdout) {
            runtime::redirect_streams_for_testing(c.failing_fd, report);
            // The line feed matters: without it the text would stay in the buffer and nothing
            // would fail yet.
            EXPECT_THROW(runtime::write_stdout("{}\n"), runtime::FatalFailure);
            EXPECT_NE(testing_support::read_file(report_path).find(std::string("\n") + c.message + "\n"),
                      std::string::npos);
        } else {
            // The report cannot reach a broken stderr either; only the outcome shows.
            runtime::redirect_streams_for_testing(report, c.failing_fd);
            EXPECT_THROW(runtime::write_stderr("x\n"), runtime::FatalFailure);
        }
        close(report);
    }
    runtime::redirect_streams_for_testing(STDOUT_FILENO, STDERR_FILENO);
    close(broken_pipe);
    close(full);
}

// A write cut short by signals, before or after some bytes went, carries on to the end.
TEST(Streams, InterruptedAndPartialWritesComplete) {
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);

    std::string expected;
    // The text counts "0,1,2," up to at least 4 MiB, so a lost, repeated or misplaced piece
    // changes it. It is far larger than a pipe holds, which makes the writer block where signals
    // can interrupt it.
    for (int i = 0; expected.size() < (4u << 20); ++i) expected += std::to_string(i) + ",";
    std::string received;
    std::thread reader([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);  // the signals are for the writer
        char buffer[4096];
        for (;;) {
            ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
            // Zero comes once the write end is closed, and that ends the thread.
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    {
        // Whatever the write does, ending the run included, the storm stops and the reader is
        // joined, so the test fails as a test rather than through std::terminate.
        const testing_support::SignalStorm storm(100);
        // Declared after the storm, so it is destroyed first. Closing the write end must come
        // before the join, or the reader would wait for more input and the join would never
        // return.
        struct Finish {
            std::thread& reader;
            int write_end;
            ~Finish() {
                runtime::redirect_streams_for_testing(STDOUT_FILENO, STDERR_FILENO);
                close(write_end);
                reader.join();
            }
        } finish{reader, pipe_ends[1]};
        runtime::redirect_streams_for_testing(STDOUT_FILENO, pipe_ends[1]);
        EXPECT_NO_THROW(runtime::write_stderr(expected));
    }
    close(pipe_ends[0]);
    EXPECT_EQ(received.size(), expected.size());
    // Compared as a plain truth value, so a mismatch does not print megabytes of text. The join
    // has already happened, so reading the string here does not race with the thread.
    EXPECT_TRUE(received == expected);
}

}  // namespace
