/*
 * Waits out a number of milliseconds with nanosleep.
 */
#include "tessik/src/sleeper.h"

#include <errno.h>
#include <time.h>

namespace tessik {

void SystemSleeper::sleep_ms(std::uint64_t milliseconds) {
    // 1500 ms becomes 1 s and 500000000 ns, keeping the nanoseconds below one billion as nanosleep
    // requires.
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace tessik
