/*
 * Checks the exact text JsonValue appends to a string when it renders: key order, repeated keys,
 * and scalars at their extremes. Both tests build an object with put and compare the whole output
 * byte for byte.
 */
#include "orvane/src/json_value.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using orvane::JsonValue;

std::string rendered(const JsonValue& value) {
    std::string out;
    value.render(out);
    return out;
}

TEST(JsonValue, ObjectsSortKeysAsUnsignedBytesAndReplaceRepeats) {
    JsonValue object = JsonValue::object();
    // Seven puts leave six keys, as "a" comes twice. Each value is its key's byte length, so
    // \xC3\xA9 shows 2; compared as signed chars it would sort ahead of "B" instead of last.
    for (const char* key : {"b", "\xC3\xA9", "a", "ab", "B", "", "a"}) {
        object.put(key, JsonValue::unsigned_integer(std::string(key).size()));
    }
    object.put("b", JsonValue::string("replaced"));
    EXPECT_EQ(rendered(object), "{\"\":0,\"B\":1,\"a\":1,\"ab\":2,\"b\":\"replaced\",\"\xC3\xA9\":2}");
    EXPECT_EQ(rendered(JsonValue::object()), "{}");
}

TEST(JsonValue, ScalarsRenderCompactly) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    JsonValue nested = JsonValue::object();
    nested.put("n", JsonValue::null());
    JsonValue object = JsonValue::object();
    object.put("max", JsonValue::unsigned_integer(UINT64_MAX));
    object.put("zero", JsonValue::unsigned_integer(0));
    object.put("nan", JsonValue::from_double(nan));
    object.put("inf", JsonValue::from_double(-inf));
    object.put("real", JsonValue::from_double(-0.0));
    // Only 0x1F, the quote and the backslash come out escaped; the slash and 0x7F pass through as
    // they are.
    object.put("text", JsonValue::string("\x1f/\x7F\"\\"));
    object.put("nested", std::move(nested));
    EXPECT_EQ(rendered(object),
              R"({"inf":null,"max":18446744073709551615,"nan":null,"nested":{"n":null},)"
              "\"real\":-0.0,\"text\":\"\\u001f/\x7F\\\"\\\\\",\"zero\":0}");
}

}  // namespace
