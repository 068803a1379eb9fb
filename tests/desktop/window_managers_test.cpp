// orvane on the window managers people run (openbox, i3, xfwm4, fluxbox, pekwm, ctwm, and the
// GNOME, KDE, Cinnamon and MATE managers: mutter, kwin_x11, muffin, marco; Enlightenment; and
// sway's XWayland)
// with real clients
// (xterm; xmessage, an Xt client that sets no _NET_WM_PID; a Tk application with two windows; a
// GTK window with a header bar). One table of desktops × cases. Each answer is held field by
// field to what the X server says, read here apart from orvane: the frontmost process is the one
// we started behind the active window, the window is the first top-level from the front whose
// client is that process's, on screen and at least 50 × 50; and its bounds are what the screen
// shows of it where it is alone there, else inside that top-level's outer edge.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/desktop/desktop.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace desktop_tests {
namespace {

using WindowManager = Desktop::WindowManager;

std::string whole(long value) { return std::to_string(value) + ".0"; }

// Escapes what the titles here hold; every other byte stands for itself.
std::string json_string(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Desktops whose screen cannot tell a window alone on it from the desktop, and why.
const std::map<WindowManager, const char*> kUnreadableScreens = {
    {WindowManager::Muffin, "paints its desktop white here: a white window and its compositor's grey shadow "
                            "cannot be told from it"},
    {WindowManager::Sway, "its XWayland is rootless: the root holds no picture of the screen"},
    {WindowManager::Enlightenment, "it fades its desktop in for seconds after it names itself, its shelf lists "
                                   "each window, and the screen did not stay still for long around a new one"}};

// Desktops whose compositor draws the frames, with no X window behind them: around the
// top-level, not inside it.
bool frames_drawn_outside(WindowManager window_manager) { return window_manager == WindowManager::Enlightenment; }

// The position orvane printed, in whole pixels; nothing when there is none.
std::optional<Frame> position_in(const std::string& line) {
    Frame frame{};
    const int read = std::sscanf(line.c_str(), "{\"appName\":\"%*[^\"]\",\"position\":{\"height\":%ld.0,\"width\":%ld.0,\"x\":%ld.0,\"y\":%ld.0}",
                                 &frame.height, &frame.width, &frame.x, &frame.y);
    if (read != 4) return std::nullopt;
    return frame;
}

// What a case started: each window with the process behind it and the title it was given.
struct Started {
    struct Window {
        pid_t process;
        std::string title;
    };
    std::map<xcb_window_t, Window> windows;
};

// What the case set out to show, where the window manager lets it: the window that must be the
// answer (0: none at all), or a check of the answer's frame.
struct Intent {
    std::optional<xcb_window_t> window;
    std::function<void(const Frame&)> frame_check;
    std::string quirk;  // why this window manager cannot show it, when it cannot
    bool alone = false;  // the window is all there is on the screen: its bounds held to a screenshot
};

struct Case {
    const char* name;
    std::function<Intent(Desktop&, Started&, const std::string&)> run;  // the folder for scripts
    // The window managers whose own ways keep the case from coming about, and why. Anywhere
    // else it must come about.
    std::map<WindowManager, const char*> quirks = {};
};

Client xterm(Desktop& desktop, Started& started, const std::string& instance, const std::string& title,
             const char* geometry) {
    const Client client = desktop.start_client(
        {"/usr/bin/xterm", "-name", instance, "-title", title, "-geometry", geometry}, instance);
    started.windows[client.window] = {client.process, title};
    return client;
}

// xmessage: an Xt client, which sets no _NET_WM_PID and writes a title beyond Latin-1 as
// COMPOUND_TEXT.
Client xmessage(Desktop& desktop, Started& started, const std::string& instance, const std::string& title) {
    const std::vector<std::string> argv = {"/usr/bin/xmessage", "-name", instance, "-title", title,
                                           "-geometry", "+300+200", "a message long enough to be 50 px wide"};
    const Client client = desktop.start_client(argv, instance);
    started.windows[client.window] = {client.process, title};
    return client;
}

// One Tk process with two windows: "main" (instance tkapp) and "second" (instance second),
// with whatever more the script says of them.
std::pair<xcb_window_t, xcb_window_t> tk_pair(Desktop& desktop, Started& started, const std::string& folder,
                                              const std::string& more = "") {
    const std::string script = folder + "/two_windows.tcl";
    testing_support::write_file(script,
                                "wm title . main\nwm geometry . 400x300+60+60\n"
                                "toplevel .second -class Second\nwm title .second second\n"
                                "wm geometry .second 300x250+160+140\n" + more);
    const Client first = desktop.start_client({"/usr/bin/wish", script, "-name", "tkapp"}, "tkapp");
    const xcb_window_t second = [&] {
        xcb_window_t found = 0;
        Desktop::wait_until([&] { return (found = desktop.window_of("second")) != 0 && desktop.viewable(found); });
        return found;
    }();
    started.windows[first.window] = {first.process, "main"};
    started.windows[second] = {first.process, "second"};
    return {first.window, second};
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"one window",
         [](Desktop& d, Started& s, const std::string&) {
             const Client one = xterm(d, s, "one", "one window", "60x20+100+100");
             d.activate(one.window);
             return Intent{one.window, {}, {}, true};
         }},
        {"two applications overlapping",
         [](Desktop& d, Started& s, const std::string&) {
             const Client first = xterm(d, s, "first", "first", "60x20+100+100");
             xmessage(d, s, "second", "second");
             d.activate(first.window);
             return Intent{first.window, {}, {}};
         }},
        {"two windows of one application, the front one not active",
         [](Desktop& d, Started& s, const std::string& folder) {
             const auto [main, second] = tk_pair(d, s, folder);
             d.activate(main);
             // pekwm now and then drops a restack that comes while it moves the focus: asked twice.
             if (!d.raise(second, main) && !d.raise(second, main)) {
                 return Intent{std::nullopt, {}, "does not raise a window on request"};
             }
             if (d.active_window() != main) {
                 d.activate(main);  // a window manager that focuses what it raises
                 if (!d.raise(second, main) || d.active_window() != main) {
                     return Intent{std::nullopt, {}, "activates every window it raises"};
                 }
             }
             return Intent{second, {}, {}};
         },
         {{WindowManager::I3, "tiles: no window stands in front of another"},
          {WindowManager::Sway, "tiles: no window stands in front of another"},
          {WindowManager::Xfwm4, "activates every window it raises"},
          {WindowManager::Fluxbox, "raises a window only with the focus"}}},
        {"two windows of one application, the older one activated",
         [](Desktop& d, Started& s, const std::string& folder) {
             const auto [main, second] = tk_pair(d, s, folder);
             d.activate(main);
             return Intent{main, {}, {}};
         }},
        {"maximized",
         [](Desktop& d, Started& s, const std::string&) {
             const Client one = xterm(d, s, "big", "maximized", "60x20+100+100");
             d.activate(one.window);
             if (!d.add_state(one.window, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"})) {
                 return Intent{one.window, {}, "does not maximize on request"};
             }
             return Intent{one.window, [](const Frame& f) { EXPECT_EQ(f.width, 1280); }, {}, true};
         },
         {{WindowManager::I3, "takes no maximize request: a tiled window fills its tile already"},
          {WindowManager::Ctwm, "maximizes the frame to 1276 wide, inside a border of its own"},
          {WindowManager::Kwin, "maximizes the frame to 1276 × 1020, 2 px inside the screen's edges"},
          {WindowManager::Sway, "takes no maximize request: a tiled window fills its tile already, inside borders of sway's own drawing"}}},
        {"fullscreen",
         [](Desktop& d, Started& s, const std::string&) {
             const Client one = xterm(d, s, "full", "fullscreen", "60x20+100+100");
             d.activate(one.window);
             if (!d.add_state(one.window, {"_NET_WM_STATE_FULLSCREEN"})) {
                 return Intent{one.window, {}, "does not make a window fullscreen on request"};
             }
             return Intent{one.window, [](const Frame& f) {
                               EXPECT_EQ(f.x, 0);
                               EXPECT_EQ(f.y, 0);
                               EXPECT_EQ(f.width, 1280);
                               EXPECT_EQ(f.height, 1024);
                           }, {}, true};
         },
         {{WindowManager::Sway, "its headless screen is 1280 × 720"}}},
        {"shaded front window",
         [](Desktop& d, Started& s, const std::string& folder) {
             const auto [main, second] = tk_pair(d, s, folder);
             d.activate(second);
             if (!d.add_state(second, {"_NET_WM_STATE_SHADED"})) return Intent{std::nullopt, {}, "does not shade"};
             return Intent{main, {}, {}};
         },
         {{WindowManager::I3, "has no shading"},
          {WindowManager::Sway, "has no shading"},
          {WindowManager::Mutter, "takes the focus from a shaded window: nothing is active"},
          {WindowManager::Muffin, "takes the focus from a shaded window: nothing is active"}}},
        {"minimized front window",
         [](Desktop& d, Started& s, const std::string& folder) {
             const auto [main, second] = tk_pair(d, s, folder);
             d.minimize(second);
             d.activate(main);
             if (d.shown(second)) return Intent{std::nullopt, {}, "does not minimize"};
             return Intent{main, {}, {}};
         },
         {{WindowManager::I3, "has no minimizing"}}},
        {"front window on another workspace",
         [](Desktop& d, Started& s, const std::string& folder) {
             const auto [main, second] = tk_pair(d, s, folder);
             d.activate(main);
             if (!d.to_workspace(second, 1)) return Intent{std::nullopt, {}, "does not move a window on request"};
             d.activate(main);
             return Intent{main, {}, {}};
         },
         {{WindowManager::I3, "takes no _NET_WM_DESKTOP request from a pager"},
          {WindowManager::Enlightenment, "takes no _NET_WM_DESKTOP request from a pager"},
          {WindowManager::Sway, "takes no _NET_WM_DESKTOP request from a pager"},
          {WindowManager::Kwin, "has one workspace, its default: there is no other to move to"}}},
        {"an active transient dialog (ctwm leaves it out of its client list)",
         [](Desktop& d, Started& s, const std::string& folder) {
             const auto [main, dialog] = tk_pair(d, s, folder, "wm transient .second .\n");
             d.activate(dialog);
             return Intent{dialog, {}, {}};
         }},
        {"apps in a sandbox's pid namespace, each claiming pid 1, the other raised above",
         [](Desktop& d, Started& s, const std::string&) {
             const auto sandboxed = [&](const std::string& instance, const char* geometry) {
                 std::vector<std::string> argv = Desktop::pid_namespace_launcher();
                 argv.insert(argv.end(), {"/usr/bin/xterm", "-name", instance, "-title", instance, "-geometry", geometry});
                 const Client client = d.start_client(argv, instance);
                 s.windows[client.window] = {Desktop::launched_by(client.process), instance};
                 return client;
             };
             const Client a = sandboxed("sandboxed", "60x20+100+100");
             const Client b = sandboxed("other", "60x20+160+140");
             d.activate(a.window);
             // Where the window manager lets another stand above the active one, it does; one
             // that focuses what it raises, at once or a moment later (i3), has the older made
             // active again, until it stays so.
             d.raise(b.window, a.window);
             d.activate(a.window);
             return Intent{a.window, {}, {}};
         }},
        {"a GTK window with a header bar (its shadow its own, under a compositor)",
         [](Desktop& d, Started& s, const std::string& folder) {
             const std::string script = folder + "/header_bar.py";
             testing_support::write_file(
                 script,
                 "import gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk\n"
                 "w = Gtk.Window(title='header bar')\nw.set_wmclass('headerbar', 'Headerbar')\n"
                 "bar = Gtk.HeaderBar(title='header bar')\nbar.set_show_close_button(True)\n"
                 "w.set_titlebar(bar)\nw.set_default_size(400, 300)\nw.move(100, 100)\n"
                 "w.connect('destroy', Gtk.main_quit)\nw.show_all()\nGtk.main()\n");
             const Client client = d.start_client({"/usr/bin/python3", script}, "headerbar");
             s.windows[client.window] = {client.process, "header bar"};
             d.activate(client.window);
             return Intent{client.window, {}, {}, true};
         }},
        {"a window without _NET_WM_PID (Xt)",
         [](Desktop& d, Started& s, const std::string&) {
             const Client message = xmessage(d, s, "nopid", "no pid");
             d.activate(message.window);
             return Intent{message.window, {}, {}};
         }},
        {"a COMPOUND_TEXT title beyond Latin-1 (Xt)",
         [](Desktop& d, Started& s, const std::string&) {
             const Client message =
                 xmessage(d, s, "greek", "\xCE\xA9mega \xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9"
                                                      "\xCE\xBA\xCE\xAC \xE6\x97\xA5\xE6\x9C\xAC \xE2\x80\x99ok\xE2\x80\x99");
             d.activate(message.window);
             return Intent{message.window, {}, {}};
         }},
    };
    return table;
}

// The managed window a top-level stands for: itself, or the nearest managed window below it.
xcb_window_t client_in(Desktop& desktop, xcb_window_t top, const std::vector<xcb_window_t>& managed) {
    for (const xcb_window_t window : managed) {
        if (desktop.top_level(window) == top) return window;
    }
    return 0;
}

// The answer the server's own state gives: nothing, or the window.
std::optional<xcb_window_t> expected_window(Desktop& desktop, const Started& started) {
    const auto active = started.windows.find(desktop.active_window());
    if (active == started.windows.end() || !desktop.viewable(desktop.top_level(active->first))) return std::nullopt;
    const std::vector<xcb_window_t> managed = desktop.managed_windows();
    for (const xcb_window_t top : desktop.stacking_front_first()) {
        const xcb_window_t client = client_in(desktop, top, managed);
        const auto known = started.windows.find(client);
        if (known == started.windows.end() || known->second.process != active->second.process) continue;
        if (!desktop.viewable(top) || !desktop.shown(client)) continue;
        // Shaded, a window is its title bar alone, which no desktop here draws 50 px high.
        if (desktop.has_state(client, "_NET_WM_STATE_SHADED")) continue;
        const Frame frame = desktop.outer_frame(top);
        if (frame.width < 50 || frame.height < 50) continue;
        return client;
    }
    return std::nullopt;
}

class WindowManagers : public testing::TestWithParam<WindowManager> {};

TEST_P(WindowManagers, AnswerIsWhatTheServerSays) {
    const std::string missing = Desktop::missing_program(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed (scripts/setup.sh)";
    if (GetParam() == WindowManager::Sway && geteuid() != 0) GTEST_SKIP() << "sway is started as nobody, which takes root";
    for (const std::string program : {"/usr/bin/xterm", "/usr/bin/xmessage", "/usr/bin/wish", "/usr/bin/python3"}) {
        if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not installed (scripts/setup.sh)";
    }
    if (const auto unreadable = kUnreadableScreens.find(GetParam()); unreadable != kUnreadableScreens.end()) {
        std::cout << "  (bounds held to the top-level only: " << unreadable->second << ")\n";
    }
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Desktop desktop(GetParam());
        testing_support::TempDir folder;
        Started started;
        const Intent intent = c.run(desktop, started, folder.path());
        // The window manager settles asynchronously: the answer is taken while the server's
        // state stays the same around it.
        std::optional<xcb_window_t> expected;
        testing_support::ProgramResult result;
        for (int attempt = 0; attempt < 5; ++attempt) {
            usleep(100000);
            expected = expected_window(desktop, started);
            testing_support::ProgramRun run;
            run.argv = {ORVANE_PROGRAM};
            run.env = {"DISPLAY=" + desktop.display()};
            result = testing_support::run_built_program(run);
            if (expected_window(desktop, started) == expected) break;
        }
        const auto quirk = c.quirks.find(GetParam());
        if (quirk != c.quirks.end()) {
            std::cout << "  (" << c.name << ": " << quirk->second << ")\n";
        } else {
            EXPECT_EQ(intent.quirk, "") << "the case did not come about";
            if (intent.window) {
                EXPECT_EQ(expected, intent.window) << "the case did not come about as meant";
            }
        }
        if (!expected) {
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, "{\"error\":null}\n");
            EXPECT_EQ(result.exit_code(), 1);
            continue;
        }
        // The bounds: where the window is alone, what the screen shows of it (to a pixel: a
        // compositor's one-pixel outline or shadow edge may or may not count); elsewhere, inside
        // its top-level's outer edge, which a frame's invisible borders may make larger (around
        // it, where the compositor draws the frame, unless the client draws its own).
        const Frame top = desktop.outer_frame(desktop.top_level(*expected));
        const std::optional<Frame> reported = position_in(result.out);
        ASSERT_TRUE(reported) << result.out << result.err;
        if (quirk == c.quirks.end() && intent.frame_check) intent.frame_check(*reported);
        const bool screen_readable = kUnreadableScreens.count(GetParam()) == 0;
        if (intent.alone && quirk == c.quirks.end() && screen_readable) {
            const long margin = frames_drawn_outside(GetParam()) ? 40 : 0;
            const std::optional<Frame> painted =
                desktop.painted_frame({top.x - margin, top.y - margin, top.width + 2 * margin, top.height + 2 * margin});
            ASSERT_TRUE(painted) << "nothing painted";
            EXPECT_LE(std::labs(reported->x - painted->x), 1) << painted->x;
            EXPECT_LE(std::labs(reported->y - painted->y), 1) << painted->y;
            EXPECT_LE(std::labs(reported->x + reported->width - painted->x - painted->width), 1) << painted->width;
            EXPECT_LE(std::labs(reported->y + reported->height - painted->y - painted->height), 1) << painted->height;
        } else if (frames_drawn_outside(GetParam()) && !desktop.declares_shadow(*expected)) {
            EXPECT_LE(reported->x, top.x);
            EXPECT_LE(reported->y, top.y);
            EXPECT_GE(reported->x + reported->width, top.x + top.width);
            EXPECT_GE(reported->y + reported->height, top.y + top.height);
        } else {
            EXPECT_GE(reported->x, top.x);
            EXPECT_GE(reported->y, top.y);
            EXPECT_LE(reported->x + reported->width, top.x + top.width);
            EXPECT_LE(reported->y + reported->height, top.y + top.height);
        }
        const Started::Window& window = started.windows.at(*expected);
        EXPECT_EQ(result.out, "{\"appName\":\"" + json_string(desktop.class_part(*expected)) +
                                  "\",\"position\":{\"height\":" + whole(reported->height) + ",\"width\":" +
                                  whole(reported->width) + ",\"x\":" + whole(reported->x) + ",\"y\":" +
                                  whole(reported->y) + "},\"processId\":" + std::to_string(window.process) +
                                  ",\"title\":\"" + json_string(window.title) + "\",\"windowId\":\"" +
                                  std::to_string(*expected) + "\"}\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.exit_code(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowManagers,
                         testing::Values(WindowManager::Openbox, WindowManager::I3, WindowManager::Xfwm4,
                                         WindowManager::Fluxbox, WindowManager::Pekwm, WindowManager::Ctwm,
                                         WindowManager::Mutter, WindowManager::Kwin, WindowManager::Muffin,
                                         WindowManager::Marco, WindowManager::Enlightenment, WindowManager::Sway),
                         [](const testing::TestParamInfo<WindowManager>& desktop) {
                             switch (desktop.param) {
                                 case WindowManager::Openbox: return std::string("openbox");
                                 case WindowManager::I3: return std::string("i3");
                                 case WindowManager::Xfwm4: return std::string("xfwm4");
                                 case WindowManager::Fluxbox: return std::string("fluxbox");
                                 case WindowManager::Pekwm: return std::string("pekwm");
                                 case WindowManager::Ctwm: return std::string("ctwm");
                                 case WindowManager::Mutter: return std::string("mutter");
                                 case WindowManager::Kwin: return std::string("kwin");
                                 case WindowManager::Muffin: return std::string("muffin");
                                 case WindowManager::Marco: return std::string("marco");
                                 case WindowManager::Sway: return std::string("sway");
                                 case WindowManager::Enlightenment: return std::string("enlightenment");
                                 case WindowManager::None: break;
                             }
                             return std::string("none");
                         });

}  // namespace
}  // namespace desktop_tests
