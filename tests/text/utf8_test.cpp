/*
 * Runs one table of byte strings through both UTF-8 functions. Each row gives an input and its
 * text after replacement, and the validity check needs no column of its own: an input is valid
 * exactly when its expected text equals it. A new row therefore tests both functions at once.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace {

struct Case {
    const char* name;
    // A std::string so that a row can hold a NUL byte. Where a letter A follows a hex escape the
    // literal is split, since the escape would take the A as another digit.
    std::string input;
    std::string expected;
};

// Must stay above kCases, whose rows are built from it at start-up.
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
    // Each lead byte's edges (Table 3-7): the first and last valid sequence, and the bytes just
    // outside the second byte's range.
    {"C1NeverLeads", "\xC1\xBF", R + R},
    {"C2FirstTwoByte", "\xC2\x80", "\xC2\x80"},
    {"DFLastTwoByte", "\xDF\xBF", "\xDF\xBF"},
    {"TwoByteBeforeContinuations", "\xC2\x7F", R + "\x7F"},
    {"TwoByteAfterContinuations", "\xC2\xC0", R + R},
    {"E0FirstThreeByte", "\xE0\xA0\x80", "\xE0\xA0\x80"},
    {"E0OverlongEdge", "\xE0\x9F\xBF", R + R + R},
    {"E0Last", "\xE0\xBF\xBF", "\xE0\xBF\xBF"},
    {"E1First", "\xE1\x80\x80", "\xE1\x80\x80"},
    {"ECLast", "\xEC\xBF\xBF", "\xEC\xBF\xBF"},
    {"EDFirst", "\xED\x80\x80", "\xED\x80\x80"},
    {"EDLastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
    {"EEFirstAfterSurrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
    {"EFLast", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    {"F0FirstFourByte", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
    {"F0OverlongEdge", "\xF0\x8F\xBF\xBF", R + R + R + R},
    {"F1First", "\xF1\x80\x80\x80", "\xF1\x80\x80\x80"},
    {"F3Last", "\xF3\xBF\xBF\xBF", "\xF3\xBF\xBF\xBF"},
    {"F4First", "\xF4\x80\x80\x80", "\xF4\x80\x80\x80"},
    {"F4LastOfUnicode", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"F5NeverLeads", "\xF5\x80\x80\x80", R + R + R + R},
    {"FourBytePrefixThenAscii", "\xF0\x90\x80\x7F", R + "\x7F"},
};

// GoogleTest finds this through the namespace of Case, so the two must stay together. Failures
// then show the row's name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Utf8Lossy : public testing::TestWithParam<Case> {};

// In StandardExample, F1 80 80 is a cut-off sequence and gives one replacement, E1 80 gives a
// second and C2 a third, before the plain b. A surrogate such as ED A0 80 gives three, because A0
// can't follow ED and each byte then stands alone.
TEST_P(Utf8Lossy, ReplacesEachMaximalSubpart) {
    EXPECT_EQ(text::utf8_lossy(GetParam().input), GetParam().expected);
    // Valid exactly when nothing is replaced.
    EXPECT_EQ(text::is_valid_utf8(GetParam().input), GetParam().expected == GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8Lossy, testing::ValuesIn(kCases),
                         testing_support::CaseName());

}  // namespace
