/*
 * Builds a JSON tree in memory and writes it out as text. The factories here set the kind and the
 * one field that belongs to it, and render reads that field back by kind. Objects are filled
 * through put, whose binary search relies on the order earlier puts left behind.
 */
#include "orvane/src/json_value.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "text/decimal.h"
#include "text/double_text.h"
#include "text/json_text.h"

namespace orvane {
namespace {

// memcmp sees just the shared length, so a tie there is settled by size: "x" against "xy" ties on
// one byte, then 1 < 2 puts "x" first.
bool key_before(const std::string& a, const std::string& b) {
    const int common = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return common != 0 ? common < 0 : a.size() < b.size();
}

}  // namespace

JsonValue JsonValue::unsigned_integer(std::uint64_t value) {
    JsonValue made(Kind::UnsignedInteger);
    made.integer_ = value;
    return made;
}

JsonValue JsonValue::string(std::string text) {
    JsonValue made(Kind::String);
    made.text_ = std::move(text);
    return made;
}

JsonValue JsonValue::from_double(double value) {
    if (!std::isfinite(value)) return null();
    JsonValue made(Kind::Double);
    made.real_ = value;
    return made;
}

void JsonValue::put(std::string key, JsonValue value) {
    auto place = std::lower_bound(
        members_.begin(), members_.end(), key,
        [](const std::pair<std::string, JsonValue>& member, const std::string& wanted) {
            return key_before(member.first, wanted);
        });
    // lower_bound stops at the first member not before the key, so an equal key can only be here.
    if (place != members_.end() && place->first == key) {
        place->second = std::move(value);
    } else {
        members_.emplace(place, std::move(key), std::move(value));
    }
}

// Appends to out without clearing it, so nested values write into the same string.
void JsonValue::render(std::string& out) const {
    switch (kind_) {
        case Kind::Null: out += "null"; break;
        case Kind::UnsignedInteger: text::append_decimal(out, static_cast<unsigned long long>(integer_)); break;
        case Kind::Double: text::append_double_text(out, real_); break;
        case Kind::String: text::append_json_string(out, text_); break;
        case Kind::Object: {
            out += '{';
            for (size_t i = 0; i < members_.size(); ++i) {
                if (i > 0) out += ',';
                text::append_json_string(out, members_[i].first);
                out += ':';
                members_[i].second.render(out);
            }
            out += '}';
            break;
        }
    }
}

}  // namespace orvane
