#pragma once
// The report's JSON value tree. Objects keep their members sorted by key (as unsigned bytes,
// a prefix first) whatever the order of insertion; putting a key again replaces its value.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

class JsonValue {
public:
    static JsonValue null() { return JsonValue(Kind::Null); }
    static JsonValue unsigned_integer(std::uint64_t value);
    static JsonValue string(std::string text);
    static JsonValue object() { return JsonValue(Kind::Object); }
    // A NaN or an infinity becomes null: JSON has no text for them.
    static JsonValue from_double(double value);

    // On an object only.
    void put(std::string key, JsonValue value);

    // Compact: no whitespace outside strings.
    void render(std::string& out) const;

private:
    enum class Kind { Null, UnsignedInteger, Double, String, Object };
    explicit JsonValue(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::uint64_t integer_ = 0;
    double real_ = 0;
    std::string text_;
    std::vector<std::pair<std::string, JsonValue>> members_;
};

}  // namespace orvane
