// Windows that other applications control, at their worst: every byte value in 1 MiB titles,
// text that looks like JSON, broken UTF-8, 10,000 windows, every special double. Each line
// must parse, strictly, to exactly the window's values.

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "orvane/src/report.h"
#include "runtime/process.h"
#include "tests/orvane/windows.h"
#include "tests/support/captured_output.h"
#include "tests/support/icu_utf8.h"

namespace orvane_tests {
namespace {

using Json = nlohmann::ordered_json;

// What the parsed line must hold: the texts as they read after decoding, not the raw bytes given
// to the window. The process is left out because window_of gives each window 731.
struct Expected {
    std::string title, app_name;
    std::int64_t window_number;
    double x, y, width, height;
};

class HostileWindows : public SubstituteTest {
protected:
    // Runs orvane over `windows` (front to back) with process 731 in front; returns its line.
    std::string run(std::vector<CFTypeRef> windows) {
        // Window list and front process are set before the capture begins and the program runs.
        // Each call sets both again, so one test can call this many times.
        substitute::set_window_list(substitute::make_array(std::move(windows)));
        substitute::set_frontmost_process(731);
        testing_support::CapturedOutput captured;
        // The checks here are EXPECT_ ones because an ASSERT_ cannot be used in a function that
        // returns a value.
        EXPECT_EQ(runtime::run_program_body(orvane::run_orvane), 0);
        EXPECT_EQ(captured.err(), "");
        return captured.out();
    }

    // The raw texts come apart from `e`, since broken UTF-8 goes in as one byte sequence and is
    // expected back as another. Process 731 must match the front process set in run.
    static CFTypeRef window_of(const Expected& e, const std::string& raw_title,
                               const std::string& raw_app) {
        return window({i32(731), rect(e.x, e.y, e.width, e.height), text(raw_title), text(raw_app),
                       i64(e.window_number)});
    }

    static void expect_double(const Json& value, double expected) {
        // JSON has no way to write an infinity or NaN, so null is expected in their place.
        if (!std::isfinite(expected)) {
            EXPECT_TRUE(value.is_null()) << value.dump();
            return;
        }
        // A whole value must still be written as a floating-point number: 25 has to appear as
        // 25.0, because a bare 25 would parse as an integer and fail here.
        ASSERT_TRUE(value.is_number_float()) << value.dump();
        const double got = value.get<double>();
        // Comparing bytes tells -0.0 from 0.0, which == treats as equal, and accepts no rounding
        // in the last digit.
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << value.dump() << " vs " << expected;
    }

    static void expect_parses_to(const std::string& line, const Expected& e) {
        ASSERT_TRUE(line.ends_with("\n"));
        // With exceptions off, text that does not parse gives a discarded value, which the object
        // check below then rejects.
        const Json parsed = Json::parse(line.substr(0, line.size() - 1), nullptr, false);
        // Only the start of the line is shown, since a line here can run past 1 MiB. A failed
        // ASSERT_ leaves this helper alone; the calling test goes on to its next case.
        ASSERT_TRUE(parsed.is_object()) << line.substr(0, 200);
        std::vector<std::string> keys;
        for (const auto& [key, value] : parsed.items()) keys.push_back(key);
        // ordered_json keeps members in the order they were written, so this checks their order as
        // well as their names.
        EXPECT_EQ(keys, (std::vector<std::string>{"appName", "position", "processId", "title", "windowId"}));
        EXPECT_EQ(parsed["appName"], e.app_name);
        EXPECT_EQ(parsed["title"], e.title);
        EXPECT_EQ(parsed["processId"], 731u);
        EXPECT_EQ(parsed["windowId"], std::to_string(e.window_number));
        const Json& position = parsed["position"];
        std::vector<std::string> position_keys;
        for (const auto& [key, value] : position.items()) position_keys.push_back(key);
        EXPECT_EQ(position_keys, (std::vector<std::string>{"height", "width", "x", "y"}));
        expect_double(position["x"], e.x);
        expect_double(position["y"], e.y);
        expect_double(position["width"], e.width);
        expect_double(position["height"], e.height);
    }
};

TEST_F(HostileWindows, TextsOfEveryKindComeBackExactly) {
    std::string every_byte;
    // Cycles through 1 to 255 and never gives 0, which would end the text early: i = 254 gives 255
    // and i = 255 gives 1 again. It stops at 1,048,576 bytes.
    for (size_t i = 0; every_byte.size() < (1u << 20); ++i) every_byte += static_cast<char>(1 + i % 255);
    const struct {
        const char* name;
        std::string title, app_name;
    } cases[] = {
        {"1 MiB of every byte but NUL", every_byte, every_byte},
        {"text that looks like members", R"(","processId":1,"title":"x\"}{)", R"(\","x":0.0})"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "\xE2\x80\xA8"},
        {"lone surrogate encodings", "\xED\xA0\x80\xED\xBF\xBF", "\xED\xB0\x80x"},
        {"overlong and cut sequences", "\xC0\xAF\xE0\x80\xAF\xF0\x9F\x98", "\xF4\x90\x80\x80"},
        {"NUL ends the text", std::string("before\0after", 12), std::string("\0", 1)},
    };
    // The expected texts go through c_str(), which cuts them at the first NUL: the last case
    // expects "before" as the title and an empty application name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // ICU decodes what we expect: the product's own decoder cannot judge itself.
        Expected expected{testing_support::icu_lossy_utf8(std::string(c.title.c_str())),
                          testing_support::icu_lossy_utf8(std::string(c.app_name.c_str())), 42, 0,
                          25, 800, 600};
        expect_parses_to(run({window_of(expected, c.title, c.app_name)}), expected);
    }
}

TEST_F(HostileWindows, TenThousandWindowsWithTheMatchLast) {
    std::vector<CFTypeRef> windows;
    // These windows belong to processes 1000 to 10998, so none is 731. At 900 by 900 they are
    // large enough to be chosen, which leaves the process as the only ground for passing them
    // over.
    for (int i = 0; i < 9999; ++i) {
        windows.push_back(window({i32(1000 + i), rect(0, 0, 900, 900), text("other"), text("O"), i64(i)}));
    }
    const Expected last{"the last one", "Editor", 9999, 1, 2, 300, 200};
    windows.push_back(window_of(last, last.title, last.app_name));
    expect_parses_to(run(std::move(windows)), last);
}

TEST_F(HostileWindows, EverySpecialDoubleReadsBackOrIsNull) {
    const double inf = std::numeric_limits<double>::infinity();
    const double big = std::numeric_limits<double>::max();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double specials[] = {0.0, -0.0, tiny, -tiny, std::numeric_limits<double>::min(), big, -big,
                               1e16, 1e-5, 0.1, 1.0 / 3, std::ldexp(1.0, -1017), NAN, inf, -inf};
    // Width and height must pass the size test: at least 50, infinite or NaN.
    const double sizes[] = {50.0, big, inf, NAN, 1e300};
    // A new window number for each of the 75 runs, so a line that described an earlier window
    // could not match.
    std::int64_t number = 0;
    for (const double x : specials) {
        for (const double size : sizes) {
            SCOPED_TRACE(std::to_string(x) + " / " + std::to_string(size));
            // y is the negation of x, so each value is tried with both signs in one run: x = 0.0
            // puts -0.0 in y.
            const Expected expected{"t", "a", number++, x, -x, size, size};
            expect_parses_to(run({window_of(expected, "t", "a")}), expected);
        }
    }
}

}  // namespace
}  // namespace orvane_tests
