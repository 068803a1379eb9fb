#pragma once
// A point on the monotonic clock by which a wait must be over: the one way the programs bound a
// wait, as poll's timeout or as pauses between tries. No signal, handler or timer of ours, so a
// host's mask, handlers and timers stay as it set them.

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <chrono>

namespace runtime {

// Where a deadline reads the time and how it sleeps: the monotonic clock and nanosleep, or, in
// a test, a clock of the test's own that counts each pause instead of sleeping it.
class TimeSource {
public:
    using Clock = std::chrono::steady_clock;
    virtual Clock::time_point now() const = 0;
    virtual void sleep(Clock::duration pause) const = 0;

protected:
    ~TimeSource() = default;
};

// Sleeps the whole pause: a signal does not cut it short.
inline void sleep_through_signals(std::chrono::nanoseconds pause) {
    const auto nanoseconds = pause.count();
    timespec remaining{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

class SystemTime final : public TimeSource {
public:
    Clock::time_point now() const override { return Clock::now(); }
    void sleep(Clock::duration pause) const override {
        sleep_through_signals(std::chrono::duration_cast<std::chrono::nanoseconds>(pause));
    }
};
inline constexpr SystemTime kSystemTime;

class Deadline {
public:
    using Clock = TimeSource::Clock;

    explicit Deadline(Clock::time_point at, const TimeSource& time = kSystemTime) : at_(at), time_(&time) {}
    static Deadline after(Clock::duration wait, const TimeSource& time = kSystemTime) {
        return Deadline(time.now() + wait, time);
    }

    bool passed() const { return time_->now() >= at_; }

    // What is left in whole milliseconds, for poll: 0 once passed, at most a minute.
    int poll_timeout_ms() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - time_->now()).count();
        return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
    }

    // Sleeps for `pause`, or until the deadline if that comes first. False, without sleeping,
    // once the deadline has passed.
    bool pause(Clock::duration pause) const {
        const auto left = at_ - time_->now();
        if (left <= Clock::duration::zero()) return false;
        time_->sleep(std::min(pause, left));
        return true;
    }

private:
    Clock::time_point at_;
    const TimeSource* time_;
};

}  // namespace runtime
