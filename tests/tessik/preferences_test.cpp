/*
 * Runs the preference read, write and verify functions in the test process against a substitute
 * store that can be scripted, made to fail and asked for its counters. A test queues the answers
 * for the coming reads or places a value with store(), calls one function, then checks its result,
 * the captured output, the store or the counters. Scripts and injected failures are state held by
 * the substitute, so they are set before the call they are meant for.
 */
#include "tessik/src/preferences.h"

#include <cmath>

#include "apple/cf_owner.h"
#include "runtime/fatal.h"
#include "tests/support/case_name.h"
#include "tests/tessik/fixture.h"

namespace tessik_tests {
namespace {

using substitute::PrefValue;

class Preferences : public TessikTest {
protected:
    apple::CfOwner<CFStringRef> key_ = apple::create_cf_string(kKey);
    apple::CfOwner<CFStringRef> domain_ = apple::create_cf_string(kDomain);
};

// A number is judged by its value, not by how it is stored: the double 0.0 gives 0, while 1.5 and
// 2147483648, one past the largest int32, give nothing. Text and booleans are not converted, even
// where they look like 0.
TEST_F(Preferences, ReadGivesOnlyExactSigned32BitNumbers) {
    const struct {
        const char* name;
        PrefValue stored;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {"nothing stored", PrefValue::absent(), std::nullopt},
        {"zero", PrefValue::of_integer(0), 0},
        {"minus one", PrefValue::of_integer(-1), -1},
        {"int32 max", PrefValue::of_integer(2147483647), 2147483647},
        {"above int32", PrefValue::of_integer(2147483648LL), std::nullopt},
        {"fraction", PrefValue::of_real(1.5), std::nullopt},
        {"whole double zero", PrefValue::of_real(0.0), 0},
        {"NaN", PrefValue::of_real(std::nan("")), std::nullopt},
        {"text holding 0", PrefValue::of_text("0"), std::nullopt},
        {"boolean", PrefValue::of_truth(false), std::nullopt},
        {"other type", PrefValue::other(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        substitute::script_preference_reads({c.stored});
        const long releases_before = substitute::release_calls();
        const long live_before = substitute::live_objects();
        EXPECT_EQ(tessik::read_preference_value(key_.get(), domain_.get()), c.expected);
        // Whatever was copied out is released once, before the read returns.
        const bool copied = c.stored.kind != PrefValue::Kind::Absent;
        // A rejected value counts too: 1.5 is copied out and yields nothing, yet must still be
        // released once.
        EXPECT_EQ(substitute::release_calls() - releases_before, copied ? 1 : 0);
        EXPECT_EQ(substitute::live_objects(), live_before);
    }
}

TEST_F(Preferences, ReadAsksTheStoreForTheCurrentUserAndAnyHost) {
    store(PrefValue::of_integer(-5));
    EXPECT_EQ(tessik::read_preference_value(key_.get(), domain_.get()), -5);
}

TEST_F(Preferences, WriteStoresASigned32BitNumberSilently) {
    for (const bool synchronized : {true, false}) {
        SCOPED_TRACE(synchronized);
        testing_support::CapturedOutput captured;
        substitute::set_synchronize_result(synchronized);
        tessik::write_preference_value(key_.get(), domain_.get(), 0);
        EXPECT_EQ(stored(), PrefValue::of_integer(0));
        EXPECT_EQ(captured.err(), "");
        EXPECT_EQ(captured.out(), "");
    }
}

TEST_F(Preferences, WriteWithoutANumberObjectIsFatalAndStoresNothing) {
    store(PrefValue::of_integer(2));
    testing_support::CapturedOutput captured;
    // Set just before the write, so that the number the write needs is the one that fails. The 2
    // placed earlier then shows that the store was left alone.
    substitute::fail_nth_number_create(1);
    EXPECT_THROW(tessik::write_preference_value(key_.get(), domain_.get(), 0),
                 runtime::FatalFailure);
    EXPECT_NE(captured.err().find("\nAttempted to create a NULL object.\n"), std::string::npos);
    EXPECT_EQ(stored(), PrefValue::of_integer(2));
}

struct VerifyCase {
    const char* name;
    std::uint32_t attempts;
    std::uint64_t delay;
    // Counted from 1, like the attempts in the expected line.
    int zero_at_read;  // 0: never
    bool verified;
    const char* line;
};

// The total in a success line is the time slept between reads, (reads - 1) * delay: zero at the
// fifth read with a 200 ms delay gives 4 * 200 = 800.
const VerifyCase kVerifyCases[] = {
    {"ZeroAtOnce", 3, 100, 1, true, "[tessik] Preference verified after 1 attempts (0 ms total)\n"},
    {"ZeroAtLastOfThree", 3, 100, 3, true,
     "[tessik] Preference verified after 3 attempts (200 ms total)\n"},
    {"NeverInThree", 3, 100, 0, false, "[tessik] Failed to verify preference after 3 attempts\n"},
    {"ZeroAtFifthOf25", 25, 200, 5, true,
     "[tessik] Preference verified after 5 attempts (800 ms total)\n"},
    {"NeverIn25", 25, 200, 0, false, "[tessik] Failed to verify preference after 25 attempts\n"},
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class Verify : public Preferences, public testing::WithParamInterface<VerifyCase> {};

// Misses alternate between another number, nothing stored and a non-number.
TEST_P(Verify, ReadsUntilZeroSleepingBetweenReadsOnly) {
    const VerifyCase& c = GetParam();
    std::vector<PrefValue> reads;
    const PrefValue misses[] = {PrefValue::of_integer(1), PrefValue::absent(),
                                PrefValue::of_text("0")};
    // Two answers more than the attempts allow, so a read too many still gets a scripted answer
    // and shows up in the count below. With zero at read 3 of 3 the script is absent, text, 0,
    // absent, text.
    for (std::uint32_t read = 1; read <= c.attempts + 2; ++read) {
        reads.push_back(static_cast<int>(read) == c.zero_at_read ? PrefValue::of_integer(0)
                                                                 : misses[read % 3]);
    }
    substitute::script_preference_reads(reads);
    testing_support::CapturedOutput captured;
    EXPECT_EQ(tessik::verify_preference_value(key_.get(), domain_.get(), c.attempts, c.delay,
                                              sleeper_),
              c.verified);
    EXPECT_EQ(captured.err(), c.line);
    const std::uint32_t reads_made = c.verified ? static_cast<std::uint32_t>(c.zero_at_read)
                                                : c.attempts;
    EXPECT_EQ(substitute::preference_reads(), reads_made);
    // The parentheses make reads_made - 1 copies of the delay. The subtraction is unsigned and
    // needs at least one read, which every row has. NeverInThree expects two sleeps, with none
    // after the last miss.
    EXPECT_EQ(sleeper_.sleeps, std::vector<std::uint64_t>(reads_made - 1, c.delay));
}

INSTANTIATE_TEST_SUITE_P(Table, Verify, testing::ValuesIn(kVerifyCases),
                         testing_support::CaseName());

}  // namespace
}  // namespace tessik_tests
