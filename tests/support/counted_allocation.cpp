// The tests' source of memory, in place of runtime/allocate.cpp: the programs' end on
// failure, plus the count and the failure on demand that the allocation-failure tests need and
// the programs never carry.

#include "tests/support/counted_allocation.h"

#include <stdlib.h>

#include <atomic>

#include "runtime/allocation.h"

namespace {

std::atomic<long> allocation_count{0};
std::atomic<long> allocations_until_failure{0};

}  // namespace

void testing_support::fail_allocation_after(long nth) { allocations_until_failure.store(nth); }
long testing_support::allocations_made() { return allocation_count.load(); }

void* runtime::allocate(std::size_t size) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (allocations_until_failure.load(std::memory_order_relaxed) > 0 &&
        allocations_until_failure.fetch_sub(1, std::memory_order_relaxed) == 1) {
        out_of_memory(size);
    }
    void* memory = malloc(size == 0 ? 1 : size);
    if (memory == nullptr) out_of_memory(size);
    return memory;
}
