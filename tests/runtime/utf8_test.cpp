/*
 * Runs a table of byte strings through the lossy UTF-8 conversion and the validator, one test per
 * row. The expected text serves both checks: the first compares the output with it, and the second
 * takes a row as valid when its input equals it.
 */
#include "runtime/utf8.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace {

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

// A std::string, so that rows can join it to literals with +. It must stand above kCases, since
// the two are initialised in the order written.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Maximal-subpart replacement; the long row is the Unicode Standard's own example (Table 3-8).
const Case kCases[] = {
    {"Ascii", "plain text", "plain text"},
    {"ValidMultibyte", "\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"},
    {"EmbeddedNulIsKept", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"LoneContinuation", "a\x80z", "a" + R + "z"},
    {"OverlongTwoByte", "\xC0\xAF", R + R},
    {"OverlongThreeByte", "\xE0\x80\xAF", R + R + R},
    {"Surrogate", "\xED\xA0\x80", R + R + R},
    {"AboveMaximum", "\xF4\x90\x80\x80", R + R + R + R},
    {"NeverValidBytes", "\xFE\xFF", R + R},
    {"TruncatedThreeByteIsOne", "\xE2\x82", R},
    {"TruncatedFourByteThenAscii", "\xF0\x9F\x98" "A", R + "A"},
    {"TruncatedAtEnd", "ok\xF0\x9F", "ok" + R},
    {"StandardExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + R + R + R + "b" + R + "c" + R + R + "d"},
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name instead of its raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Utf8Lossy : public testing::TestWithParam<Case> {};

TEST_P(Utf8Lossy, ReplacesEachMaximalSubpart) {
    EXPECT_EQ(runtime::utf8_lossy(GetParam().input), GetParam().expected);
    // Valid exactly when nothing is replaced.
    EXPECT_EQ(runtime::is_valid_utf8(GetParam().input), GetParam().expected == GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8Lossy, testing::ValuesIn(kCases),
                         testing_support::CaseName());

}  // namespace
