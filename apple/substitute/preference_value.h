#pragma once
// The store's value model: what a preference holds, and the objects that carry it.

#include <cstdint>
#include <string>
#include <utility>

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

// A new object holding `value` (Create rule); NULL for Absent.
CFTypeRef make_value(const PrefValue& value);
// What an object holds; Absent for NULL.
PrefValue describe(CFTypeRef object);

}  // namespace substitute
