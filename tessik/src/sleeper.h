#pragma once
// How tessik waits between verification reads.

#include <cstdint>

namespace tessik {

// Sleeps between verification reads; tests count them instead of waiting.
class Sleeper {
public:
    virtual void sleep_ms(std::uint64_t milliseconds) = 0;

protected:
    ~Sleeper() = default;
};

// Sleeps for the whole time, going on after a signal cuts a sleep short.
class SystemSleeper final : public Sleeper {
public:
    void sleep_ms(std::uint64_t milliseconds) override;
};

}  // namespace tessik
