// orvane against a real X server, window manager and clients: its line, byte for byte, against
// what the server says about the active window.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apple/substitute/control.h"
#include "orvane/common/platform_api.h"
#include "text/utf8.h"
#include "tests/desktop/desktop.h"
#include "tests/support/subprocess.h"

namespace desktop_tests {
namespace {

// Turns raw bytes into two lowercase digits each, high half first, so 0xE9 becomes "e9". Bytes
// that could not travel as a command argument, a NUL above all, reach desktop_client this way;
// unhex below undoes it.
std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 is negative, and shifting it directly would
        // index before kDigits.
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

// The line writes its geometry as floating-point numbers, so the expected text needs the ".0": 400
// gives "400.0" and -150 gives "-150.0".
std::string whole(long value) { return std::to_string(value) + ".0"; }

// The success line for a window, from what the X server says of it. Titles and application
// names are given as they must appear inside the JSON string.
std::string expected_line(Desktop& desktop, xcb_window_t window, const std::string& app_json,
                          long pid, const std::string& title_json) {
    // The frame is asked of the server at the moment of the call, so call this only once the
    // window has been shown and has settled.
    const Frame f = desktop.frame_of(window);
    // The keys stand in alphabetical order, inside position as well, because the comparison is of
    // bytes and not of parsed JSON. processId is a bare number while windowId is a quoted string.
    // Nothing is escaped here: the caller passes app_json and title_json with their escapes
    // already in them.
    return "{\"appName\":\"" + app_json + "\",\"position\":{\"height\":" + whole(f.height) +
           ",\"width\":" + whole(f.width) + ",\"x\":" + whole(f.x) + ",\"y\":" + whole(f.y) +
           "},\"processId\":" + std::to_string(pid) + ",\"title\":\"" + title_json +
           "\",\"windowId\":\"" + std::to_string(window) + "\"}\n";
}

// Belongs to standard error, together with exit code 1 and an empty standard output;
// expect_failure checks the three together.
const std::string kFailure = "{\"error\":null}\n";

// Gives each test a desktop of its own, so no window or root property carries over from one test
// to the next. Tests open clients, make one active, then hold the program's output to
// expected_line or kFailure.
class DesktopTest : public testing::Test {
protected:
    // The desktop is built here and not in a constructor, because a call to window_manager() from
    // the base constructor would not reach a derived fixture's override. A skip here also keeps
    // the test body from running, so tests may use desktop_ without checking that it is filled.
    void SetUp() override {
        const std::string missing = Desktop::missing_program();
        if (!missing.empty()) GTEST_SKIP() << missing << " is not installed (scripts/setup.sh)";
        desktop_.emplace(window_manager());
    }
    // Derived fixtures override this to choose what runs on the desktop; SetUp reads it once,
    // before the test body.
    virtual Desktop::WindowManager window_manager() const { return Desktop::WindowManager::Openbox; }

    // Runs the built program against this test's server only, by naming its display in the
    // environment.
    testing_support::ProgramResult orvane() {
        testing_support::ProgramRun run;
        run.argv = {ORVANE_PROGRAM};
        // As the Objective-C runtime does, the substitute then reports on standard error each
        // object autoreleased with no pool in place.
        run.env = {"DISPLAY=" + desktop_->display(), "OBJC_DEBUG_MISSING_POOLS=YES"};
        return testing_support::run_built_program(run);
    }

    // Builds the options for one window. The title goes in hex so that it may hold any bytes. The
    // instance name is the fixed word "instance" and `app` is the class part, which is the one
    // expected as appName. Geometry is the size followed by x and y. The result can be joined to
    // another window's options with --and.
    static std::vector<std::string> window_options(const std::string& title, const std::string& app,
                                                   std::vector<std::string> geometry = {"400", "300", "100", "100"}) {
        std::vector<std::string> options = {"--net-name", hex(title), "--class", "instance", app, "--geometry"};
        options.insert(options.end(), geometry.begin(), geometry.end());
        return options;
    }
    Client window(const std::string& title, const std::string& app,
                  std::vector<std::string> geometry = {"400", "300", "100", "100"}) {
        return desktop_->open_window(window_options(title, app, std::move(geometry)));
    }

    // Standard error must be empty too, so a report of an object autoreleased without a pool fails
    // the test even when the line itself is right.
    void expect_line(const std::string& line) {
        const auto result = orvane();
        EXPECT_EQ(result.out, line);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_code(), 0);
    }

    // The mirror of expect_line: nothing may reach standard output, so a reader of that stream
    // cannot take a failure for a result.
    void expect_failure() {
        const auto result = orvane();
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kFailure);
        EXPECT_EQ(result.exit_code(), 1);
    }

    std::optional<Desktop> desktop_;
};

TEST_F(DesktopTest, TitlesReachTheLineByteForByte) {
    // Each case pairs the options that set a title with the JSON text expected for it. In the
    // invalid UTF-8 case 0xFF can start no sequence and 0xC3 is followed by a space instead of a
    // continuation byte, so each becomes one U+FFFD (EF BF BD) and the space survives. In the
    // Latin-1 case 0xE9 becomes C3 A9. Byte 0x7F is expected as it is, since JSON requires escapes
    // only below 0x20, and for the quote and backslash.
    const struct {
        const char* name;
        // Empty for the window that sets no title; the line must then hold an empty string and not
        // fail.
        std::vector<std::string> title_options;
        std::string title_json;
    } cases[] = {
        {"quotes, backslash, control bytes, emoji",
         {"--net-name", hex("say \"hi\" \\ \t\x01\x1f \xF0\x9F\x98\x80 /\x7F")},
         "say \\\"hi\\\" \\\\ \\t\\u0001\\u001f \xF0\x9F\x98\x80 /\x7F"},
        {"invalid UTF-8", {"--net-name", hex("bad \xFF\xC3 end")}, "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
        {"Latin-1 WM_NAME only", {"--wm-name-latin1", hex("Caf\xE9 cr\xE8me")}, "Caf\xC3\xA9 cr\xC3\xA8me"},
        {"no title at all", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.title_options;
        for (const char* option : {"--class", "instance", "Editor"}) options.push_back(option);
        // Windows of earlier cases are not closed, so each later case also shows that the newly
        // activated window is the one chosen.
        const Client client = desktop_->open_window(options);
        desktop_->activate(client.window);
        expect_line(expected_line(*desktop_, client.window, "Editor", client.process, c.title_json));
    }
}

TEST_F(DesktopTest, SmallTopWindowOfTheActiveProcessIsPassedOver) {
    // The document ends near 450 by 350 and the palette starts at 600 by 600, so the two do not
    // overlap and covering plays no part in the result.
    std::vector<std::string> options = window_options("document", "Editor", {"400", "300", "50", "50"});
    options.push_back("--and");
    for (const std::string& option : window_options("palette", "Editor", {"10", "10", "600", "600"})) options.push_back(option);
    const std::vector<Client> windows = desktop_->open_windows(options);
    const Client& large = windows[0];
    // The small window is the one made active. That makes its process the active one, and the
    // answer must then be the process's other window, with that window's own id and frame.
    desktop_->activate(windows[1].window);
    expect_line(expected_line(*desktop_, large.window, "Editor", large.process, "document"));
}

TEST_F(DesktopTest, OnlyTheActiveProcessesWindowsCount) {
    // The second window is opened later, is larger and covers most of the first one's area.
    // Activating the first must still give the first, so neither size nor the order of opening may
    // decide between processes.
    const Client first = window("first", "First", {"300", "200", "40", "40"});
    const Client second = window("second", "Second", {"900", "700", "60", "60"});
    desktop_->activate(first.window);
    expect_line(expected_line(*desktop_, first.window, "First", first.process, "first"));
    desktop_->activate(second.window);
    expect_line(expected_line(*desktop_, second.window, "Second", second.process, "second"));
}

// A client's _NET_WM_PID is only its claim, and any client can claim what it likes: the owner
// is the process behind the window's connection, as the server knows it.
TEST_F(DesktopTest, OwnerIsTheProcessTheServerKnowsWhateverTheClientClaims) {
    // Stays open through all the cases, so that its pid in the last one belongs to a live process
    // with a visible window.
    const Client other = window("other", "Other", {"300", "200", "500", "40"});
    const struct {
        const char* name;
        // Kept as text because 4294967295, the largest 32-bit value, does not fit a signed pid_t.
        std::string claimed;
    } cases[] = {
        {"the host's init", "1"},
        {"no process", "0"},
        {"beyond 2^31 - 1", "4294967295"},
        {"another live process, whose window is on screen too", std::to_string(other.process)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = window_options("claims", "Editor", {"300", "200", "40", "40"});
        options.insert(options.end(), {"--pid", c.claimed});
        const Client client = desktop_->open_window(options);
        desktop_->activate(client.window);
        // The expected pid is that of the process the test started, whatever went into --pid.
        expect_line(expected_line(*desktop_, client.window, "Editor", client.process, "claims"));
    }
}

// Apps in a sandbox (Flatpak, bubblewrap and firejail start them in a pid namespace) each claim
// the pid they have inside it, 1: the active one is found, even with another kept above it,
// and it is the process the host knows.
TEST_F(DesktopTest, SandboxedAppsAreTheProcessesTheHostKnows) {
    const std::vector<std::string> launcher = Desktop::pid_namespace_launcher();
    if (access(launcher[0].c_str(), X_OK) != 0) GTEST_SKIP() << "no unshare";
    // With a launcher, the Client's process is the launcher's and not the app's, so the pid for
    // the line has to come from launched_by.
    const Client a = desktop_->open_windows(window_options("app A", "AppA", {"400", "300", "40", "40"}), launcher).front();
    const Client b = desktop_->open_windows(window_options("app B", "AppB", {"400", "300", "80", "80"}), launcher).front();
    const pid_t a_process = Desktop::launched_by(a.process);
    // Guards the expectations below: a pid of 1 would be the number inside the namespace, and 0 or
    // less would be no process at all.
    ASSERT_GT(a_process, 1);
    desktop_->activate(a.window);
    expect_line(expected_line(*desktop_, a.window, "AppA", a_process, "app A"));
    // Puts the other app in front without making it active. Both apps claim the same pid, so a
    // program that went by the claim could take B's window for A's.
    ASSERT_TRUE(desktop_->raise(b.window, a.window));
    if (desktop_->active_window() != a.window) {  // a window manager that focuses what it raises
        desktop_->activate(a.window);
        // Activating A may have brought it to the front again, so B has to be raised a second
        // time.
        ASSERT_TRUE(desktop_->raise(b.window, a.window));
    }
    // The state the last check depends on: B stands in front while A is still active. Without it a
    // right line would prove nothing about the choice between them.
    ASSERT_EQ(desktop_->active_window(), a.window);
    expect_line(expected_line(*desktop_, a.window, "AppA", a_process, "app A"));
}

TEST_F(DesktopTest, WindowPartlyOffTheLeftEdgeKeepsItsNegativeX) {
    const Client client = window("left", "Editor", {"500", "300", "-150", "80"});
    desktop_->activate(client.window);
    // A window manager may move a window fully onto the screen. This confirms that it did not, so
    // that the line really carries a negative number.
    ASSERT_LT(desktop_->frame_of(client.window).x, 0);
    expect_line(expected_line(*desktop_, client.window, "Editor", client.process, "left"));
}

TEST_F(DesktopTest, MinimizedWindowIsNeverReported) {
    const Client shown = window("shown", "Shown", {"300", "200", "40", "40"});
    const Client hidden = window("hidden", "Hidden", {"300", "200", "400", "40"});
    desktop_->activate(hidden.window);
    desktop_->minimize(hidden.window);
    // The window manager may pass the focus on, a moment later; whatever it then holds active
    // decides the line, taken while that stays the same.
    Desktop::wait_until_within(2000, [&] { return desktop_->active_window() != hidden.window; });
    // The active window is read before and after the program runs, and a run during which it
    // changed is thrown away, because its output could match either state. Five such runs in a row
    // fail the test.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const xcb_window_t active = desktop_->active_window();
        const auto result = orvane();
        if (desktop_->active_window() != active) continue;
        // Focus has passed to the visible window, so its line is due. In the other branch there is
        // no active window, or the minimized one is still named as active and its process has
        // nothing visible to report; both must give the failure line.
        if (active == shown.window) {
            EXPECT_EQ(result.out, expected_line(*desktop_, shown.window, "Shown", shown.process, "shown"));
            EXPECT_EQ(result.exit_code(), 0);
        } else {
            EXPECT_EQ(result.err, kFailure);
            EXPECT_EQ(result.exit_code(), 1);
        }
        // Holds in either branch, whichever window was active.
        EXPECT_EQ(result.out.find("hidden"), std::string::npos);
        return;
    }
    FAIL() << "the active window kept changing";
}

// The window manager is running but no client has been opened yet.
TEST_F(DesktopTest, FreshDesktopHasNoActiveWindow) { expect_failure(); }

TEST_F(DesktopTest, StdoutThatCannotBeWrittenIsFatal) {
    const Client client = window("w", "Editor");
    desktop_->activate(client.window);
    testing_support::TempDir dir;
    const struct {
        const char* name;
        // The reading end of the pipe is closed, so the write fails with EPIPE, which is error 32
        // on Linux.
        bool close_reader;
        bool no_file_size_left;  // ulimit -f 0 on a regular file: EFBIG, not death by SIGXFSZ
        // Only the end of standard error is compared, so text before the message is allowed.
        const char* ending;
    } cases[] = {
        {"reader gone", true, false, "\nfailed printing to stdout: Broken pipe (os error 32)\n"},
        {"file size limit", false, true, "\nfailed printing to stdout: File too large (os error 27)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ProgramRun run;
        run.argv = {ORVANE_PROGRAM};
        if (c.no_file_size_left) {
            // The shell sets the limit, then exec replaces it with the program, which keeps the
            // limit and whose exit status is the one seen. The argument after the script becomes
            // "$0", so the path needs no quoting inside the script.
            run.argv = {"/bin/sh", "-c", "ulimit -f 0 && exec \"$0\"", ORVANE_PROGRAM};
            // The file size limit applies to regular files and not to pipes, so the output has to
            // go to a file for the write to fail.
            run.stdout_path = dir.file("out");
        }
        run.env = {"DISPLAY=" + desktop_->display()};
        run.close_stdout_reader = c.close_reader;
        const auto result = testing_support::run_built_program(run);
        // An exit code, and not a signal, shows that the program saw the failed write itself and
        // was not killed by SIGPIPE or SIGXFSZ.
        EXPECT_EQ(result.exit_code(), 101) << "signal " << result.signal();
        EXPECT_TRUE(result.err.ends_with(c.ending)) << result.err;
    }
}

TEST_F(DesktopTest, MemcheckFindsNothingOnTheSuccessPath) {
    if (!testing_support::memcheck_available()) GTEST_SKIP() << "no valgrind, or a sanitizer build";
    const Client client = window("checked", "Editor");
    desktop_->activate(client.window);
    testing_support::ProgramRun run;
    run.argv = {ORVANE_PROGRAM};
    run.env = {"DISPLAY=" + desktop_->display()};
    const auto checked = testing_support::run_under_memcheck(run);
    EXPECT_TRUE(checked.clean) << checked.report;
    // The output is checked as well, since a run that ended early in the failure line could also
    // have a clean report and would say nothing of the success path.
    EXPECT_EQ(checked.program.out, expected_line(*desktop_, client.window, "Editor", client.process, "checked"));
}

TEST_F(DesktopTest, ActiveWindowClosedLastLeavesNoFrontmostApplication) {
    Client client = window("going", "Editor");
    desktop_->activate(client.window);
    // Returns only once the window is gone, so the program cannot catch it half closed. It was the
    // only client, so no other window can take the focus.
    desktop_->close(client);
    expect_failure();
}

// Without a window manager the test itself writes the lists a window manager would keep.
class BareDesktopTest : public DesktopTest {
protected:
    // With no window manager, _NET_ACTIVE_WINDOW and the client lists hold just what a test writes
    // to the root window. Tests can therefore set up states a real window manager would not leave
    // standing.
    Desktop::WindowManager window_manager() const override { return Desktop::WindowManager::None; }
};

TEST_F(BareDesktopTest, WithoutWindowManagerThereIsNoActiveWindow) {
    // The window is visible, but nothing has written _NET_ACTIVE_WINDOW, and being visible must
    // not be enough to be chosen.
    window("unmanaged", "Editor");
    expect_failure();
}

// Windows listed but gone (X reuses nothing here: these ids were never made) lack every
// property; the lookup goes on without a word of X error text.
TEST_F(BareDesktopTest, VanishedWindowsLackTheirProperties) {
    const Client client = window("still here", "Editor", {"300", "200", "20", "30"});
    const xcb_window_t gone_front = 0x1FFFFF0, gone_back = 0x1FFFFF1;
    // The stacking list runs from bottom to top, so the last entry is the front. The real window
    // has a vanished one on each side of it, and a lookup that stopped at the first bad id would
    // not find it.
    desktop_->set_root_windows("_NET_CLIENT_LIST_STACKING", {gone_back, client.window, gone_front});
    desktop_->set_root_windows("_NET_CLIENT_LIST", {client.window, gone_back, gone_front});
    desktop_->set_root_windows("_NET_ACTIVE_WINDOW", {client.window});
    expect_line(expected_line(*desktop_, client.window, "Editor", client.process, "still here"));

    // Now the active window itself is a vanished one. It has no owner to look for, so the failure
    // line is due even though a real window is still listed.
    desktop_->set_root_windows("_NET_ACTIVE_WINDOW", {gone_front});
    expect_failure();
}

// The root window listed on top of the stacking list, owned by the active process: never a
// window of the report.
TEST_F(BareDesktopTest, RootWindowInTheStackingListIsNeverReported) {
    const Client client = window("the window", "Editor", {"300", "200", "20", "30"});
    // Gives the root the client's pid, so that its owner, as far as this property tells, is the
    // active process and cannot be the reason for leaving it out.
    desktop_->set_root_cardinal("_NET_WM_PID", static_cast<std::uint32_t>(client.process));
    desktop_->set_root_windows("_NET_CLIENT_LIST_STACKING", {client.window, desktop_->root()});
    desktop_->set_root_windows("_NET_CLIENT_LIST", {client.window});
    desktop_->set_root_windows("_NET_ACTIVE_WINDOW", {client.window});
    expect_line(expected_line(*desktop_, client.window, "Editor", client.process, "the window"));
}

// The stacking hint is not the order: a window the server has in front is found even at the
// back of a hint 20,000 windows long, and gone windows the hint names cost nothing.
TEST_F(BareDesktopTest, StackingHintIsNotTheOrder) {
    const Client client = window("the window", "Editor", {"300", "200", "20", "30"});
    std::vector<xcb_window_t> stacking = {client.window};  // at the back
    // The same id 20,000 times, all placed after the client and so in front of it by this list's
    // order, which makes 20,001 entries in all.
    stacking.insert(stacking.end(), 20000, 0x1FFFFF0);
    desktop_->set_root_windows("_NET_CLIENT_LIST_STACKING", stacking);
    desktop_->set_root_windows("_NET_CLIENT_LIST", {client.window});
    desktop_->set_root_windows("_NET_ACTIVE_WINDOW", {client.window});
    expect_line(expected_line(*desktop_, client.window, "Editor", client.process, "the window"));
}

TEST_F(BareDesktopTest, NamesAreReadInTheEncodingTheirTypeSays) {
    // COMPOUND_TEXT switches character sets by escape sequences. In the first case 0xE9 is read as
    // Latin-1 from the start, ESC - A selects the same upper half again, and ESC ( B returns to
    // ASCII for the "!". In the unknown set, which takes two bytes a character, 30 21 and "cd"
    // make two characters, hence two U+FFFD. The literal is split before "cd" because c and d
    // would otherwise be read as part of the hex escape.
    const struct {
        const char* name;
        // Four values for each property: name, type, format and bytes in hex. A second property
        // brings its own --property.
        std::vector<std::string> properties;  // desktop_client --property arguments
        std::string title;                    // the title in the line
    } cases[] = {
        {"COMPOUND_TEXT of Latin-1", {"WM_NAME", "COMPOUND_TEXT", "8", hex("caf\xE9 \x1B-A\xE0\x1B(B!")},
         "caf\xC3\xA9 \xC3\xA0!"},
        {"COMPOUND_TEXT of JIS X 0208", {"WM_NAME", "COMPOUND_TEXT", "8", hex("\x1B$(B\x30\x21")}, "\xE4\xBA\x9C"},
        {"COMPOUND_TEXT of a set nobody knows", {"WM_NAME", "COMPOUND_TEXT", "8", hex("ab\x1B$(Z\x30\x21" "cd")},
         "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        // UTF8_STRING exists on the server here, as on every real desktop.
        {"_NET_WM_NAME of the wrong type falls back to WM_NAME",
         {"_NET_WM_NAME", "STRING", "8", hex("not UTF8_STRING"), "--property", "WM_NAME", "UTF8_STRING", "8", hex("good \xE2\x9C\x93")},
         "good \xE2\x9C\x93"},
        {"_NET_WM_NAME of the wrong format falls back to WM_NAME",
         {"_NET_WM_NAME", "UTF8_STRING", "32", hex("abcd"), "--property", "WM_NAME", "STRING", "8", hex("g\xF6od")},
         "g\xC3\xB6od"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends in --property because the case's own list starts directly with the property's name.
        std::vector<std::string> options = {"--class", "instance", "Editor",
                                            "--geometry", "300", "200", "20", "30", "--property"};
        options.insert(options.end(), c.properties.begin(), c.properties.end());
        const Client client = desktop_->open_window(options);
        // Each case replaces the lists, so windows left from earlier cases are no longer named in
        // them.
        desktop_->set_root_windows("_NET_CLIENT_LIST_STACKING", {client.window});
        desktop_->set_root_windows("_NET_CLIENT_LIST", {client.window});
        desktop_->set_root_windows("_NET_ACTIVE_WINDOW", {client.window});
        expect_line(expected_line(*desktop_, client.window, "Editor", client.process, c.title));
    }
}

// Other processes' windows, however large their titles, are never read beyond their owner and
// visibility: only the chosen window's details cost a round trip.
TEST_F(DesktopTest, OtherProcessesWindowsAreReadNoFurtherThanTheirOwner) {
    const Client front = window("front", "Editor");
    // Each of these is a process of its own with a title of 60,000 bytes, so reading their names
    // would be both costly and visible in the count.
    for (int other = 0; other < 3; ++other) window(std::string(60000, 'x'), "Other");
    desktop_->activate(front.window);
    ASSERT_TRUE(Desktop::wait_until([&] { return desktop_->active_window() == front.window; }));
    // The lookup is called inside the test process, not through the built program, because the
    // substitute's counters can only be read here. It finds the server through DISPLAY, which is
    // removed again before the first assertion, so that a failed one cannot leave it set for later
    // tests.
    setenv("DISPLAY", desktop_->display().c_str(), 1);
    // Clears the counters, so that what is read below comes from this one call.
    substitute::reset();
    const auto found = orvane::get_active_window();
    unsetenv("DISPLAY");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->title, "front");
    // One window read in full is the chosen one; each further one would be a window whose details
    // were not needed.
    EXPECT_EQ(substitute::desktop_windows_read_in_full(), 1);
}

// A long list is read from the front only as far as the walk goes: windows behind the one
// chosen cost nothing, and one at the back of 1,000 is still found.
TEST_F(BareDesktopTest, LongListIsReadOnlyAsFarAsTheWalkGoes) {
    // The client makes 999 more windows beside its own and writes the root lists itself, so there
    // are 1,000 windows to walk.
    const Client client = desktop_->open_window({"--class", "instance", "Editor", "--geometry", "300",
                                                 "200", "20", "30", "--extra-windows", "999", "--set-root-lists"});
    const struct {
        const char* name;
        bool window_in_front;
    } cases[] = {{"in front of 999 windows", true}, {"behind 999 windows", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the cases matters: the window starts in front, and once lowered nothing
        // raises it again.
        if (!c.window_in_front) desktop_->lower(client.window);
        setenv("DISPLAY", desktop_->display().c_str(), 1);
        substitute::reset();
        const auto found = orvane::get_active_window();
        unsetenv("DISPLAY");
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->window_id, std::to_string(client.window));
        if (c.window_in_front) {
            // Fewer than 100 of the 1,000. The bound leaves room for reading somewhat ahead, but
            // not for walking the whole list.
            EXPECT_LT(substitute::desktop_windows_read(), 1000 / 10);
        } else {
            // Exactly the 999 windows in front and the chosen one at the back: none may be skipped
            // and none read twice.
            EXPECT_EQ(substitute::desktop_windows_read(), 1000);
        }
    }
}

// Names are read up to a bound far above any real title: 10 MiB still comes out whole.
TEST_F(DesktopTest, TenMiBFrontTitleComesOutWhole) {
    // 10,485,760 bytes. Only the size is passed and the client makes the title itself, since Linux
    // does not accept a single argument anywhere near that long.
    const std::string size = std::to_string(10 << 20);
    const Client client = desktop_->open_window({"--managed", "--net-name-size", size,
                                                 "--class", "instance", "Editor"});
    desktop_->activate(client.window);
    ASSERT_TRUE(Desktop::wait_until([&] { return desktop_->active_window() == client.window; }));
    expect_line(expected_line(*desktop_, client.window, "Editor", client.process, std::string(10 << 20, 'x')));
}

// A server that accepts the connection and never says a word.
TEST(UnansweringServer, GivesTheFailureLineWithinTheDeadline) {
    // The test listens but does not accept. The kernel completes the connection from the backlog,
    // so the program connects, sends its greeting and waits for a reply that does not come.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    int display = -1;
    // Display N is TCP port 6000 + N, so this tries ports 6100 to 6199 and stops at the first free
    // one. A failed bind leaves the socket unbound, so the same one can be tried again.
    for (int candidate = 100; candidate < 200 && display < 0; ++candidate) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + candidate));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) display = candidate;
    }
    ASSERT_GE(display, 0) << "no free port";
    ASSERT_EQ(listen(listener, 8), 0);
    testing_support::ProgramRun run;
    run.argv = {ORVANE_PROGRAM};
    // A host address before the colon makes the client use TCP, where the listener is, and not a
    // local socket.
    run.env = {"DISPLAY=127.0.0.1:" + std::to_string(display)};
    // Ends a program that hangs, so that a missing deadline shows as a signal in the exit code
    // check and does not block the test run.
    run.while_running = testing_support::kill_after(10);
    const auto result = testing_support::run_built_program(run);
    close(listener);
    EXPECT_EQ(result.exit_code(), 1) << "signal " << result.signal();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kFailure);
}

TEST_F(DesktopTest, StoppedServerGivesTheFailureLineAndOneContinuedInTimeTheWindow) {
    const Client client = window("front", "Editor");
    desktop_->activate(client.window);
    ASSERT_TRUE(Desktop::wait_until([&] { return desktop_->active_window() == client.window; }));
    testing_support::ProgramRun run;
    run.argv = {ORVANE_PROGRAM};
    run.env = {"DISPLAY=" + desktop_->display()};

    // A stopped process still has its listening socket, so connections succeed but nothing is
    // answered.
    kill(desktop_->server(), SIGSTOP);
    run.while_running = testing_support::kill_after(10);
    const auto stopped = testing_support::run_built_program(run);
    // Must come before anything else that asks the server, expected_line and the end of the
    // desktop included, or the test itself would wait on a stopped server.
    kill(desktop_->server(), SIGCONT);
    EXPECT_EQ(stopped.exit_code(), 1) << "signal " << stopped.signal();
    EXPECT_EQ(stopped.err, kFailure);

    kill(desktop_->server(), SIGSTOP);
    // Replaces the hook that kills the program: it continues the server after 0.2 seconds, while
    // the program is waiting for its reply.
    run.while_running = [&](pid_t) {
        usleep(200000);  // well within the deadline
        kill(desktop_->server(), SIGCONT);
    };
    const auto continued = testing_support::run_built_program(run);
    // Makes sure the server runs before expected_line asks it, even if the hook did not get that
    // far. Continuing a process that already runs changes nothing.
    kill(desktop_->server(), SIGCONT);
    EXPECT_EQ(continued.exit_code(), 0);
    EXPECT_EQ(continued.out, expected_line(*desktop_, client.window, "Editor", client.process, "front"));
}

// What orvane concludes from the properties it goes by, held to what python-xlib (another hand's
// X11 client) reads of them: lists with the member that matters in every place and at the
// length bound, of the right and the wrong type and format; WM_CLASS and the names of every
// shape. Each case is a window of its own process in front of a plain one of the same process:
// the plain one is the answer where the case's window is hidden or the desktop.
class PropertyReads : public BareDesktopTest {
protected:
    // Writes each atom as four bytes, lowest first, the form the --property option gets for format
    // 32: atom 0x145 becomes "45010000".
    static std::string words(const std::vector<xcb_atom_t>& atoms) {
        std::string bytes;
        for (const xcb_atom_t atom : atoms) {
            for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((atom >> shift) & 0xFF);
        }
        return hex(bytes);
    }
    // n atoms of `filler`, `wanted` at `at` (none when at >= n).
    std::vector<xcb_atom_t> list(std::size_t n, const char* filler, const char* wanted, std::size_t at) {
        std::vector<xcb_atom_t> atoms(n, desktop_->atom_named(filler));
        // With `at` equal to n the list holds filler alone, which gives the cases where the wanted
        // atom is absent.
        if (at < n) atoms[at] = desktop_->atom_named(wanted);
        return atoms;
    }
};

// The reverse of hex. A last odd digit is dropped, and text that is not hex makes std::stoi throw,
// which fails the test.
std::string unhex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string latin1_to_utf8(const std::string& latin1) {
    std::string utf8;
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            // Latin-1 bytes are the code points themselves and end at 0xFF, so two bytes are
            // enough: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

// The rules orvane goes by, applied to python-xlib's reading of the properties.
bool atom_list_of(const nlohmann::json& property) {
    // A property the window lacks is not a JSON object and so counts as no list. Type and format
    // must both match, which is why a hidden state stored as CARDINAL or in format 16 has no
    // effect.
    return property.is_object() && property["type"] == "ATOM" && property["format"] == 32;
}
// True where the case's front window must not be the answer and the plain window behind it must
// be.
bool passed_over(const nlohmann::json& read) {
    const nlohmann::json& state = read["_NET_WM_STATE"];
    if (atom_list_of(state)) {
        const auto& atoms = state["value"];
        // The first 64 members: a bound far above any real list.
        for (std::size_t i = 0; i < atoms.size() && i < 64; ++i) {
            if (atoms[i] == "_NET_WM_STATE_HIDDEN") return true;
        }
    }
    const nlohmann::json& types = read["_NET_WM_WINDOW_TYPE"];
    // Only the first type decides. In a list of three, the desktop type at index 0 rules the
    // window out, and at index 1 or 2 it does not.
    return atom_list_of(types) && !types["value"].empty() && types["value"][0] == "_NET_WM_WINDOW_TYPE_DESKTOP";
}
// Gives the text as bytes, with only STRING converted from Latin-1; other types pass unchanged and
// in_line then repairs what is not valid UTF-8. A missing property or a format other than 8 gives
// no text, which callers keep apart from an empty one.
std::optional<std::string> text_of(const nlohmann::json& property) {
    if (!property.is_object() || property["format"] != 8) return std::nullopt;
    const std::string bytes = unhex(property["value"].get<std::string>());
    return property["type"] == "STRING" ? latin1_to_utf8(bytes) : bytes;
}
// What the line holds: the text made valid UTF-8, and none as empty.
std::string in_line(const std::optional<std::string>& text) { return text::utf8_lossy(text.value_or("")); }
// Takes the part between the first and the second NUL. A missing second NUL is accepted, so
// "inst\0Class" still gives "Class", while "inst" with no NUL at all has no class and gives an
// empty name.
std::string class_of(const nlohmann::json& read) {
    const std::optional<std::string> text = text_of(read["WM_CLASS"]);
    if (!text || text->find('\0') == std::string::npos) return in_line(std::nullopt);
    const std::string rest = text->substr(text->find('\0') + 1);
    return in_line(rest.substr(0, rest.find('\0')));
}
// A _NET_WM_NAME of the right type and format wins even when it is empty, with no fall back to
// WM_NAME. Otherwise WM_NAME counts if it is STRING or UTF8_STRING, and any other type gives an
// empty title.
std::string name_of(const nlohmann::json& read) {
    const nlohmann::json& net = read["_NET_WM_NAME"];
    if (net.is_object() && net["type"] == "UTF8_STRING" && net["format"] == 8) return in_line(text_of(net));
    const nlohmann::json& name = read["WM_NAME"];
    if (name.is_object() && (name["type"] == "STRING" || name["type"] == "UTF8_STRING")) return in_line(text_of(name));
    return in_line(std::nullopt);
}

TEST_F(PropertyReads, AgreeWithAnotherReader) {
    testing_support::ProgramRun probe;
    probe.argv = {"/usr/bin/python3", "-c", "import Xlib"};
    // The interpreter is looked for first, so the probe runs only where there is one to start.
    if (access("/usr/bin/python3", X_OK) != 0 || testing_support::run_built_program(probe).exit_code() != 0) {
        GTEST_SKIP() << "python3-xlib is not installed (scripts/setup.sh)";
    }
    struct Case {
        std::string name;
        std::vector<std::string> properties;  // desktop_client --property arguments, each four
    };
    std::vector<Case> cases;
    const auto property = [](const char* name, const char* type, const char* format, const std::string& hex_bytes) {
        return std::vector<std::string>{name, type, format, hex_bytes};
    };
    // 64 and 65 stand on either side of the bound on the list. The wanted atom goes first, in the
    // middle, last and nowhere: for 65 that is at 0, 32, 64 and absent. For a list of one the
    // first three fall together and simply repeat.
    for (const std::size_t n : {1u, 3u, 64u, 65u}) {
        for (const std::size_t at : {std::size_t{0}, n / 2, n - 1, n}) {
            const std::string where = at < n ? " at " + std::to_string(at) : " absent";
            cases.push_back({"state of " + std::to_string(n) + ", hidden" + where,
                             property("_NET_WM_STATE", "ATOM", "32",
                                      words(list(n, "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_HIDDEN", at)))});
            cases.push_back({"type of " + std::to_string(n) + ", desktop" + where,
                             property("_NET_WM_WINDOW_TYPE", "ATOM", "32",
                                      words(list(n, "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DESKTOP", at)))});
        }
    }
    // The right atom in the wrong wrapping: both cases below must leave the front window visible.
    const std::string hidden = words({desktop_->atom_named("_NET_WM_STATE_HIDDEN")});
    cases.push_back({"state hidden, as CARDINAL", property("_NET_WM_STATE", "CARDINAL", "32", hidden)});
    cases.push_back({"state hidden, of format 16", property("_NET_WM_STATE", "ATOM", "16", hidden)});
    // The lengths are given because a string made from a plain literal would stop at its first
    // NUL. They count the NULs inside: "inst", NUL, "Class", NUL is 11.
    const std::vector<std::pair<std::string, std::string>> classes = {
        {"STRING", std::string("inst\0Class\0", 11)}, {"STRING", std::string("inst\0Class", 10)},
        {"STRING", "inst"}, {"STRING", std::string("\0Class\0", 7)}, {"STRING", std::string("inst\0\0", 6)},
        {"STRING", std::string("inst\0Caf\xE9\0", 10)}, {"UTF8_STRING", std::string("inst\0Caf\xC3\xA9\0", 11)},
        {"STRING", ""}};
    for (const auto& [type, bytes] : classes) {
        cases.push_back({"WM_CLASS " + type + " of " + std::to_string(bytes.size()) + " bytes",
                         property("WM_CLASS", type.c_str(), "8", hex(bytes))});
    }
    // Ten bytes, an even number, since format 16 stores whole pairs of bytes.
    cases.push_back({"WM_CLASS of format 16", property("WM_CLASS", "STRING", "16", hex(std::string("in\0Class\0\0", 10)))});
    // X pads property data to four bytes, so the lengths 0, 1, 3, 4, 5 and 6 fall below, on and
    // above that step, where padding could leak into a title or cut it short.
    for (const std::string name : {"", "a", "abc", "abcd", "abcde", "caf\xC3\xA9!"}) {
        cases.push_back({"_NET_WM_NAME of " + std::to_string(name.size()) + " bytes",
                         property("_NET_WM_NAME", "UTF8_STRING", "8", hex(name))});
    }
    for (const char* type : {"STRING", "UTF8_STRING", "ATOM", "CARDINAL"}) {
        // _NET_WM_NAME has the wrong type in each of these, so WM_NAME and its type decide the
        // title.
        std::vector<std::string> both = property("_NET_WM_NAME", "STRING", "8", hex("not UTF8_STRING"));
        // The literal is split after the escape because the b of "back" is a hex digit and would
        // be taken into it. As STRING the byte 0xE9 is a letter; as UTF8_STRING it is invalid and
        // is replaced.
        const auto fallback = property("WM_NAME", type, "8", hex("fall\xE9" "back"));
        both.insert(both.end(), fallback.begin(), fallback.end());
        cases.push_back({std::string("_NET_WM_NAME of STRING, WM_NAME of ") + type, both});
    }
    cases.push_back({"_NET_WM_NAME of format 16", property("_NET_WM_NAME", "UTF8_STRING", "16", hex("abcd"))});

    // Every case's pair of windows, the case's in front; the later cases in front of the earlier.
    std::vector<std::pair<Client, Client>> windows;
    std::vector<xcb_window_t> all;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The back window has a name and class of its own, so a wrong choice shows up in more than
        // the id. The front one gets only a title here, and a case may overwrite that with its own
        // properties.
        std::vector<std::string> options = {"--title", "back", "--class", "back", "Back", "--geometry", "300", "200",
                                            "10", "10", "--and", "--title", "front", "--geometry", "300", "200", "20", "20"};
        // Takes the properties in groups of four, so the cases with two names yield two --property
        // options.
        for (std::size_t at = 0; at < cases[i].properties.size(); at += 4) {
            options.push_back("--property");
            options.insert(options.end(), cases[i].properties.begin() + static_cast<long>(at),
                           cases[i].properties.begin() + static_cast<long>(at + 4));
        }
        const std::vector<Client> pair = desktop_->open_windows(options);
        const Client& back = pair[0];
        const Client& front = pair[1];
        windows.emplace_back(back, front);
        all.insert(all.end(), {back.window, front.window});
    }
    // Every pair stays open and listed to the end, so one run of the reader below can cover them
    // all.
    desktop_->set_root_windows("_NET_CLIENT_LIST", all);

    testing_support::ProgramRun reader;
    reader.argv = {"/usr/bin/python3", std::string(SOURCE_FOLDER) + "/tests/desktop/read_properties.py"};
    // One id for each case, in the order of the cases; the reader's output is matched to them by
    // line.
    for (const auto& [back, front] : windows) reader.argv.push_back(std::to_string(front.window));
    reader.env = {"DISPLAY=" + desktop_->display()};
    const auto read = testing_support::run_built_program(reader);
    ASSERT_EQ(read.exit_code(), 0) << read.err;
    std::istringstream lines(read.out);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string line;
        // Line i belongs to case i. Too few lines stop the test here, before a case could be
        // compared with nothing.
        ASSERT_TRUE(std::getline(lines, line));
        const nlohmann::json theirs = nlohmann::json::parse(line);
        const auto& [back, front] = windows[i];
        // Only the active window changes between cases. Pairs made later still stand in front, so
        // the answer has to come from the active window's process.
        desktop_->set_root_windows("_NET_ACTIVE_WINDOW", {front.window});
        const auto result = orvane();
        // Stops before the parsing below, which would throw on the empty output of a failed run.
        ASSERT_EQ(result.exit_code(), 0) << result.out << result.err;
        const nlohmann::json ours = nlohmann::json::parse(result.out);
        if (passed_over(theirs)) {
            EXPECT_EQ(ours["windowId"], std::to_string(back.window)) << line;
            // The remaining checks compare with the front window's properties, which say nothing
            // of the back window reported here.
            continue;
        }
        EXPECT_EQ(ours["windowId"], std::to_string(front.window)) << line;
        // Both sides are decoded strings, so this compares the text itself and not how it is
        // escaped in the line.
        EXPECT_EQ(ours["appName"].get<std::string>(), class_of(theirs)) << line;
        EXPECT_EQ(ours["title"].get<std::string>(), name_of(theirs)) << line;
    }
}

}  // namespace
}  // namespace desktop_tests
