#include "runtime/output.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "runtime/error_text.h"
#include "runtime/fatal.h"

namespace runtime {
namespace {

int stdout_fd = STDOUT_FILENO;
int stderr_fd = STDERR_FILENO;
std::string stdout_buffer;

// Until a non-blocking descriptor takes more; a wait cut short by a signal goes on.
void wait_until_writable(int fd) {
    pollfd watched{fd, POLLOUT, 0};
    while (poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
}

// Returns 0 once every byte is written or dropped, else the error number. Bytes for a
// descriptor that is not open are dropped; one that is open but not for writing fails too.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait_until_writable(fd);
                continue;
            }
            const int error = errno;
            if (error == EBADF && fcntl(fd, F_GETFD) == -1) return 0;
            return error;
        }
        if (written == 0) return EIO;  // no progress would spin forever
        text.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

[[noreturn]] void fail_printing(const char* stream, int error) {
    std::string message = "failed printing to ";
    message += stream;
    message += ": ";
    message += os_error_text(error);
    fatal(message);
}

}  // namespace

void write_stdout(std::string_view text) {
    const size_t last_newline = text.rfind('\n');
    if (last_newline == std::string_view::npos) {
        stdout_buffer.append(text);
        return;
    }
    // The complete lines go out in one write: straight from `text` when nothing is held (a
    // long line is not copied), else after what is held.
    std::string complete_lines;
    std::string_view out = text.substr(0, last_newline + 1);
    if (!stdout_buffer.empty()) {
        complete_lines = std::move(stdout_buffer);
        complete_lines.append(out);
        out = complete_lines;
    }
    stdout_buffer.assign(text.substr(last_newline + 1));
    if (int error = write_all(stdout_fd, out)) {
        // What failed is gone; the exit path must not try it again.
        stdout_buffer.clear();
        fail_printing("stdout", error);
    }
}

void write_stderr(std::string_view text) {
    if (int error = write_all(stderr_fd, text)) fail_printing("stderr", error);
}

void flush_stdout_ignoring_errors() {
    std::string pending;
    pending.swap(stdout_buffer);
    (void)write_all(stdout_fd, pending);
}

void write_stderr_ignoring_errors(std::string_view text) { (void)write_all(stderr_fd, text); }

void redirect_streams_for_testing(int out_fd, int err_fd) {
    stdout_buffer.clear();
    stdout_fd = out_fd;
    stderr_fd = err_fd;
}

}  // namespace runtime
