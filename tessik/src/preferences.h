#pragma once
// Reading, writing and verifying the preference through CoreFoundation's preference store,
// for the current user and any host.

#include <cstdint>
#include <optional>

#include "apple/core_foundation.h"
#include "tessik/src/sleeper.h"

namespace tessik {

// No value when nothing is stored, the value is not a number, or the number is not exactly a
// signed 32-bit integer.
std::optional<std::int32_t> read_preference_value(CFStringRef key, CFStringRef domain);

void write_preference_value(CFStringRef key, CFStringRef domain, std::int32_t value);

// Reads until a read gives 0, sleeping `delay_ms` between reads; writes one Diagnostic line.
bool verify_preference_value(CFStringRef key, CFStringRef domain, std::uint32_t max_attempts,
                             std::uint64_t delay_ms, Sleeper& sleeper);

}  // namespace tessik
