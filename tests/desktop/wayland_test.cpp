// orvane in a Wayland session (sway, headless), where it reads the compositor's XWayland: it
// answers for a focused X window, and with a native Wayland window focused XWayland has no
// active window, so it answers nothing rather than another window.

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/desktop/desktop.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

namespace desktop_tests {
namespace {

testing_support::ProgramResult orvane_on(const Desktop& desktop) {
    testing_support::ProgramRun run;
    run.argv = {ORVANE_PROGRAM};
    run.env = {"DISPLAY=" + desktop.display()};
    run.while_running = testing_support::kill_after(20);
    return testing_support::run_built_program(run);
}

TEST(WaylandSession, AnswersForTheFocusedXWindowAndForNoOtherWindow) {
    if (geteuid() != 0) GTEST_SKIP() << "sway is started as nobody, which takes root";
    const std::string missing = Desktop::missing_program(Desktop::WindowManager::Sway);
    if (!missing.empty()) GTEST_SKIP() << missing << " is not installed (scripts/setup.sh)";
    for (const char* program : {"/usr/bin/xterm", "/usr/bin/python3"}) {
        if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed (scripts/setup.sh)";
    }
    Desktop desktop(Desktop::WindowManager::Sway);
    const Client x_window =
        desktop.start_client({"/usr/bin/xterm", "-name", "onx", "-title", "an X window"}, "onx");
    ASSERT_TRUE(Desktop::wait_until([&] { return desktop.active_window() == x_window.window; }));
    const auto answer = orvane_on(desktop);
    EXPECT_EQ(answer.exit_code(), 0) << answer.err;
    EXPECT_NE(answer.out.find("\"processId\":" + std::to_string(x_window.process) + ",\"title\":\"an X window\","
                              "\"windowId\":\"" + std::to_string(x_window.window) + "\"}\n"),
              std::string::npos)
        << answer.out;

    testing_support::TempDir folder;
    const std::string script = folder.file("native.py");
    testing_support::write_file(script,
                                "import gi\ngi.require_version('Gtk', '3.0')\nfrom gi.repository import Gtk\n"
                                "w = Gtk.Window(title='native')\nw.set_default_size(400, 300)\n"
                                "w.connect('destroy', Gtk.main_quit)\nw.show_all()\nGtk.main()\n");
    desktop.start_wayland_client({"/usr/bin/python3", script});
    // sway focuses the new window; XWayland then names no active window.
    ASSERT_TRUE(Desktop::wait_until([&] { return desktop.active_window() == 0; }));
    const auto none = orvane_on(desktop);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "{\"error\":null}\n");
    EXPECT_EQ(none.exit_code(), 1);
}

}  // namespace
}  // namespace desktop_tests
