/*
 * Runs orvane::get_active_window against a scripted window list and frontmost process, and checks
 * the window found, the lines printed and how the platform was used. A table supplies most inputs,
 * and one parameterised test runs each row; two plain tests cover a null list and a list that is
 * not set. The script and its counters are shared state behind the substitute functions, so a test
 * sets the script first, makes one lookup, and only then reads the counters.
 */
#include <functional>
#include <limits>

#include "orvane/common/platform_api.h"
#include "tests/orvane/windows.h"
#include "tests/support/case_name.h"
#include "tests/support/captured_output.h"

namespace orvane_tests {
namespace {

constexpr std::int32_t kFront = 731;

struct Expected {
    std::string title, app_name, window_id;
    // Unsigned, so a process id of -1 is expected as 18446744073709551615, which the table's last
    // row checks.
    std::uint64_t process_id;
    double x, y, width, height;
};

struct LookupCase {
    const char* name;
    std::function<std::vector<CFTypeRef>()> windows;  // front to back
    std::optional<Expected> expected;                 // nullopt: failure
    // The whole text expected on standard error; the empty default demands that the lookup print
    // nothing there.
    std::string lines = "";
    // nullopt means no frontmost application, where only windows of process 0 match; -1 is an
    // application without a process and matches windows owned by -1.
    std::optional<std::int32_t> frontmost = kFront;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in LookupCase's namespace;
// without it a failing row would not be printed by its name.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

// A window of the frontmost process at the origin, for rows where only size, title or number
// matters.
Window sized(double width, double height, const char* name, std::int64_t number) {
    return {i32(kFront), rect(0, 0, width, height), text(name), text("Editor"), i64(number)};
}

// Each row builds its windows in a function, so they are created when its test runs and not during
// static initialisation. The size rows pin the limit: 50 by 50 is chosen, 49.9 by 300 is not, and
// a NaN width passes, as it does when the test asks whether a side is below 50, since comparisons
// with NaN are false.
const LookupCase kCases[] = {
    {"EmptyList", [] { return std::vector<CFTypeRef>{}; }, std::nullopt},
    {"SmallWindowFirstIsPassedOverWithItsTitle",
     [] { return std::vector{window(sized(20, 20, "palette", 1)), window(sized(800, 600, "doc", 2))}; },
     Expected{"doc", "Editor", "2", kFront, 0, 0, 800, 600}},
    {"ExactlyFiftyIsChosen", [] { return std::vector{window(sized(50, 50, "tiny", 3))}; },
     Expected{"tiny", "Editor", "3", kFront, 0, 0, 50, 50}},
    {"JustBelowFiftyIsPassedOver",
     [] { return std::vector{window(sized(49.9, 300, "narrow", 4))}; }, std::nullopt},
    {"NanSizePasses", [] { return std::vector{window(sized(NAN, 300, "nan", 5))}; },
     Expected{"nan", "Editor", "5", kFront, 0, 0, NAN, 300}},
    {"OtherProcessesLargerWindowsAreNeverChosen",
     [] {
         // The matching window sits between two larger ones, so neither place in the list nor size
         // can make up for a different owner.
         return std::vector{
             window({i32(99), rect(0, 0, 3000, 2000), text("big"), text("Other"), i64(10)}),
             window({i32(kFront), rect(5, 6, 400, 300), text("mine"), text("Editor"), i64(11)}),
             window({i32(98), rect(0, 0, 3000, 2000), text("big2"), text("Other"), i64(12)})};
     },
     Expected{"mine", "Editor", "11", kFront, 5, 6, 400, 300}},
    {"NoBoundsMeansNoSizeTestAndZeroBounds",
     [] { return std::vector{window({i32(kFront), nullptr, text("t"), text("Editor"), i64(7)})}; },
     Expected{"t", "Editor", "7", kFront, 0, 0, 0, 0}},
    {"NoNameGivesEmptyTitle",
     [] { return std::vector{window({i32(kFront), rect(1, 2, 300, 200), nullptr, text("Editor"), i64(8)})}; },
     Expected{"", "Editor", "8", kFront, 1, 2, 300, 200}},
    {"CandidateCarriesOverFromAWindowWithoutNumber",
     [] {
         // The first window is big enough but has no number, so the walk goes on while its title
         // and application name are kept. The second adds number 42 and its own bounds, which
         // replace the first's: "A" at 10, 10, sized 500 by 400.
         return std::vector{
             window({i32(kFront), rect(0, 0, 800, 600), text("A"), text("Editor"), nullptr}),
             window({i32(kFront), rect(10, 10, 500, 400), nullptr, nullptr, i64(42)})};
     },
     Expected{"A", "Editor", "42", kFront, 10, 10, 500, 400}},
    {"BoundsCarryOverTooWhenTheChosenWindowHasNone",
     [] {
         // Here the second window brings nothing but its number, so the result keeps 0, 0, 800,
         // 600 from the first.
         return std::vector{
             window({i32(kFront), rect(0, 0, 800, 600), text("A"), text("Editor"), nullptr}),
             window({i32(kFront), nullptr, nullptr, nullptr, i64(42)})};
     },
     Expected{"A", "Editor", "42", kFront, 0, 0, 800, 600}},
    {"FloatOwnerIsPassedOverWithALine",
     [] {
         // Both owners spell 731, yet neither matches: the floating-point one costs the single
         // expected line, and the text one is passed over silently.
         return std::vector{window({f64(kFront), rect(0, 0, 100, 100), text("f"), text("E"), i64(1)}),
                            window({text("731"), rect(0, 0, 100, 100), text("s"), text("E"), i64(2)})};
     },
     std::nullopt, "Unsupported Number of typeId: 6\n"},
    {"NullElementsArePassedOver",
     [] { return std::vector<CFTypeRef>{nullptr, window(sized(100, 100, "after null", 9)), nullptr}; },
     Expected{"after null", "Editor", "9", kFront, 0, 0, 100, 100}},
    {"NegativeWindowNumber", [] { return std::vector{window(sized(100, 100, "n", -7))}; },
     Expected{"n", "Editor", "-7", kFront, 0, 0, 100, 100}},
    {"ZeroWindowNumber", [] { return std::vector{window(sized(100, 100, "n", 0))}; },
     Expected{"n", "Editor", "0", kFront, 0, 0, 100, 100}},
    {"MostNegativeWindowNumber",
     [] { return std::vector{window(sized(100, 100, "n", std::numeric_limits<std::int64_t>::min()))}; },
     Expected{"n", "Editor", "-9223372036854775808", kFront, 0, 0, 100, 100}},
    {"FloatWindowNumberIsNoNumber",
     [] { return std::vector{window({i32(kFront), rect(0, 0, 100, 100), text("t"), text("E"), f64(3)})}; },
     std::nullopt, "Unsupported Number of typeId: 6\n"},
    {"NoFrontmostApplicationMatchesOnlyProcessZero",
     [] {
         // The window of 731 is in front and larger, but with no frontmost application it is
         // skipped for the one of process 0.
         return std::vector{window(sized(300, 300, "front's", 1)),
                            window({i32(0), rect(0, 0, 60, 60), text("zero"), text("loginwindow"), i64(2)})};
     },
     Expected{"zero", "loginwindow", "2", 0, 0, 0, 60, 60}, "", std::nullopt},
    {"NoFrontmostApplicationAndNoProcessZeroWindow",
     [] { return std::vector{window(sized(300, 300, "front's", 1))}; }, std::nullopt, "", std::nullopt},
    {"ApplicationWithoutProcessHasPidMinusOne",
     [] { return std::vector{window({i32(-1), rect(0, 0, 60, 60), text("t"), text("E"), i64(5)})}; },
     Expected{"t", "E", "5", std::numeric_limits<std::uint64_t>::max(), 0, 0, 60, 60}, "", -1},
};

class Lookup : public SubstituteTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(Lookup, WalksTheListFrontToBack) {
    const LookupCase& c = GetParam();
    const CFTypeRef list = substitute::make_array(c.windows());
    substitute::set_window_list(list);
    substitute::set_frontmost_process(c.frontmost);
    // Capturing starts once the script is in place, just before the lookup.
    testing_support::CapturedOutput captured;
    const auto found = orvane::get_active_window();
    EXPECT_EQ(captured.err(), c.lines);
    // An ASSERT, because the code below dereferences c.expected and must not run when a window is
    // found that the row does not expect.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
        const Expected& e = *c.expected;
        EXPECT_EQ(found->title, e.title);
        EXPECT_EQ(found->app_name, e.app_name);
        EXPECT_EQ(found->window_id, e.window_id);
        EXPECT_EQ(found->process_id, e.process_id);
        const double got[] = {found->bounds.x, found->bounds.y, found->bounds.width, found->bounds.height};
        const double want[] = {e.x, e.y, e.width, e.height};
        for (int i = 0; i < 4; ++i) {
            // NaN never equals itself, so EXPECT_EQ would fail even on the right answer.
            if (std::isnan(want[i])) {
                EXPECT_TRUE(std::isnan(got[i]));
            } else {
                EXPECT_EQ(got[i], want[i]);
            }
        }
    }
    // The list went out once and came back once; the script holds the only reference left.
    EXPECT_EQ(substitute::retain_count(list), 1);
    // One request serves the whole walk, however many windows the row holds.
    EXPECT_EQ(substitute::window_list_requests().count, 1);
    EXPECT_EQ(substitute::window_list_requests().options, 17u);
    EXPECT_EQ(substitute::window_list_requests().relative_to, 0u);
    EXPECT_EQ(substitute::frontmost_application_queries(), 1);
    // Every text was copied out before the pool that held its buffer was drained.
    EXPECT_EQ(substitute::autoreleased_without_pool(), 0);
    // Holds for failing rows too: a lookup that returns early must still close the pools it
    // opened.
    EXPECT_EQ(substitute::open_autorelease_pools(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Lookup, testing::ValuesIn(kCases),
                         testing_support::CaseName());

TEST_F(SubstituteTest, NoListAtAllIsFailure) {
    substitute::set_window_list(nullptr);
    substitute::set_frontmost_process(kFront);
    EXPECT_FALSE(orvane::get_active_window().has_value());
    // The frontmost application is queried once even when there is no list to walk.
    EXPECT_EQ(substitute::frontmost_application_queries(), 1);
}

// Leaves the window list unset, unlike the test above, which sets it to null; neither may yield a
// window.
TEST_F(SubstituteTest, WithoutAScriptTheListIsEmpty) {
    substitute::set_frontmost_process(kFront);
    EXPECT_FALSE(orvane::get_active_window().has_value());
}

}  // namespace
}  // namespace orvane_tests
