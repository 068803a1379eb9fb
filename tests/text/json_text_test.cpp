/*
 * Checks the JSON string escapes and the decimal integers byte for byte, each appended to a string
 * that the test then compares.
 */
#include "text/decimal.h"
#include "text/json_text.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(JsonString, EscapesExactlyTheRuleBytes) {
    const struct {
        // A std::string with an explicit length, because the control byte row begins with a NUL
        // that would end a C string.
        std::string input;
        std::string expected;
    } cases[] = {
        {"", R"("")"},
        {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"/ \x7F \xC3\xA9 \xE2\x80\xA8 \xFF", "\"/ \x7F \xC3\xA9 \xE2\x80\xA8 \xFF\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string out;
        text::append_json_string(out, c.input);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(Decimal, WritesTheWholeRange) {
    std::string out;
    text::append_decimal(out, 0LL);
    out += ' ';
    text::append_decimal(out, -5LL);
    out += ' ';
    // std::int64_t may be long, which matches neither overload exactly; without the cast the call
    // would be ambiguous.
    text::append_decimal(out, static_cast<long long>(std::numeric_limits<std::int64_t>::min()));
    out += ' ';
    text::append_decimal(out, static_cast<unsigned long long>(UINT64_MAX));
    EXPECT_EQ(out, "0 -5 -9223372036854775808 18446744073709551615");
}

}  // namespace
