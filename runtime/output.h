#pragma once
// The two output streams. Standard output is line-buffered, standard error unbuffered; both
// go straight to write(2), waiting out a non-blocking descriptor that is full. A descriptor
// that is not open swallows its bytes; any other write error (one open only for reading
// included) is a fatal internal failure naming the stream.

#include <string_view>

namespace runtime {

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Writes out what standard output still holds; errors are ignored (used on the way out).
void flush_stdout_ignoring_errors();

// For the fatal report: a failure to report must not start another one.
void write_stderr_ignoring_errors(std::string_view text);

// Exists for in-process tests: point the streams at other descriptors.
void redirect_streams_for_testing(int stdout_fd, int stderr_fd);

}  // namespace runtime
