#include "runtime/allocation.h"

#include <stdlib.h>

#include <string_view>

#include "runtime/output.h"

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
    // The stream's own loop allocates nothing.
    write_stderr_ignoring_errors(std::string_view(line, length));
    abort();
}

}  // namespace runtime
