/*
 * Feeds the dictionary reader one CoreFoundation value at a time from the substitute library and
 * checks the typed value it hands back. A table drives most of it: each row builds a dictionary
 * with at most one key, reads that key, and compares the result as text along with what was
 * written to standard error. Counts of strings created and objects alive, taken around the read,
 * show that it leaves nothing behind. The remaining tests cover a result used after its dictionary
 * is gone, a key string that cannot be created, and a null string.
 */
#include <variant>

#include "apple/cf_owner.h"
#include "orvane/mac/platform_api.h"
#include "runtime/fatal.h"
#include "tests/orvane/windows.h"
#include "tests/support/captured_output.h"

namespace orvane_tests {
namespace {

using orvane::DictValue;

// Flattens the variant to its kind and value, so a row can hold its expectation as a plain string.
// Any alternative not tested for here comes out as "Unknown".
std::string describe(const DictValue& value) {
    if (const auto* n = std::get_if<orvane::Number>(&value)) return "Number " + std::to_string(n->value);
    if (const auto* b = std::get_if<orvane::Bool>(&value)) return b->value ? "Bool true" : "Bool false";
    if (const auto* s = std::get_if<orvane::String>(&value)) return "String \"" + s->value + "\"";
    if (const auto* r = std::get_if<orvane::Rect>(&value)) {
        // std::to_string prints a double with six decimals, so an x of 10 reads "10.000000" in the
        // table.
        return "Rect " + std::to_string(r->value.x) + " " + std::to_string(r->value.y) + " " +
               std::to_string(r->value.width) + " " + std::to_string(r->value.height);
    }
    return "Unknown";
}

class DictReader : public SubstituteTest {};

TEST_F(DictReader, ReadsEachKindOfValue) {
    const struct {
        const char* name;
        const char* key;
        CFTypeRef value;  // under `key`; nullptr: key absent
        std::string expected;
        // The exact standard error text, empty when the read must be silent. It tells apart two
        // rows that both give "Unknown": an absent key says nothing, while a Float64 reports its
        // type number.
        std::string line;
    } cases[] = {
        {"absent key", "kCGWindowName", nullptr, "Unknown", ""},
        {"SInt32 -5 keeps its sign", "kCGWindowOwnerPID", i32(-5), "Number -5", ""},
        {"SInt64 2^40", "kCGWindowNumber", i64(1LL << 40), "Number 1099511627776", ""},
        {"Float64", "kCGWindowOwnerPID", f64(3.0), "Unknown", "Unsupported Number of typeId: 6\n"},
        {"Float32", "kCGWindowOwnerPID", substitute::make_number(kCFNumberFloat32Type, 0, 3),
         "Unknown", "Unsupported Number of typeId: 5\n"},
        {"SInt8", "kCGWindowNumber", substitute::make_number(kCFNumberSInt8Type, 4), "Unknown",
         "Unsupported Number of typeId: 1\n"},
        {"SInt16", "kCGWindowNumber", substitute::make_number(kCFNumberSInt16Type, 4), "Unknown",
         "Unsupported Number of typeId: 2\n"},
        {"boolean true", "kCGWindowIsOnscreen", substitute::make_boolean(true), "Bool true", ""},
        {"empty string", "kCGWindowName", text(""), "String \"\"", ""},
        {"embedded NUL", "kCGWindowName", text(std::string("before\0after", 12)), "String \"before\"", ""},
        {"invalid UTF-8", "kCGWindowName", text("a\xFF" "b\xE2\x82"), "String \"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"", ""},
        {"bounds", "kCGWindowBounds", rect(10, 20, 800, 600),
         "Rect 10.000000 20.000000 800.000000 600.000000", ""},
        {"bounds with members missing", "kCGWindowBounds", dict({{"X", f64(7)}, {"Height", i32(9)}}),
         "Rect 7.000000 0.000000 0.000000 9.000000", ""},
        {"dictionary under another key", "kCGWindowOwnerName", rect(1, 2, 3, 4), "Unknown",
         "Unexpected type: 18\n"},
        {"bounds key in another case", "kcgWindowBounds", rect(1, 2, 3, 4), "Unknown",
         "Unexpected type: 18\n"},
        {"array", "kCGWindowBounds", substitute::make_array({i32(1)}), "Unknown",
         "Unexpected type: 19\n"},
        {"other type", "kCGWindowName", substitute::make_other(), "Unknown", "Unexpected type: 42\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto window = apple::adopt_cf(static_cast<CFDictionaryRef>(dict({{c.key, c.value}})));
        // Both counts are taken once the dictionary exists, so whatever building it creates is not
        // charged to the reader.
        const long creates_before = substitute::string_creates();
        const long live_before = substitute::live_objects();
        testing_support::CapturedOutput captured;
        EXPECT_EQ(describe(orvane::get_from_dict(window.get(), c.key)), c.expected);
        EXPECT_EQ(captured.err(), c.line);
        EXPECT_EQ(captured.out(), "");
        // One key string a read, released before the reader returns.
        EXPECT_EQ(substitute::string_creates() - creates_before, 1);
        // The dictionary is still held by `window` and the result was a temporary, so an equal
        // count means the read left no object alive.
        EXPECT_EQ(substitute::live_objects(), live_before);
    }
}

TEST_F(DictReader, ValuesOutliveTheDictionary) {
    DictValue value;
    {
        const auto window = apple::adopt_cf(static_cast<CFDictionaryRef>(dict({{"k", text("kept")}})));
        // The dictionary is released at the closing brace, before `value` is looked at, so the
        // result has to own its text.
        value = orvane::get_from_dict(window.get(), "k");
    }
    EXPECT_EQ(describe(value), "String \"kept\"");
}

TEST_F(DictReader, NoKeyStringIsFatal) {
    const auto window = apple::adopt_cf(static_cast<CFDictionaryRef>(dict({})));
    // Armed after the dictionary is built, so the creation that fails is the reader's own key
    // string.
    substitute::fail_nth_string_create(1);
    testing_support::CapturedOutput captured;
    EXPECT_THROW(orvane::get_from_dict(window.get(), "kCGWindowName"), runtime::FatalFailure);
    // Only the tail is compared, which leaves whatever comes before the colon free to change.
    EXPECT_TRUE(captured.err().ends_with(":\nAttempted to create a NULL object.\n"));
}

// A null string has to give empty text rather than a crash.
TEST_F(DictReader, NilStringGivesEmptyText) { EXPECT_EQ(orvane::nsstring_to_utf8(nullptr), ""); }

}  // namespace
}  // namespace orvane_tests
