#pragma once
// Test-only controls of the replaced allocation functions (runtime/allocation.cpp).

namespace runtime {

// The nth allocation from now fails (1 = the next); 0 turns the failure off.
void fail_allocation_after(long nth);
// Allocations made since the process started.
long allocations_made();

}  // namespace runtime
