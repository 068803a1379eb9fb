// orvane's whole run in-process, against the scripted window server, with captured output.

#include "orvane/src/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "runtime/output.h"
#include "runtime/process.h"
#include "tests/orvane/windows.h"
#include "tests/support/captured_output.h"

namespace orvane_tests {
namespace {

// The inherited fixture resets the substitute before and after each test and compares its count of
// live objects, so an object that a report leaves unreleased fails the test in TearDown.
class Report : public SubstituteTest {};

// The frontmost process 731 with one window, its owner given as `owner_pid`.
void script_one_window(CFTypeRef owner_pid) {
    // The values fill Window in its declared order: owner pid, bounds, name, owner name, number.
    // The owner pid comes in as a ready-made number object, so a test can choose its numeric type
    // as well as its value.
    substitute::set_window_list(substitute::make_array({window(
        {owner_pid, rect(0, 25, 1280, 775), text("notes.txt"), text("Editor"), i32(4217)})}));
    // This equals the pid that the tests pass as the owner, so a lookup that rejects the window
    // does so for the number's type, not its value.
    substitute::set_frontmost_process(731);
}

orvane::FrontWindowInfo info(std::string title, orvane::WindowBounds bounds,
                             std::uint64_t process_id = 731) {
    return {std::move(title), "Editor", "4217", process_id, bounds};
}

TEST_F(Report, RendersMembersInKeyOrderWithTheirTexts) {
    // Bounds are given as x, y, width, height but come out by key, so {0, 25, 1280, 775} begins
    // with height 775.0. Whole numbers keep a ".0", 1e16 turns to exponent form, minus zero keeps
    // its sign, and NaN and infinity both become null.
    const struct {
        const char* name;
        orvane::FrontWindowInfo window;
        // The exact bytes of the object, without a line feed; the run adds that when it prints.
        std::string line;
    } cases[] = {
        {"typical", info("notes.txt", {0, 25, 1280, 775}),
         R"({"appName":"Editor","position":{"height":775.0,"width":1280.0,"x":0.0,"y":25.0},)"
         R"("processId":731,"title":"notes.txt","windowId":"4217"})"},
        {"escapes and a display to the left",
         {"Q3 \"plan\" \\ rev\t\x01\xC3\xA9", "Editor", "90", 731, {-1440, 25.5, 800, 600}},
         R"({"appName":"Editor","position":{"height":600.0,"width":800.0,"x":-1440.0,"y":25.5},)"
         "\"processId\":731,\"title\":\"Q3 \\\"plan\\\" \\\\ rev\\t\\u0001\xC3\xA9\",\"windowId\":\"90\"}"},
        {"empty title, NaN width, negative zero, largest pid",
         info("", {-0.0, 1e16, NAN, -std::numeric_limits<double>::infinity()},
              std::numeric_limits<std::uint64_t>::max()),
         R"({"appName":"Editor","position":{"height":null,"width":null,"x":-0.0,"y":1e16},)"
         R"("processId":18446744073709551615,"title":"","windowId":"4217"})"},
        {"non-ASCII, solidus, DEL and 0x1F",
         info("\xE6\x97\xA5\xF0\x9F\x98\x80\xE2\x80\xA8/\x7F\x1F", {0, 0, 50, 50}, 0),
         "{\"appName\":\"Editor\",\"position\":{\"height\":50.0,\"width\":50.0,\"x\":0.0,\"y\":0.0},"
         "\"processId\":0,\"title\":\"\xE6\x97\xA5\xF0\x9F\x98\x80\xE2\x80\xA8/\x7F\\u001f\","
         "\"windowId\":\"4217\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orvane::render_window_report(c.window), c.line);
    }
}

TEST_F(Report, SuccessWritesOneLineToStdoutOnly) {
    script_one_window(i32(731));
    testing_support::CapturedOutput captured;
    EXPECT_EQ(runtime::run_program_body(orvane::run_orvane), 0);
    EXPECT_EQ(captured.out(),
              R"({"appName":"Editor","position":{"height":775.0,"width":1280.0,"x":0.0,"y":25.0},)"
              R"("processId":731,"title":"notes.txt","windowId":"4217"})" "\n");
    EXPECT_EQ(captured.err(), "");
}

TEST_F(Report, FailureWritesTheFailureObjectToStderrAndGivesOne) {
    // The pid has the right value but is a Float64, whose CFNumber type is 6. It is not accepted
    // as a match, and that number shows up in the diagnostic ahead of the failure object.
    script_one_window(f64(731));
    testing_support::CapturedOutput captured;
    EXPECT_EQ(runtime::run_program_body(orvane::run_orvane), 1);
    EXPECT_EQ(captured.out(), "");
    EXPECT_EQ(captured.err(), "Unsupported Number of typeId: 6\n{\"error\":null}\n");
}

TEST_F(Report, StdoutThatCannotBeWrittenIsFatal) {
    script_one_window(i32(731));
    testing_support::TempDir dir;
    const int report = open(dir.file("err").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Opening /dev/full succeeds and each write to it fails with ENOSPC, error 28, so the failure
    // comes at the print and not earlier.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    runtime::redirect_streams_for_testing(full, report);
    const int status = runtime::run_program_body(orvane::run_orvane);
    // The streams go back before the two descriptors are closed, so that later output cannot land
    // on a closed or reused number.
    runtime::redirect_streams_for_testing(STDOUT_FILENO, STDERR_FILENO);
    close(full);
    close(report);
    EXPECT_EQ(status, 101);
    // Only the end is compared, which leaves the source location in front of the message free to
    // change.
    EXPECT_TRUE(testing_support::read_file(dir.file("err"))
                    .ends_with("\nfailed printing to stdout: No space left on device (os error 28)\n"));
}

// The class slot is process-wide, so this runs in a fresh process of its own.
TEST(ReportWithoutWorkspace, MissingNSWorkspaceIsFatal) {
    // In this style gtest starts the test binary again for the death statement, so the missing
    // class is set there and the other tests keep theirs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            substitute::set_workspace_class_missing(true);
            _exit(runtime::run_program_body(orvane::run_orvane));
        },
        testing::ExitedWithCode(101),
        "^\nthread 'main' panicked at orvane/mac/platform_api.cpp:[0-9]+:\n"
        "Class with name NSWorkspace could not be found\n$");
}

}  // namespace
}  // namespace orvane_tests
