// orvane against X servers that lie (a scripted server of our own: tests/support/fake_x_server.h)
// and under hosts that hand down odd state. Each test is named after what it once did: crash,
// hang, grow without bound, print a false success, or break what it did not open.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apple/cf_owner.h"
#include "apple/core_graphics.h"
#include "x11/x11_display.h"
#include "orvane/mac/platform_api.h"
#include "x11/x11_wire.h"
#include "tests/support/fake_x_server.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FakeWindow;
using testing_support::FakeXServer;
using testing_support::FakeXServerScript;

const std::string kFailure = "{\"error\":null}\n";

std::string line_for(const FakeWindow& window) {
    return "{\"appName\":\"" + window.class_name + "\",\"position\":{\"height\":" + std::to_string(window.height) +
           ".0,\"width\":" + std::to_string(window.width) + ".0,\"x\":" + std::to_string(window.x) +
           ".0,\"y\":" + std::to_string(window.y) + ".0},\"processId\":" + std::to_string(*window.pid) +
           ",\"title\":\"" + window.name.value_or("") + "\",\"windowId\":\"" + std::to_string(window.id) + "\"}\n";
}

// Two windows of process 700 behind one of process 800; the active window is 700's back one.
FakeXServerScript two_processes() {
    FakeXServerScript script;
    script.windows = {{0x200001, 700, "back", "Editor"}, {0x200002, 700, "front", "Editor", 5, 6, 70, 80},
                      {0x400001, 800, "other", "Other"}};
    script.active = 0x200001;
    return script;
}

testing_support::ProgramRun orvane_on(const std::string& display) {
    testing_support::ProgramRun run;
    run.argv = {ORVANE_PROGRAM};
    run.env = {"DISPLAY=" + display, "PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    run.while_running = testing_support::kill_after(20);
    return run;
}

testing_support::ProgramResult orvane_on(const FakeXServer& server) {
    return testing_support::run_built_program(orvane_on(server.display()));
}

void expect_failure_line(const testing_support::ProgramResult& result) {
    EXPECT_EQ(result.exit_code(), 1) << "signal " << result.signal();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kFailure);
}

TEST(LyingXServer, HonestServerGivesTheFrontWindowOfTheActiveProcess) {
    const FakeXServerScript script = two_processes();
    const FakeXServer server(script);
    const auto result = orvane_on(server);
    EXPECT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(result.out, line_for(script.windows[1]));
}

// A property reply whose value length claims more than the reply carries was read past its
// end (a crash), or taken as 4 GiB to copy (an abort): the length is held to what came.
TEST(LyingXServer, PropertyThatClaimsMoreThanItCarriesIsNoCrash) {
    const struct {
        const char* name;
        std::string property;
        testing_support::RawReply lie;
        bool window_manager;
        bool window_found;  // else the failure line
    } cases[] = {
        {"a name announcing 1 MiB, carrying 5 bytes", "_NET_WM_NAME", {8, 0, 1u << 20, "hello"}, true, true},
        {"a name announcing 4 Gi items", "_NET_WM_NAME", {8, 0, 0xFFFFFFFF, "hello"}, true, true},
        // Only a desktop without a window manager goes by the list.
        {"a client list of 65,536 windows in 4 bytes", "_NET_CLIENT_LIST", {32, 33, 65536, "\x02\x00\x20\x00"}, true, true},
        {"the same, no window manager", "_NET_CLIENT_LIST", {32, 33, 65536, "\x02\x00\x20\x00"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXServerScript script = two_processes();
        script.window_manager = c.window_manager;
        const std::uint32_t window = c.property == "_NET_CLIENT_LIST" ? 0x100 : 0x200002;
        script.raw_properties[{window, c.property}] = c.lie;
        const FakeXServer server(script);
        const auto result = orvane_on(server);
        if (c.window_found) {
            FakeWindow shown = script.windows[1];
            if (c.property == "_NET_WM_NAME") shown.name.reset();
            EXPECT_EQ(result.exit_code(), 0) << "signal " << result.signal();
            EXPECT_EQ(result.out, line_for(shown));
        } else {
            expect_failure_line(result);
        }
    }
}

// DISPLAY=:60000 was refused for want of a TCP port, though only TCP needs port 6000 + N: a
// local socket's display number is any number.
TEST(LyingXServer, DisplayBeyondTheTcpPortsIsReachedOnItsSocket) {
    FakeXServerScript script = two_processes();
    script.lowest_display = 60000 + getpid() % 4000;
    const FakeXServer server(script);
    ASSERT_GT(server.number(), 65535 - 6000);
    const auto result = orvane_on(server);
    EXPECT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(result.out, line_for(script.windows[1]));
}

// A setup that claims a longer vendor than it sends, or a screen of absurd depths, was walked
// past its end (a crash): the setup is walked within its own stated length.
TEST(LyingXServer, SetupThatLiesAboutItsStructureIsNoCrash) {
    FakeXServerScript overrun = two_processes();
    overrun.vendor_overrun = 0xFFFF - 4;
    const FakeXServer vendor(overrun);
    expect_failure_line(orvane_on(vendor));

    // Screen 1 asked for: screen 0's depths are walked past.
    FakeXServerScript absurd = two_processes();
    absurd.screens = 2;
    absurd.first_screen_absurd = true;
    const FakeXServer depths(absurd);
    expect_failure_line(testing_support::run_built_program(orvane_on(depths.display(1))));
    expect_failure_line(testing_support::run_built_program(orvane_on(depths.display(7))));  // no such screen
}

// xcb_connect read XAUTHORITY=/dev/zero without end. The authority is read here, from a
// regular file only, up to a bound; and a cookie it holds for the display is the one sent.
TEST(LyingXServer, AuthorityIsReadOnlyFromASmallRegularFile) {
    testing_support::TempDir home;
    FakeXServerScript script = two_processes();
    script.required_cookie = std::string("0123456789abcdef", 16);
    const FakeXServer server(script);
    // One entry for any address and display 0: family 65535, address, number, name, data.
    const auto field = [](const std::string& bytes) {
        return std::string(1, static_cast<char>(bytes.size() >> 8)) + static_cast<char>(bytes.size() & 0xFF) + bytes;
    };
    const std::string entry = std::string("\xFF\xFF", 2) + field("") + field(std::to_string(server.number())) +
                              field("MIT-MAGIC-COOKIE-1") + field(script.required_cookie);
    testing_support::write_file(home.file("authority"), entry);
    testing_support::write_file(home.file("large"), entry + std::string(2u << 20, '\0'));
    const struct {
        const char* authority;
        bool accepted;
    } cases[] = {{"/dev/zero", false}, {"/dev/urandom", false}, {"large", false}, {"authority", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority);
        auto run = orvane_on(server.display());
        run.env.push_back(std::string("XAUTHORITY=") + (c.authority[0] == '/' ? c.authority : home.file(c.authority)));
        const auto result = testing_support::run_built_program(run);
        if (c.accepted) {
            EXPECT_EQ(result.out, line_for(script.windows[1]));
            EXPECT_EQ(server.cookie_sent(), script.required_cookie);
        } else {
            expect_failure_line(result);  // no cookie: the server refuses, at once
        }
    }
}

// The front window of the active process vanished after its owner was read, or the server
// stalled or closed at that window's details: orvane printed status 0 with empty texts and zero
// bounds. A window is complete or not there, and a stalled exchange ends in the failure line.
TEST(LyingXServer, WindowThatCannotBeReadWholeIsNeverReported) {
    FakeXServerScript vanishing = two_processes();
    vanishing.windows[1].gone_for_details = true;
    const FakeXServer vanished(vanishing);
    const auto next = orvane_on(vanished);
    EXPECT_EQ(next.exit_code(), 0);
    EXPECT_EQ(next.out, line_for(vanishing.windows[0])) << "the next window of the process";

    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed at the details" : "silent at the details");
        FakeXServerScript stalling = two_processes();
        (close ? stalling.close_at : stalling.silent_at) = "GetGeometry";
        const FakeXServer stalled(stalling);
        expect_failure_line(orvane_on(stalled));
    }
}

// A window minimised (hidden, though still mapped) or the desktop itself is never the front
// window: the walk goes on to the next window of the process, or ends in the failure line.
TEST(LyingXServer, HiddenAndDesktopWindowsAreNeverTheFrontWindow) {
    const struct {
        const char* name;
        bool hidden, desktop;
        bool back_one_too;
    } cases[] = {{"hidden", true, false, false}, {"the desktop", false, true, false}, {"both hidden", true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXServerScript script = two_processes();
        script.windows[1].hidden = c.hidden;
        script.windows[1].desktop_type = c.desktop;
        script.windows[0].hidden = c.back_one_too;
        const FakeXServer server(script);
        const auto result = orvane_on(server);
        if (c.back_one_too) {
            expect_failure_line(result);
        } else {
            EXPECT_EQ(result.out, line_for(script.windows[0]));
        }
    }
}

// A reply announced at 2 GiB grew orvane by hundreds of MB within the deadline, an event flood
// by 92 MB, and a window list sent far beyond what was asked was taken whole: what is read is
// capped to what was asked, events are dropped, and such a server ends the exchange.
TEST(LyingXServer, HugeRepliesAndEventFloodsEndTheExchangeInLittleMemory) {
    const struct {
        const char* name;
        std::optional<FakeXServerScript::HugeReply> huge;
        bool flood;
    } cases[] = {
        {"a name announced at 2 GiB", FakeXServerScript::HugeReply{0x200002, "_NET_WM_NAME", 8, 0x80000000u}, false},
        {"a client list of 30 M windows", FakeXServerScript::HugeReply{0x100, "_NET_CLIENT_LIST", 32, 30000000}, false},
        {"an event flood", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXServerScript script = two_processes();
        script.huge_reply = c.huge;
        script.flood_events = c.flood;
        const FakeXServer server(script);
        const auto result = orvane_on(server);
        expect_failure_line(result);
        EXPECT_LT(result.peak_kib, 24 * 1024) << "KiB at the peak";
    }
}

// One window more than the 16,384 asked for, the active one last: a reply beyond what was
// asked ends the exchange, however small.
TEST(LyingXServer, ReplyLongerThanAskedEndsTheExchange) {
    FakeXServerScript script = two_processes();
    std::string ids(4 * 16384, '\0');
    ids += std::string("\x01\x00\x20\x00", 4);  // 0x200001, the active window, in front
    script.raw_properties[{0x100, "_NET_CLIENT_LIST"}] = {32, 33, 16385, ids};
    const FakeXServer server(script);
    expect_failure_line(orvane_on(server));
}

// Every answer within its own bound, but more in all than a session reads (64 MiB): the
// exchange ends there instead of going on growing.
TEST(LyingXServer, AnswersBeyondTheSessionBoundEndTheExchange) {
    FakeXServerScript script;
    for (std::uint32_t i = 0; i < 5; ++i) {  // too small to be chosen, each with a 16 MiB name
        FakeWindow small{0x200010 + i, 700, std::nullopt, "Editor", 0, 0, 20, 20};
        small.long_name = 16u << 20;
        script.windows.push_back(small);
    }
    script.windows.insert(script.windows.begin(), FakeWindow{0x200001, 700, "chosen", "Editor"});
    script.active = 0x200001;
    const FakeXServer server(script);
    const auto result = orvane_on(server);
    expect_failure_line(result);
    EXPECT_LT(result.peak_kib, 80 * 1024) << "KiB at the peak";
}

// A walk to the back of a long list grows its batches, each as long as all before it, so the
// window at the back of 2,000 costs a number of round trips that grows with the logarithm of
// the length: 8 batches, where batches of 16 would take 125. The scripted server counts them.
TEST(LyingXServer, WalkToTheBackOfALongListTakesAFewRoundTrips) {
    FakeXServerScript script;
    script.windows.push_back({0x200001, 700, "chosen", "Editor"});  // at the back, active
    for (std::uint32_t i = 0; i < 2000; ++i) script.windows.push_back({0x400000 + i, 800, "in front", "Other"});
    script.active = 0x200001;
    const FakeXServer server(script);
    EXPECT_EQ(orvane_on(server).out, line_for(script.windows[0]));
    EXPECT_LE(server.round_trips(), 24) << "20 when measured; 256 with batches that never grow";
}

// The walk stops at the window it chooses: the windows behind it, beyond the first batch of
// owners, cost no request at all.
TEST(LyingXServer, WindowsBehindTheChosenOneCostNothing) {
    FakeXServerScript script;
    for (std::uint32_t i = 0; i < 100; ++i) script.windows.push_back({0x400000 + i, 800, "behind", "Other"});
    script.windows.push_back({0x200001, 700, "chosen", "Editor"});  // on top, active
    const FakeXServer server(script);
    EXPECT_EQ(orvane_on(server).out, line_for(script.windows.back()));
    int asked_about = 0;
    for (std::uint32_t i = 0; i < 100; ++i) asked_about += server.requests_on(0x400000 + i, "") > 0;
    EXPECT_LE(asked_about, 16) << "windows behind the chosen one that were asked about";
}

// With two screens and the active window set to screen 1's root, that root was reported as
// the front window: no screen's root window is ever one.
TEST(LyingXServer, NoScreensRootWindowIsEverAWindow) {
    FakeXServerScript script = two_processes();
    script.screens = 2;
    script.windows.push_back({0x200, 700, "a root", "Root"});
    script.stacking = {0x200001, 0x200002, 0x200};
    script.active = 0x200;
    const FakeXServer server(script);
    expect_failure_line(orvane_on(server));
}

// A client list longer than the bound read as none, so the active window was never found
// (xdotool finds it): the newest part of a long list is read.
// Without a window manager, where the client list says which windows count.
TEST(LyingXServer, ListsBeyondTheBoundStillYieldTheActiveWindow) {
    FakeXServerScript script = two_processes();
    script.window_manager = false;
    std::vector<std::uint32_t> many(1000000, 0x1FFFFF0);
    script.clients = many;
    script.clients.insert(script.clients.end(), {0x400001, 0x200002, 0x200001});  // active, last
    script.stacking = {0x400001, 0x200001, 0x200002};
    const FakeXServer server(script);
    const auto result = orvane_on(server);
    EXPECT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(result.out, line_for(script.windows[1]));
}

// The window manager's hints said the order, the frame and the owner; the X server knows all
// three. Each row is a desktop whose hints are wrong or missing, and the window the server's
// truth gives.
TEST(ServerTruth, OrderFrameAndOwnerComeFromTheServer) {
    const FakeWindow back{0x200001, 700, "back", "Editor"};
    const FakeWindow front{0x200002, 700, "front", "Editor", 5, 6, 70, 80};
    const FakeWindow other{0x400001, 800, "other", "Other"};
    // A frame of the window manager's connection around front, 2 px of border, its client 30 px
    // below the frame's top edge; and a frame that holds a plate that holds the client.
    FakeWindow frame{0x600001, std::nullopt, std::nullopt, "", 100, 50, 300, 250};
    frame.border = 2;
    FakeWindow framed = front;
    framed.parent = 0x600001;
    framed.x = 0;
    framed.y = 30;
    FakeWindow plate{0x600002, std::nullopt, std::nullopt, "", 0, 30, 300, 220};
    plate.parent = 0x600001;
    FakeWindow plated = framed;
    plated.parent = 0x600002;
    plated.y = 0;
    const auto with = [](FakeWindow window, auto change) {
        change(window);
        return window;
    };
    const auto line_with = [](FakeWindow window, std::int16_t x, std::int16_t y, std::uint16_t width,
                              std::uint16_t height) {
        window.x = x;
        window.y = y;
        window.width = width;
        window.height = height;
        return line_for(window);
    };
    const struct {
        const char* name;
        std::vector<FakeWindow> windows;
        std::vector<std::uint32_t> stacking;
        std::optional<std::vector<std::uint32_t>> hint;
        std::map<std::uint32_t, std::int32_t> processes;
        std::string line;
    } cases[] = {
        {"the hint stacks in mapping order (fluxbox)", {back, front, other}, {0x200001, 0x200002, 0x400001},
         std::vector<std::uint32_t>{0x200002, 0x200001, 0x400001}, {}, line_for(front)},
        {"no stacking hint yet (xfwm4)", {back, front, other}, {0x200001, 0x200002, 0x400001},
         std::vector<std::uint32_t>{}, {}, line_for(front)},
        {"a frame with a border: its outer edge", {back, frame, framed, other}, {0x200001, 0x600001, 0x400001},
         std::nullopt, {}, line_with(front, 100, 50, 304, 254)},
        {"a client two levels below its frame", {back, frame, plate, plated}, {0x200001, 0x600001},
         std::nullopt, {}, line_with(front, 100, 50, 304, 254)},
        {"no _NET_WM_PID: the connection's process", {back, with(front, [](FakeWindow& w) { w.pid.reset(); })},
         {0x200001, 0x200002}, std::nullopt, {{0x200000, 700}}, line_for(front)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXServerScript script;
        script.windows = c.windows;
        script.stacking = c.stacking;
        script.stacking_hint = c.hint;
        script.clients = {0x200001, 0x200002, 0x400001};
        script.client_processes = c.processes;
        script.active = 0x200001;
        const FakeXServer server(script);
        const auto result = orvane_on(server);
        EXPECT_EQ(result.exit_code(), 0) << result.err;
        EXPECT_EQ(result.out, c.line);
    }
}

// The bounds are the frame as painted: what the window manager draws around the client
// (_NET_FRAME_EXTENTS) cut to the top-level, or around it where the top-level is no more than
// the client, less the shadow a client draws itself (_GTK_FRAME_EXTENTS); no frame at all when
// fullscreen. Each row's figures are those seen on that desktop under Xvfb, held to a
// screenshot.
TEST(ServerTruth, BoundsAreTheFrameAsPainted) {
    using Extents = std::optional<std::vector<std::uint32_t>>;
    const struct {
        const char* name;
        FakeWindow frame;  // its id 0: the client is a top-level of its own
        FakeWindow client;  // where it stands in its frame
        Extents extents, shadow;
        std::vector<int> bounds;  // x, y, width, height
        std::vector<std::string> states = {};
    } cases[] = {
        {"invisible resize borders (mutter)", {0x600001, std::nullopt, std::nullopt, "", 90, 92, 384, 319},
         {0, 700, "c", "App", 10, 45, 364, 264}, std::vector<std::uint32_t>{0, 0, 37, 0}, std::nullopt,
         {100, 100, 364, 301}},
        {"extents that fill the frame (openbox)", {0x600001, std::nullopt, std::nullopt, "", 100, 100, 366, 289},
         {0, 700, "c", "App", 1, 20, 364, 264}, std::vector<std::uint32_t>{1, 1, 20, 5}, std::nullopt,
         {100, 100, 366, 289}},
        {"no extents (i3): the top-level", {0x600001, std::nullopt, std::nullopt, "", 0, 0, 1280, 1004},
         {0, 700, "c", "App", 2, 18, 1276, 984}, std::nullopt, std::nullopt, {0, 0, 1280, 1004}},
        {"stale extents on a fullscreen window (awesome)", {0x600001, std::nullopt, std::nullopt, "", 0, 0, 1280, 1024},
         {0, 700, "c", "App", 0, 0, 1280, 1024}, std::vector<std::uint32_t>{2, 2, 20, 2}, std::nullopt,
         {0, 0, 1280, 1024}, {"_NET_WM_STATE_FULLSCREEN"}},
        // metacity's shaded frame keeps its invisible borders, 29 px below the title bar; its
        // title bar is 37 px, under the size bound: a taller one here
        {"shaded: the title bar alone, not the invisible borders (metacity)",
         {0x600001, std::nullopt, std::nullopt, "", 74, 77, 416, 141}, {0, 700, "c", "App", 26, 83, 364, 264},
         std::vector<std::uint32_t>{0, 0, 60, 0}, std::nullopt, {100, 100, 364, 60}, {"_NET_WM_STATE_SHADED"}},
        {"a fullscreen client, its frame off the screen's edges (ctwm)",
         {0x600001, std::nullopt, std::nullopt, "", -6, -31, 1292, 1061}, {0, 700, "c", "App", 6, 31, 1280, 1024},
         std::nullopt, std::nullopt, {0, 0, 1280, 1024}, {"_NET_WM_STATE_FULLSCREEN"}},
        {"a frame the compositor draws, no X window (Enlightenment)",
         {0x600001, std::nullopt, std::nullopt, "", 100, 123, 364, 264}, {0, 700, "c", "App", 0, 0, 364, 264},
         std::vector<std::uint32_t>{0, 0, 23, 5}, std::nullopt, {100, 100, 364, 292}},
        // Enlightenment's title bar is 23 px, under the size bound: a taller one here
        {"shaded, the frame the compositor's: the title bar alone (Enlightenment)",
         {0x600001, std::nullopt, std::nullopt, "", 100, 123, 364, 264}, {0, 700, "c", "App", 0, 0, 364, 264},
         std::vector<std::uint32_t>{0, 0, 60, 0}, std::nullopt, {100, 63, 364, 60}, {"_NET_WM_STATE_SHADED"}},
        // marco's title bar is 23 px, under the size bound: a taller one here
        {"shaded: the title bar alone (marco)", {0x600001, std::nullopt, std::nullopt, "", 100, 100, 370, 60},
         {0, 700, "c", "App", 3, 60, 364, 264}, std::vector<std::uint32_t>{3, 3, 60, 0}, std::nullopt,
         {100, 100, 370, 60}},
        {"a header bar's shadow, unframed (mutter)", {}, {0, 700, "c", "App", 74, 77, 452, 399}, std::nullopt,
         std::vector<std::uint32_t>{26, 26, 23, 29}, {100, 100, 400, 347}},
        {"a header bar's shadow in a frame of its size (kwin)",
         {0x600001, std::nullopt, std::nullopt, "", 74, 77, 452, 399}, {0, 700, "c", "App", 0, 0, 452, 399},
         std::nullopt, std::vector<std::uint32_t>{26, 26, 23, 29}, {100, 100, 400, 347}},
        {"extents beyond any screen: cut to the top-level",
         {0x600001, std::nullopt, std::nullopt, "", 90, 92, 384, 319}, {0, 700, "c", "App", 10, 45, 364, 264},
         std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, std::nullopt,
         {90, 92, 384, 319}},
        {"a shadow wider than the window: no shadow", {}, {0, 700, "c", "App", 74, 77, 452, 399}, std::nullopt,
         std::vector<std::uint32_t>{400, 400, 23, 29}, {74, 77, 452, 399}},
        {"extents of fewer than four values: none", {0x600001, std::nullopt, std::nullopt, "", 90, 92, 384, 319},
         {0, 700, "c", "App", 10, 45, 364, 264}, std::vector<std::uint32_t>{0, 0, 37}, std::nullopt,
         {90, 92, 384, 319}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXServerScript script;
        FakeWindow client = c.client;
        client.id = 0x200001;
        client.frame_extents = c.extents;
        client.shadow_extents = c.shadow;
        client.states = c.states;
        if (c.frame.id != 0) {
            client.parent = c.frame.id;
            script.windows.push_back(c.frame);
        }
        script.windows.push_back(client);
        script.stacking = {c.frame.id != 0 ? c.frame.id : client.id};
        script.clients = {client.id};
        script.active = client.id;
        const auto result = orvane_on(FakeXServer(script));
        FakeWindow painted = client;
        painted.x = static_cast<std::int16_t>(c.bounds[0]);
        painted.y = static_cast<std::int16_t>(c.bounds[1]);
        painted.width = static_cast<std::uint16_t>(c.bounds[2]);
        painted.height = static_cast<std::uint16_t>(c.bounds[3]);
        EXPECT_EQ(result.out, line_for(painted)) << result.err;
    }
}

// A window counts when the window manager manages it (WM_STATE Normal or Iconic, not
// override-redirect), whatever _NET_CLIENT_LIST says; only a desktop without a window manager
// goes by the list. Two windows of process 700 (back, then front) and one of 800 in front.
TEST(ServerTruth, ManagedMeansWhatTheWindowManagerDoesNotWhatItLists) {
    const FakeXServerScript base = two_processes();
    const FakeWindow& back = base.windows[0];
    const FakeWindow& front = base.windows[1];
    const struct {
        const char* name;
        std::vector<std::uint32_t> listed;
        std::uint32_t active;
        std::function<void(FakeXServerScript&)> change;
        std::optional<FakeWindow> answer;  // nothing: the failure line
    } cases[] = {
        {"the active window left out of the list (pekwm's newest, ctwm's transient)", {0x200001, 0x400001},
         0x200002, [](FakeXServerScript& s) { s.windows[1].wm_state = 1; }, front},
        {"an unlisted window in front of the active one", {0x200001, 0x400001}, 0x200001,
         [](FakeXServerScript& s) { s.windows[1].wm_state = 1; }, front},
        {"an override-redirect popup in the list (Enlightenment)", {0x200001, 0x200002, 0x400001}, 0x200001,
         [](FakeXServerScript& s) { s.windows[1].override_redirect = true; }, back},
        {"a listed window the manager has withdrawn", {0x200001, 0x200002, 0x400001}, 0x200001,
         [](FakeXServerScript& s) { s.windows[1].wm_state = 0; }, back},
        {"the active window withdrawn", {0x200001, 0x200002, 0x400001}, 0x200002,
         [](FakeXServerScript& s) { s.windows[1].wm_state = 0; }, std::nullopt},
        {"no window manager: the list decides", {0x200001, 0x400001}, 0x200001,
         [](FakeXServerScript& s) {
             s.window_manager = false;
             s.windows[1].wm_state = 1;
         },
         back},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXServerScript script = base;
        script.clients = c.listed;
        script.active = c.active;
        c.change(script);
        const auto result = orvane_on(FakeXServer(script));
        if (c.answer) {
            EXPECT_EQ(result.out, line_for(*c.answer));
        } else {
            expect_failure_line(result);
        }
    }
}

// The owner is the process behind the window's connection wherever the server tells it; only
// where it cannot does the pid the client claims stand in, and then only 1 … 2^31 - 1.
TEST(ServerTruth, OwnerIsTheConnectionsProcessElseAPlausibleClaim) {
    const struct {
        const char* name;
        std::optional<std::uint32_t> claimed;  // the active process's _NET_WM_PID, on both windows
        std::map<std::uint32_t, std::int32_t> processes;
        std::optional<long> owner;  // nothing: the failure line
    } cases[] = {
        {"the server tells: a sandbox's 1 is not the owner", 1, {{0x200000, 700}, {0x400000, 800}}, 700},
        {"the server tells, no claim at all", std::nullopt, {{0x200000, 700}, {0x400000, 800}}, 700},
        {"the server cannot tell: the claim", 700, {}, 700},
        {"the server cannot tell: 0 is no pid", 0, {}, std::nullopt},
        {"the server cannot tell: 2^31 is no pid", 0x80000000u, {}, std::nullopt},
        {"the server cannot tell: 2^31 - 1 is one", 0x7FFFFFFFu, {}, 0x7FFFFFFF},
        {"the server tells of other clients only", 700, {{0x400000, 800}}, 700},
        {"the server tells 0: no process, the claim", 700, {{0x200000, 0}, {0x400000, 800}}, 700},
        {"the server tells 2^32 - 1: no process", std::nullopt, {{0x200000, -1}, {0x400000, 800}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXServerScript script = two_processes();
        script.windows[0].pid = c.claimed;
        script.windows[1].pid = c.claimed;
        script.client_processes = c.processes;
        const auto result = orvane_on(FakeXServer(script));
        if (!c.owner) {
            expect_failure_line(result);
            continue;
        }
        FakeWindow answer = script.windows[1];
        answer.pid = static_cast<std::uint32_t>(*c.owner);
        EXPECT_EQ(result.out, line_for(answer));
    }
}

// A frame that shows several clients at once: each counts in its own stacking inside the frame,
// so the frontmost process's client below another process's is the front window; one that is
// not viewable (a hidden tab) never counts. The server tells the processes, or only the pids
// the clients claim.
TEST(ServerTruth, ClientsSharingAFrameEachCount) {
    const FakeWindow back{0x200001, 700, "back", "Editor"};
    const FakeWindow frame{0x600001, std::nullopt, std::nullopt, "", 100, 50, 300, 250};
    FakeWindow ours{0x200002, 700, "ours", "Editor", 0, 0, 150, 250};
    ours.parent = frame.id;
    FakeWindow theirs{0x400001, 800, "theirs", "Other", 150, 0, 150, 250};
    theirs.parent = frame.id;
    FakeWindow ours_in_frame = ours;
    ours_in_frame.x = 100;
    ours_in_frame.y = 50;
    ours_in_frame.width = 300;
    for (const bool server_knows : {true, false}) {
        for (const bool ours_shown : {true, false}) {
            SCOPED_TRACE(std::string(server_knows ? "X-Resource" : "claimed pids") + (ours_shown ? "" : ", ours hidden"));
            FakeXServerScript script;
            ours.viewable = ours_shown;
            script.windows = {back, frame, ours, theirs};  // theirs above ours in the frame
            script.stacking = {back.id, frame.id};
            script.clients = {back.id, ours.id, theirs.id};
            script.active = back.id;
            if (server_knows) script.client_processes = {{0x200000, 700}, {0x400000, 800}};
            const auto result = orvane_on(FakeXServer(script));
            EXPECT_EQ(result.out, line_for(ours_shown ? ours_in_frame : back)) << result.err;
        }
    }
}

// The walk's shape: of one frame's clients on screen, the topmost of the frontmost process
// stands for it, and hidden ones (tabs) never do; a client is searched for down to 8 levels
// below its frame, not 9.
TEST(ServerTruth, WalkFindsTheTopmostShownClientWithinEightLevels) {
    const FakeWindow back{0x200001, 700, "back", "Editor"};
    const FakeWindow frame{0x600001, std::nullopt, std::nullopt, "", 100, 50, 300, 250};
    const struct {
        const char* name;
        bool top_shown, bottom_shown;
        const char* answer;  // the title
    } tabs[] = {
        {"both shown: the top one", true, true, "top"},
        {"the top one hidden: the bottom one", false, true, "bottom"},
        {"both hidden: neither, the window behind", false, false, "back"},
    };
    for (const auto& c : tabs) {
        SCOPED_TRACE(c.name);
        FakeXServerScript script;
        FakeWindow bottom{0x200002, 700, "bottom", "Editor", 0, 0, 300, 250};
        FakeWindow top{0x200003, 700, "top", "Editor", 0, 0, 300, 250};
        bottom.parent = top.parent = frame.id;
        bottom.viewable = c.bottom_shown;
        top.viewable = c.top_shown;
        script.windows = {back, frame, bottom, top};
        script.stacking = {back.id, frame.id};
        script.clients = {back.id, bottom.id, top.id};
        script.active = back.id;
        const auto result = orvane_on(FakeXServer(script));
        EXPECT_NE(result.out.find(std::string("\"title\":\"") + c.answer + "\""), std::string::npos) << result.out;
    }
    const struct {
        std::uint32_t levels;
        bool active;  // the deep window, else the one behind
    } depths[] = {{4, false}, {5, false}, {6, false}, {7, false}, {8, false}, {9, false}, {8, true}};
    for (const auto [levels, active] : depths) {
        SCOPED_TRACE(std::to_string(levels) + " levels below the frame" + (active ? ", the active window" : ""));
        FakeXServerScript script;
        script.windows = {back, frame};
        std::uint32_t parent = frame.id;
        for (std::uint32_t level = 1; level < levels; ++level) {  // windows of the frame's own between
            FakeWindow between{0x600001 + level, std::nullopt, std::nullopt, "", 0, 0, 300, 250};
            between.parent = parent;
            script.windows.push_back(between);
            parent = between.id;
        }
        FakeWindow deep{0x200002, 700, "deep", "Editor", 0, 0, 300, 250};
        deep.parent = parent;
        script.windows.push_back(deep);
        script.stacking = {back.id, frame.id};
        script.clients = {back.id, deep.id};
        script.active = active ? deep.id : back.id;
        const auto result = orvane_on(FakeXServer(script));
        EXPECT_NE(result.out.find(levels <= 8 ? "\"title\":\"deep\"" : "\"title\":\"back\""), std::string::npos)
            << result.out;
    }
}

// Where the server's order cannot stand for the clients (they live below a virtual root), the
// stacking hint orders them; a window without any owner the server or the hints know is never
// anyone's; a root whose children claim more than came is no crash.
TEST(ServerTruth, VirtualRootsOwnerlessWindowsAndLyingTrees) {
    {
        SCOPED_TRACE("a virtual root");
        FakeXServerScript script = two_processes();
        FakeWindow root{0x500001, std::nullopt, std::nullopt, "", 0, 0, 1920, 1080};
        script.windows.push_back(root);
        for (FakeWindow& window : script.windows) {
            if (window.id != 0x500001) window.parent = 0x500001;
        }
        script.stacking = {0x500001};
        script.stacking_hint = std::vector<std::uint32_t>{0x200002, 0x200001, 0x400001};  // back in front
        script.clients = {0x200001, 0x200002, 0x400001};
        script.virtual_roots = {0x500001};
        const FakeXServer server(script);
        EXPECT_EQ(orvane_on(server).out, line_for(script.windows[0]));
    }
    {
        SCOPED_TRACE("no _NET_WM_PID and no X-Resource");
        FakeXServerScript script = two_processes();
        script.windows[0].pid.reset();
        expect_failure_line(orvane_on(FakeXServer(script)));
    }
    {
        SCOPED_TRACE("the root's children claim 65,535");
        FakeXServerScript script = two_processes();
        script.root_children_claimed = 65535;
        expect_failure_line(orvane_on(FakeXServer(script)));
    }
}

// With virtual roots, the stacking hint stands for the order; a window it names that nobody
// manages (no WM_STATE) was in the on-screen list all the same, where it was another process's.
// Of the hint, only managed windows count, by the rule that holds everywhere else.
TEST(ServerTruth, HintedWindowsCountOnlyWhereManaged) {
    FakeXServerScript script = two_processes();
    script.windows.push_back({0x400002, 800, "unmanaged", "Other"});
    FakeWindow root{0x500001, std::nullopt, std::nullopt, "", 0, 0, 1920, 1080};
    script.windows.push_back(root);
    for (FakeWindow& window : script.windows) {
        if (window.id != 0x500001) window.parent = 0x500001;
    }
    script.stacking = {0x500001};
    script.stacking_hint = std::vector<std::uint32_t>{0x200001, 0x200002, 0x400001, 0x400002};
    script.clients = {0x200001, 0x200002, 0x400001};
    script.virtual_roots = {0x500001};
    script.client_processes = {{0x200000, 700}, {0x400000, 800}};
    const FakeXServer server(script);
    setenv("DISPLAY", server.display().c_str(), 1);
    const auto list = apple::adopt_cf(CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID));
    unsetenv("DISPLAY");
    std::vector<std::int64_t> listed;
    for (CFIndex i = 0; list && i < CFArrayGetCount(list.get()); ++i) {
        const auto* window = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list.get(), i));
        if (window == nullptr) continue;
        const orvane::DictValue number = orvane::get_from_dict(window, "kCGWindowNumber");
        if (const auto* n = std::get_if<orvane::Number>(&number)) listed.push_back(n->value);
    }
    EXPECT_EQ(listed, (std::vector<std::int64_t>{0x400001, 0x200002, 0x200001})) << "front first";
}

// Frames that each hold a thousand windows and no client: the search below a top-level is
// bounded, so such a desktop costs a bounded number of requests, and the window behind is found.
TEST(ServerTruth, FramesFullOfWindowsCostABoundedSearch) {
    FakeXServerScript script = two_processes();
    script.stacking = {0x200001, 0x200002};  // the active process's back window, then front
    for (std::uint32_t frame = 0; frame < 16; ++frame) {
        const std::uint32_t id = 0x600000 + 0x1000 * frame;
        script.windows.push_back({id, std::nullopt, std::nullopt, "", 0, 0, 500, 500});
        script.stacking.push_back(id);  // above both
        for (std::uint32_t child = 1; child <= 1000; ++child) {
            FakeWindow inside{id + child, std::nullopt, std::nullopt, "", 0, 0, 10, 10};
            inside.parent = id;
            script.windows.push_back(inside);
        }
    }
    script.clients = {0x200001, 0x200002, 0x400001};
    const FakeXServer server(script);
    EXPECT_EQ(orvane_on(server).out, line_for(script.windows[1]));
    EXPECT_LT(server.requests(), 16 * 1000) << "requests in all: fewer than one a window there";
}

// 512 frames, each naming the two clients inside it over and over, in front of the active
// window: the walk queued a request for every name (65,535 a tree: millions of requests, a
// gigabyte), and looked at the deadline only once they were built (11 s). A window is asked
// about once, so a few names over cost what the honest desktop does; a session's trees and
// requests are capped, so 65,535 names end the run at once in little memory.
TEST(LyingXServer, TreesNamingTheirWindowsOverAndOverCostWhatTheyHold) {
    FakeXServerScript script = two_processes();
    script.stacking = {0x200001, 0x200002};
    script.clients = {0x200001, 0x200002, 0x400001};
    for (std::uint32_t i = 0; i < 512; ++i) {
        const std::uint32_t frame = 0x600000 + 0x10 * i;
        script.windows.push_back({frame, std::nullopt, std::nullopt, "", 0, 0, 400, 300});
        for (std::uint32_t k = 1; k <= 2; ++k) {
            FakeWindow inside{frame + k, 800, "other", "Other"};
            inside.parent = frame;
            script.windows.push_back(inside);
            script.clients.push_back(inside.id);
        }
        script.stacking.push_back(frame);
    }
    const FakeXServer honest(script);  // each child named once
    const auto usual = orvane_on(honest);
    ASSERT_EQ(usual.out, line_for(script.windows[1]));
    for (const std::uint16_t names : {std::uint16_t{64}, std::uint16_t{65535}}) {
        SCOPED_TRACE(std::to_string(names) + " names a tree");
        script.children_repeated_to = names;
        const FakeXServer server(script);
        const auto result = orvane_on(server);
        EXPECT_EQ(result.signal(), 0) << "ended by the test, not by its deadline";
        if (names == 64) {
            EXPECT_EQ(result.out, line_for(script.windows[1]));
            EXPECT_EQ(server.requests(), honest.requests()) << "each window asked about once";
            continue;
        }
        expect_failure_line(result);
        // Near it: 2 MiB of trees at most, a few copies of them on the way.
        if (!testing_support::address_sanitized()) {
            EXPECT_LT(result.peak_kib, usual.peak_kib + 4 * 1024) << "KiB at the peak, against " << usual.peak_kib;
        }
        EXPECT_LT(server.requests(), 5 * 512) << "requests: a few a frame";
    }
}

// The active window's id as the window manager left it: stale (no such window), or a window
// nobody manages (an id reused for a popup of the active process). Neither tells which
// application is in front, so the answer is the failure line, never another of its windows.
TEST(LyingXServer, ActiveIdThatNoManagedWindowHasIsNoAnswer) {
    const struct {
        const char* name;
        bool exists;
        bool override_redirect;
    } cases[] = {
        {"no such window", false, false},
        {"a popup of the process, override-redirect", true, true},
        {"a window of the process nobody manages", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeXServerScript script = two_processes();
        if (c.exists) {
            FakeWindow popup{0x200050, 700, "popup", "Editor"};
            popup.override_redirect = c.override_redirect;
            script.windows.push_back(popup);
        }
        script.clients = {0x200001, 0x200002, 0x400001};
        script.active = 0x200050;
        expect_failure_line(orvane_on(FakeXServer(script)));
    }
}

// A display's screen is one the setup lists: of two, screen 1 is the last, and screen 2 is
// none (its root would be read past the end of the list).
TEST(LyingXServer, ScreenPastTheLastIsNone) {
    using x11::Connection;
    FakeXServerScript script = two_processes();
    script.screens = 2;
    const FakeXServer server(script);
    for (const int screen : {1, 2}) {
        SCOPED_TRACE("screen " + std::to_string(screen));
        const Connection session(*x11::parse_display(server.display(screen)), std::nullopt,
                                 Connection::Clock::now() + std::chrono::seconds(10));
        EXPECT_EQ(session.broken(), screen == 2);
        if (screen == 1) {
            EXPECT_EQ(session.root(), 0x200u);
        }
    }
}

// However the replies lead a session on, what it asks is capped: bytes queued between two
// waits, and requests in all. Past either, it asks nothing more and answers nothing.
TEST(LyingXServer, SessionAsksNoMoreThanItsCaps) {
    using x11::Connection;
    const FakeXServer server(two_processes());
    const auto connect = [&] {
        return std::make_unique<Connection>(*x11::parse_display(server.display()), std::nullopt,
                                            Connection::Clock::now() + std::chrono::seconds(60));
    };
    {
        const auto session = connect();
        ASSERT_FALSE(session->broken());
        const std::string long_name(1000, 'a');  // 1,008 bytes a request
        const std::size_t fit = x11::kMaxQueuedBytes / 1008;
        for (std::size_t i = 0; i < fit; ++i) session->intern_atom(long_name);
        EXPECT_FALSE(session->broken()) << "all that fits is queued";
        session->intern_atom(long_name);
        EXPECT_TRUE(session->broken());
    }
    const int before = server.requests();
    const auto session = connect();
    std::size_t asked = 0;
    while (!session->broken() && asked <= x11::kMaxSessionRequests) {
        for (int i = 0; i < 32768; ++i, ++asked) session->get_geometry(0x200001);
        session->wait();
        EXPECT_TRUE(asked > x11::kMaxSessionRequests || session->geometry(32767)) << "asked " << asked;
        session->forget_answers();
    }
    EXPECT_TRUE(session->broken());
    EXPECT_EQ(server.requests() - before, static_cast<int>(x11::kMaxSessionRequests));
}

// 40 frames in front of the rest, each holding a client of process 800 (0x400001 on) and as
// many decorations of the frame's own; the frames are 0x600000 + 0x10 × n, n from 1.
void add_frames_of_another_process(FakeXServerScript& script, std::uint32_t decorations) {
    for (std::uint32_t i = 1; i <= 40; ++i) {
        const std::uint32_t frame = 0x600000 + 0x10 * i;
        script.windows.push_back({frame, std::nullopt, std::nullopt, "", 0, 0, 400, 300});
        for (std::uint32_t decoration = 1; decoration <= decorations; ++decoration) {
            FakeWindow inside{frame + decoration, std::nullopt, std::nullopt, "", 0, 0, 400, 20};
            inside.parent = frame;
            script.windows.push_back(inside);
        }
        FakeWindow inside{0x400000 + i, 800, "other", "Other"};
        inside.parent = frame;
        script.windows.push_back(inside);
        script.stacking.push_back(frame);
        script.clients.push_back(inside.id);
    }
}

// A window of process 700's connection that no list names and no tree holds: the server counts
// it, the search from 700's known windows never finds it, so the count comes out short and the
// walk goes frame by frame, passing other processes' windows over by their connection.
void add_window_no_tree_holds(FakeXServerScript& script) {
    script.windows.push_back({0x2000F0, std::nullopt, std::nullopt, "", 0, 0, 10, 10});
}

// Framed windows of other processes in front of the active one: where the server tells each
// connection's process, their frames cost no request at all (only the frontmost application's
// clients are followed up to their frames); where it does not, each frame is asked for its client.
TEST(ServerTruth, OtherProcessesFramesCostNothingWhereTheServerTellsProcesses) {
    FakeXServerScript script;
    script.windows.push_back({0x200001, 700, "mine", "Editor"});
    script.stacking = {0x200001};
    add_window_no_tree_holds(script);
    add_frames_of_another_process(script, 0);
    script.clients.push_back(0x200001);
    script.active = 0x200001;
    for (const bool server_knows : {false, true}) {
        SCOPED_TRACE(server_knows ? "X-Resource" : "no X-Resource");
        if (server_knows) script.client_processes = {{0x200000, 700}, {0x400000, 800}, {0x600000, 1}};
        const FakeXServer server(script);
        EXPECT_EQ(orvane_on(server).out, line_for(script.windows[0]));
        int frames_asked = 0;
        for (std::uint32_t i = 1; i <= 40; ++i) frames_asked += server.requests_on(0x600000 + 0x10 * i, "") > 0;
        EXPECT_EQ(frames_asked, server_knows ? 0 : 40);
    }
}

// The window manager's frames (its connection made the check window) each holding another
// process's client beside decorations of the manager's own: where the server tells processes,
// each frame costs its own few requests, and its decorations none.
TEST(ServerTruth, FramesOfOtherProcessesAreSearchedNoFurtherThanTheirClient) {
    FakeXServerScript script;
    script.windows.push_back({0x200001, 700, "mine", "Editor"});
    script.stacking = {0x200001};
    script.windows.push_back({0x6FFFFF, std::nullopt, std::nullopt, ""});  // the manager's check window
    script.wm_check = 0x6FFFFF;
    add_frames_of_another_process(script, 5);
    add_window_no_tree_holds(script);
    script.clients.push_back(0x200001);
    script.active = 0x200001;
    script.client_processes = {{0x200000, 700}, {0x400000, 800}, {0x600000, 1}};
    const FakeXServer server(script);
    EXPECT_EQ(orvane_on(server).out, line_for(script.windows[0]));
    for (std::uint32_t i = 1; i <= 40; ++i) {
        const std::uint32_t frame = 0x600000 + 0x10 * i;
        EXPECT_LE(server.requests_on(frame, ""), 3) << std::hex << frame;
        for (std::uint32_t decoration = 1; decoration <= 5; ++decoration) {
            EXPECT_EQ(server.requests_on(frame + decoration, ""), 0) << std::hex << frame + decoration;
        }
    }
}

// Where the server tells processes and counts what each connection made, the frontmost
// process's windows are followed from the ones known to be its: when that finds them all, the
// other processes' frames cost no request; a window of its that no list names (pekwm's newest)
// makes the count come out short, and every frame is searched instead.
TEST(ServerTruth, FrontmostWindowsFoundByTheServersCountLeaveOtherFramesUnasked) {
    const auto framed = [](std::uint32_t frame_id, FakeWindow client) {
        FakeWindow frame{frame_id, std::nullopt, std::nullopt, "", client.x, client.y, client.width, client.height};
        client.parent = frame_id;
        client.x = 0;
        client.y = 0;
        return std::pair<FakeWindow, FakeWindow>{frame, client};
    };
    FakeXServerScript base;
    base.windows.push_back({0x6FFFFF, std::nullopt, std::nullopt, ""});  // the manager's check window
    base.wm_check = 0x6FFFFF;
    const auto [mine_frame, mine] = framed(0x6F0000, {0x200001, 700, "mine", "Editor", 100, 50, 300, 250});
    base.windows.insert(base.windows.end(), {mine_frame, mine});
    base.stacking = {0x6F0000};
    base.clients = {0x200001};
    add_frames_of_another_process(base, 5);
    base.active = 0x200001;
    base.client_processes = {{0x200000, 700}, {0x400000, 800}, {0x600000, 1}};
    const auto line_of = [](FakeWindow client, const FakeWindow& frame) {
        client.x = frame.x;
        client.y = frame.y;
        return line_for(client);
    };
    {
        SCOPED_TRACE("every window of the frontmost process found");
        const FakeXServer server(base);
        EXPECT_EQ(orvane_on(server).out, line_of(mine, mine_frame));
        for (std::uint32_t i = 1; i <= 40; ++i) {
            for (std::uint32_t window = 0x600000 + 0x10 * i; window <= 0x600000 + 0x10 * i + 5; ++window) {
                EXPECT_EQ(server.requests_on(window, ""), 0) << std::hex << window;
            }
        }
    }
    {
        SCOPED_TRACE("a newer window of it, framed in front, in no list");
        FakeXServerScript script = base;
        auto [newer_frame, newer] = framed(0x6F1000, {0x200002, 700, "newer", "Editor", 400, 300, 200, 150});
        newer.wm_state = 1;
        script.windows.insert(script.windows.end(), {newer_frame, newer});
        script.stacking.push_back(0x6F1000);
        EXPECT_EQ(orvane_on(FakeXServer(script)).out, line_of(newer, newer_frame));
    }
}

// Windows of other processes in front of the active one: none where the server tells which
// process is behind each connection; else whether each is managed, its tree and its claimed pid.
TEST(LyingXServer, OtherProcessesWindowsCostAFewRequestsOrNone) {
    FakeXServerScript script;
    for (std::uint32_t i = 0; i < 40; ++i) script.windows.push_back({0x400000 + i, 800 + i % 3, "other", "Other"});
    script.windows.insert(script.windows.begin(), FakeWindow{0x200001, 700, "mine", "Editor"});
    script.active = 0x200001;  // at the bottom, 40 windows above it
    for (const bool server_knows : {false, true}) {
        SCOPED_TRACE(server_knows ? "X-Resource" : "no X-Resource");
        if (server_knows) script.client_processes = {{0x200000, 700}, {0x400000, 9999}};
        const FakeXServer server(script);
        const auto result = orvane_on(server);
        EXPECT_EQ(result.out, line_for(script.windows[0]));
        for (std::uint32_t i = 1; i <= 40; ++i) {
            const std::uint32_t other = script.windows[i].id;
            EXPECT_EQ(server.requests_on(other, ""), server_knows ? 0 : 4) << std::hex << other;
            EXPECT_EQ(server.requests_on(other, "GetProperty _NET_WM_PID"), server_knows ? 0 : 1) << std::hex << other;
        }
    }
}

// What the host hands down.

// orvane's deadline shut down every descriptor from the lowest free one up to eight above it
// while connecting: a socket the host handed down at 5 was broken both ways.
TEST(OrvaneHost, HandedDownSocketIsNeverTouched) {
    FakeXServerScript script = two_processes();
    script.silent_at = "setup";
    const FakeXServer server(script);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto run = orvane_on(server.display());
    run.handed_down = {{pair[1], 5}};  // 3 and 4 free
    expect_failure_line(testing_support::run_built_program(run));
    char byte = 0;
    EXPECT_EQ(send(pair[0], "a", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), 1);
    EXPECT_EQ(send(pair[1], "b", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(recv(pair[0], &byte, 1, MSG_DONTWAIT), 1);
    close(pair[0]);
    close(pair[1]);
}

// A blocked SIGALRM survives exec: orvane's deadline rested on it and never came.
TEST(OrvaneHost, BlockedSigalrmStillEndsTheExchangeAtTheDeadline) {
    FakeXServerScript script = two_processes();
    script.silent_at = "GetProperty";
    const FakeXServer server(script);
    auto run = orvane_on(server.display());
    run.blocked_signals = {SIGALRM};
    expect_failure_line(testing_support::run_built_program(run));
}

// Standard output open only for reading was taken for "not open": status 0 and no line.
TEST(OrvaneHost, StdoutOpenOnlyForReadingIsFatal) {
    const FakeXServer server(two_processes());
    auto run = orvane_on(server.display());
    run.stdout_read_only = true;
    const auto result = testing_support::run_built_program(run);
    EXPECT_EQ(result.exit_code(), 101);
    EXPECT_TRUE(result.err.ends_with("\nfailed printing to stdout: Bad file descriptor (os error 9)\n")) << result.err;
}

// A non-blocking standard output ended in 101 ("Resource temporarily unavailable") with the
// first 64 KiB of a long line written: a full pipe is waited out.
TEST(OrvaneHost, NonBlockingStdoutTakesALongLineWhole) {
    FakeXServerScript script = two_processes();
    script.windows[1].name = std::string(1 << 20, 't');
    const FakeXServer server(script);
    auto run = orvane_on(server.display());
    run.stdout_non_blocking = true;
    run.stdout_read_after_ms = 200;  // the pipe is full long before anyone reads it
    const auto result = testing_support::run_built_program(run);
    EXPECT_EQ(result.exit_code(), 0) << result.err;
    EXPECT_EQ(result.out, line_for(script.windows[1]));
}

}  // namespace
