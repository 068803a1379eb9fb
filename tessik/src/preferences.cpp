/*
 * Reads and writes one integer preference, and polls it until it reads 0. The write hands the
 * value to CoreFoundation and returns nothing, so a caller has to poll afterwards to learn whether
 * it took. The poll uses the same read function as everyone else and tells its outcome twice, by
 * return value and by one line on standard error.
 */
#include "tessik/src/preferences.h"

#include <string>

#include "apple/cf_owner.h"
#include "runtime/fatal.h"
#include "runtime/output.h"
#include "text/decimal.h"

namespace tessik {

std::optional<std::int32_t> read_preference_value(CFStringRef key, CFStringRef domain) {
    const auto value = apple::adopt_cf(
        CFPreferencesCopyValue(key, domain, kCFPreferencesCurrentUser, kCFPreferencesAnyHost));
    // The type check must come before the cast below; a stored boolean false has a type of its own
    // and so does not count as the number 0.
    if (!value || CFGetTypeID(value.get()) != CFNumberGetTypeID()) return std::nullopt;
    std::int32_t result = 0;
    // The conversion reports false when it would lose something, so a stored 1.5 gives no value
    // rather than 1.
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberSInt32Type, &result)) {
        return std::nullopt;
    }
    return result;
}

void write_preference_value(CFStringRef key, CFStringRef domain, std::int32_t value) {
    const auto number =
        apple::adopt_cf(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value));
    // Checked before the set call, because setting a null value would remove the key instead of
    // storing a number.
    runtime::require_created(number.get());
    CFPreferencesSetValue(key, number.get(), domain, kCFPreferencesCurrentUser,
                          kCFPreferencesAnyHost);
    // Only the verification that follows can tell whether the value took.
    (void)CFPreferencesAppSynchronize(domain);
}

bool verify_preference_value(CFStringRef key, CFStringRef domain, std::uint32_t max_attempts,
                             std::uint64_t delay_ms, Sleeper& sleeper) {
    for (std::uint32_t attempt = 1; attempt <= max_attempts; ++attempt) {
        // The first read happens at once, so 25 attempts sleep at most 24 times.
        if (attempt > 1) sleeper.sleep_ms(delay_ms);
        // An empty optional does not equal 0, so a missing value or one of another type costs an
        // attempt like a wrong number.
        if (read_preference_value(key, domain) == 0) {
            std::string line = "[tessik] Preference verified after ";
            text::append_decimal(line, static_cast<unsigned long long>(attempt));
            line += " attempts (";
            // The sleeps asked for, not a measured time.
            text::append_decimal(line, static_cast<unsigned long long>(
                                              (attempt - 1ULL) * delay_ms));
            line += " ms total)\n";
            runtime::write_stderr(line);
            return true;
        }
    }
    std::string line = "[tessik] Failed to verify preference after ";
    text::append_decimal(line, static_cast<unsigned long long>(max_attempts));
    line += " attempts\n";
    runtime::write_stderr(line);
    return false;
}

}  // namespace tessik
