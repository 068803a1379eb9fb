#pragma once
// Test-only controls of the substitute: live-object accounting, failure injection, scripted
// preference reads. Nothing in the programs includes this header.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apple/core_foundation.h"

namespace substitute {

// A preference value as the store holds it.
struct PrefValue {
    enum class Kind { Absent, Integer, Real, Text, Truth, Other };
    Kind kind = Kind::Absent;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
    bool truth = false;

    static PrefValue absent() { return {}; }
    static PrefValue of_integer(std::int64_t v) { return {Kind::Integer, v, 0, {}, false}; }
    static PrefValue of_real(double v) { return {Kind::Real, 0, v, {}, false}; }
    static PrefValue of_text(std::string v) { return {Kind::Text, 0, 0, std::move(v), false}; }
    static PrefValue of_truth(bool v) { return {Kind::Truth, 0, 0, {}, v}; }
    static PrefValue other() { return {Kind::Other, 0, 0, {}, false}; }

    friend bool operator==(const PrefValue&, const PrefValue&) = default;
};

// Back to a clean state: no scripts, no failures, counters at zero.
void reset();

long live_objects();    // objects created and not yet freed
long release_calls();   // CFRelease calls since reset

// The nth call from now (1 = the next) returns NULL; 0 turns the failure off.
void fail_nth_string_create(int nth);
void fail_nth_number_create(int nth);

void set_synchronize_result(bool result);

// Successive CFPreferencesCopyValue calls answer with these, in order, before the store is
// consulted again.
void script_preference_reads(std::vector<PrefValue> reads);
long preference_reads();

// What the store file holds under key, read afresh.
PrefValue stored_preference(std::string_view domain, std::string_view key);
// The file that holds a domain; empty when neither XDG_CONFIG_HOME nor HOME is usable.
std::string preference_file(std::string_view domain);

// A new object holding `value` (Create rule); NULL for Absent.
CFTypeRef make_value(const PrefValue& value);
// What an object holds; Absent for NULL.
PrefValue describe(CFTypeRef object);

}  // namespace substitute
