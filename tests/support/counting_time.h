#pragma once
// A clock for tests of waits: nothing sleeps, and every pause is counted.

#include <chrono>
#include <vector>

#include "runtime/deadline.h"

namespace testing_support {

// A clock of the test's own: each pause is counted, and moves the time on by as much at once.
class CountingTime final : public runtime::TimeSource {
public:
    Clock::time_point now() const override { return now_; }
    void sleep(Clock::duration pause) const override {
        pauses.push_back(std::chrono::duration_cast<std::chrono::microseconds>(pause).count());
        now_ += pause;
    }
    mutable std::vector<long long> pauses;  // µs

private:
    mutable Clock::time_point now_{};
};

}  // namespace testing_support
