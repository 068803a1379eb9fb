#pragma once
// The tests' own replacement of the global allocation functions (counted_allocation.cpp):
// the programs' behaviour on failure, plus a count and a failure on demand.

namespace testing_support {

// The nth allocation from now fails (1 = the next); 0 turns the failure off.
void fail_allocation_after(long nth);
// Allocations made since the process started.
long allocations_made();

}  // namespace testing_support
