#pragma once
// A point on the monotonic clock by which a wait must be over: the one way the programs bound a
// wait, as poll's timeout or as pauses between tries. No signal, handler or timer of ours, so a
// host's mask, handlers and timers stay as it set them.

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <chrono>

namespace runtime {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(Clock::time_point at) : at_(at) {}
    static Deadline after(Clock::duration wait) { return Deadline(Clock::now() + wait); }

    bool passed() const { return Clock::now() >= at_; }

    // What is left in whole milliseconds, for poll: 0 once passed, at most a minute.
    int poll_timeout_ms() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
    }

    // Sleeps for `pause`, or until the deadline if that comes first; a signal does not cut the
    // sleep short. False, without sleeping, once the deadline has passed.
    bool pause(Clock::duration pause) const {
        const auto left = at_ - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(std::min(pause, left)).count();
        timespec remaining{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
        while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        }
        return true;
    }

private:
    Clock::time_point at_;
};

}  // namespace runtime
