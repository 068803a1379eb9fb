/*
 * Swaps the runtime's streams over to two files for as long as an object lives; the text is read
 * back by path, not through the open descriptors.
 */
#include "tests/support/captured_output.h"

#include <fcntl.h>
#include <unistd.h>

#include "runtime/output.h"

namespace testing_support {

CapturedOutput::CapturedOutput()
    : out_fd_(open(dir_.file("out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
      err_fd_(open(dir_.file("err").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    runtime::redirect_streams_for_testing(out_fd_, err_fd_);
}

CapturedOutput::~CapturedOutput() {
    // Comes before the closes, or the runtime would be left holding closed descriptors.
    runtime::redirect_streams_for_testing(STDOUT_FILENO, STDERR_FILENO);
    close(out_fd_);
    close(err_fd_);
}

std::string CapturedOutput::out() const { return read_file(dir_.file("out")); }
std::string CapturedOutput::err() const { return read_file(dir_.file("err")); }

}  // namespace testing_support
