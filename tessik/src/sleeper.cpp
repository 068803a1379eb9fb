/*
 * Implements the real wait on the runtime's nanosleep loop, which resumes after signals.
 */
#include "tessik/src/sleeper.h"

#include <chrono>

#include "runtime/deadline.h"

namespace tessik {

void SystemSleeper::sleep_ms(std::uint64_t milliseconds) {
    // Milliseconds widen implicitly to nanoseconds: 5 becomes 5000000.
    runtime::sleep_through_signals(std::chrono::milliseconds(milliseconds));
}

}  // namespace tessik
