/*
 * Runs the whole program flow in the test process, with a recording sleeper for the waits and a
 * counter for the daemon restart, and compares exit status, both output streams and the store. The
 * flow reads the value and, if it is 0, tries to confirm it in up to 3 reads. If it is not 0 or
 * stays unconfirmed, the flow writes 0, restarts the daemon and verifies in up to 25 reads. A
 * table covers the outcomes; two further tests make object creation fail before the first line and
 * at the write.
 */
#include "tessik/src/run.h"

#include "runtime/process.h"
#include "tests/support/case_name.h"
#include "tests/tessik/expected_lines.h"
#include "tests/tessik/fixture.h"

namespace tessik_tests {
namespace {

using substitute::PrefValue;

// The program body below is a lambda without captures, so the sleeper reaches it through this
// pointer. It is set at the start of each run and is good only while the calling test's fixture
// lives.
RecordingSleeper* current_sleeper = nullptr;
int daemon_restarts = 0;

int run_in_process(RecordingSleeper& sleeper) {
    current_sleeper = &sleeper;
    daemon_restarts = 0;
    return runtime::run_program_body([] {
        return tessik::run_tessik(*current_sleeper, [] { ++daemon_restarts; });
    });
}

// Each line ends with its newline, so joining them in the order of the steps gives the whole
// expected stderr, which the table compares exactly.
const std::string kAlreadyZero = "[tessik] Preference already set to 0, verifying it's loaded...\n";
const std::string kNoChanges = "[tessik] Preference verified, no changes needed\n";
const std::string kReapply =
    "[tessik] Warning: Preference set but verification failed, will re-apply\n";
const std::string kKilling = "[tessik] Killing cfprefsd to force preference reload...\n";
const std::string kVerifying = "[tessik] Verifying preference was loaded...\n";
const std::string kSetAndVerified = "[tessik] Preference successfully set and verified!\n";
const std::string kFailedThree = "[tessik] Failed to verify preference after 3 attempts\n";
const std::string kFailed25 = "[tessik] Failed to verify preference after 25 attempts\n";
// total_ms is (attempts - 1) * delay, with 100 ms in the first check and 200 ms in the one after
// the write: (3, 200) and (5, 800).
std::string verified_after(int attempts, int total_ms) {
    return "[tessik] Preference verified after " + std::to_string(attempts) + " attempts (" +
           std::to_string(total_ms) + " ms total)\n";
}

std::vector<PrefValue> repeated(PrefValue value, size_t times) {
    return std::vector<PrefValue>(times, value);
}
// Joins scripts in reading order. A bare braced list cannot be an operand of +, which is why the
// rows spell out the vector type for a single first answer.
std::vector<PrefValue> operator+(std::vector<PrefValue> a, const std::vector<PrefValue>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct OutcomeCase {
    const char* name;
    PrefValue stored;               // in the store file before the run
    std::vector<PrefValue> script;  // reads answered before the store is consulted
    std::string json_line;
    std::string err;
    // Also tells the test which store check applies: 0 means the file must be unchanged, anything
    // else that it must now hold 0.
    int restarts;
    // One fewer than the reads of each verification, summed over both: 2 + 24 when 3 and then 25
    // reads all miss.
    size_t sleeps;
};

const PrefValue kOne = PrefValue::of_integer(1);

// The first scripted answer goes to the initial read and the rest to verification; once they run
// out, the store answers. In ZeroUnconfirmedThenWritten the script is 0, 1, 1, 1: the three ones
// use up the first check, 0 is written, and the first read of the final check finds that 0 in the
// store. These rows use the strings and kOne above while being initialized, so those definitions
// must stay ahead of them.
const OutcomeCase kOutcomes[] = {
    {"AlreadyZeroConfirmed", PrefValue::of_integer(0), {},
     R"({"success":true,"previous_value":0,"changed":false,"needs_restart":false})" "\n",
     kAlreadyZero + verified_after(1, 0) + kNoChanges, 0, 0},
    {"AlreadyZeroConfirmedAtThirdRead", PrefValue::of_integer(0), {PrefValue::of_integer(0), kOne, kOne},
     R"({"success":true,"previous_value":0,"changed":false,"needs_restart":false})" "\n",
     kAlreadyZero + verified_after(3, 200) + kNoChanges, 0, 2},
    {"TwoWrittenAndConfirmed", PrefValue::of_integer(2), {},
     R"({"success":true,"previous_value":2,"changed":true,"needs_restart":true})" "\n",
     kKilling + kVerifying + verified_after(1, 0) + kSetAndVerified, 1, 0},
    {"MinusFiveWrittenAndConfirmed", PrefValue::of_integer(-5), {},
     R"({"success":true,"previous_value":-5,"changed":true,"needs_restart":true})" "\n",
     kKilling + kVerifying + verified_after(1, 0) + kSetAndVerified, 1, 0},
    {"ZeroUnconfirmedThenWritten", PrefValue::of_integer(0),
     std::vector<PrefValue>{PrefValue::of_integer(0)} + repeated(kOne, 3),
     R"({"success":true,"previous_value":0,"changed":true,"needs_restart":true})" "\n",
     kAlreadyZero + kFailedThree + kReapply + kKilling + kVerifying + verified_after(1, 0) +
         kSetAndVerified,
     1, 2},
    {"ConfirmedAtFifthFinalRead", PrefValue::of_integer(7),
     std::vector<PrefValue>{PrefValue::of_integer(7)} + repeated(kOne, 4),
     R"({"success":true,"previous_value":7,"changed":true,"needs_restart":true})" "\n",
     kKilling + kVerifying + verified_after(5, 800) + kSetAndVerified, 1, 4},
    {"NothingStored", PrefValue::absent(), {},
     R"({"success":true,"previous_value":null,"changed":true,"needs_restart":true})" "\n",
     kKilling + kVerifying + verified_after(1, 0) + kSetAndVerified, 1, 0},
    {"TextZeroIsNoNumber", PrefValue::of_text("0"), {},
     R"({"success":true,"previous_value":null,"changed":true,"needs_restart":true})" "\n",
     kKilling + kVerifying + verified_after(1, 0) + kSetAndVerified, 1, 0},
    {"FractionIsNoValue", PrefValue::of_real(1.5), {},
     R"({"success":true,"previous_value":null,"changed":true,"needs_restart":true})" "\n",
     kKilling + kVerifying + verified_after(1, 0) + kSetAndVerified, 1, 0},
    {"AboveInt32IsNoValue", PrefValue::of_integer(2147483648LL), {},
     R"({"success":true,"previous_value":null,"changed":true,"needs_restart":true})" "\n",
     kKilling + kVerifying + verified_after(1, 0) + kSetAndVerified, 1, 0},
    {"FinalVerificationFails", PrefValue::of_integer(2), repeated(PrefValue::of_integer(2), 1) + repeated(kOne, 25),
     kVerificationFailedLine, kKilling + kVerifying + kFailed25, 1, 24},
    {"ZeroUnconfirmedAndFinalFails", PrefValue::of_integer(0),
     std::vector<PrefValue>{PrefValue::of_integer(0)} + repeated(kOne, 3 + 25), kVerificationFailedLine,
     kAlreadyZero + kFailedThree + kReapply + kKilling + kVerifying + kFailed25, 1, 2 + 24},
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class Outcomes : public TessikTest, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcomes, LinesJsonAndStoreFollowTheSteps) {
    const OutcomeCase& c = GetParam();
    store(c.stored);
    const std::string file_before = testing_support::read_file(substitute::preference_file(kDomain));
    substitute::script_preference_reads(c.script);
    testing_support::CapturedOutput captured;
    // The status is 0 in every row, even where the final verification fails; that failure is told
    // by the JSON line alone.
    EXPECT_EQ(run_in_process(sleeper_), 0);
    EXPECT_EQ(captured.out(), c.json_line);
    EXPECT_EQ(captured.err(), c.err);
    EXPECT_EQ(daemon_restarts, c.restarts);
    EXPECT_EQ(sleeper_.sleeps.size(), c.sleeps);
    if (c.restarts == 0) {
        EXPECT_EQ(testing_support::read_file(substitute::preference_file(kDomain)), file_before)
            << "the store was written although 0 was confirmed";
    } else {
        // This covers the failed verifications as well: the write is not taken back.
        EXPECT_EQ(stored(), PrefValue::of_integer(0)) << "the written 0 must stay";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Outcomes, testing::ValuesIn(kOutcomes),
                         testing_support::CaseName());

TEST_F(TessikTest, NoStringForKeyOrDomainEndsTheRunBeforeAnyLine) {
    // The run creates one string for the key and one for the domain, so failing the first and then
    // the second creation covers both.
    for (const int failing_create : {1, 2}) {
        SCOPED_TRACE(failing_create);
        store(PrefValue::of_integer(2));
        substitute::fail_nth_string_create(failing_create);
        testing_support::CapturedOutput captured;
        EXPECT_EQ(run_in_process(sleeper_), 101);
        EXPECT_EQ(captured.out(), "");
        const std::string err = captured.err();
        // rfind from position 0 is a starts-with test. Start and end are checked apart because the
        // position within the source file lies between them.
        EXPECT_EQ(err.rfind("\nthread 'main' panicked at tessik/src/run.cpp:", 0), 0u) << err;
        EXPECT_TRUE(err.ends_with(":\nAttempted to create a NULL object.\n")) << err;
        EXPECT_EQ(err.find("[tessik]"), std::string::npos);
        EXPECT_EQ(stored(), PrefValue::of_integer(2));
    }
}

TEST_F(TessikTest, NoNumberForTheWriteKeepsEarlierLinesAndStoresNothing) {
    store(PrefValue::of_integer(0));
    // One answer for the initial read and three misses for the first check bring the run to its
    // write, where creating the number fails. The panic therefore follows the three earlier lines
    // and names preferences.cpp, and the restart is never reached.
    substitute::script_preference_reads(std::vector<PrefValue>{PrefValue::of_integer(0)} +
                                        repeated(kOne, 3));
    substitute::fail_nth_number_create(1);
    testing_support::CapturedOutput captured;
    EXPECT_EQ(run_in_process(sleeper_), 101);
    EXPECT_EQ(captured.out(), "");
    const std::string err = captured.err();
    EXPECT_EQ(err.rfind(kAlreadyZero + kFailedThree + kReapply +
                            "\nthread 'main' panicked at tessik/src/preferences.cpp:",
                        0),
              0u)
        << err;
    EXPECT_TRUE(err.ends_with(":\nAttempted to create a NULL object.\n")) << err;
    EXPECT_EQ(daemon_restarts, 0);
}

}  // namespace
}  // namespace tessik_tests
