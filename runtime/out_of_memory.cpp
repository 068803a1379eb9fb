#include "runtime/allocation.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

namespace runtime {

void out_of_memory(std::size_t size) {
    // Formatted by hand on the stack: the heap is what just failed.
    char line[64] = "memory allocation of ";
    std::size_t length = sizeof "memory allocation of " - 1;
    char digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size != 0);
    while (count > 0) line[length++] = digits[--count];
    static constexpr char kTail[] = " bytes failed\n";
    for (char c : kTail) {
        if (c != '\0') line[length++] = c;
    }
    std::size_t written = 0;
    while (written < length) {
        ssize_t n = ::write(STDERR_FILENO, line + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    abort();
}

}  // namespace runtime
