// Replaces the global allocation functions: running out of memory writes one line and
// aborts, without unwinding and without writing out buffered standard output.

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "runtime/allocation_control.h"

namespace {

[[noreturn]] void allocation_failed(std::size_t size) {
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

// Test controls: off unless a test sets them.
std::atomic<long> allocation_count{0};
std::atomic<long> allocations_until_failure{0};

void* allocate(std::size_t size) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (allocations_until_failure.load(std::memory_order_relaxed) > 0 &&
        allocations_until_failure.fetch_sub(1, std::memory_order_relaxed) == 1) {
        allocation_failed(size);
    }
    void* memory = malloc(size == 0 ? 1 : size);
    if (memory == nullptr) allocation_failed(size);
    return memory;
}

}  // namespace

void runtime::fail_allocation_after(long nth) { allocations_until_failure.store(nth); }
long runtime::allocations_made() { return allocation_count.load(); }

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { free(memory); }
void operator delete[](void* memory) noexcept { free(memory); }
void operator delete(void* memory, std::size_t) noexcept { free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { free(memory); }
