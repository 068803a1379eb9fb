/*
 * Runs a private desktop for tests, either an X server with a chosen window manager or sway with
 * its XWayland, then drives and inspects it over one XCB connection. The constructor works in a
 * fixed order: the server yields display_, the connection to it yields root_, and a window manager
 * counts as ready once it has managed a probe window. Requests go out as client messages or window
 * configuration. Since another process carries them out, their effect is found by polling
 * properties and the window tree through wait_until. Process ids are kept in clients_ and three
 * fields of their own, from which end_all takes everything down, clients first and server last.
 */
#include "tests/desktop/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tests/support/subprocess.h"
#include "tools/xcb_atom.h"

extern char** environ;

namespace desktop_tests {
namespace {

constexpr const char* kServer = "/usr/bin/Xvfb";
// Both the size given to Xvfb and the size that screen_image and painted_frame index by, so the
// two have to stay the same.
constexpr int kWidth = 1280, kHeight = 1024;
// A compositor's shadow darkens the desktop by up to about 60 (the three channels' differences
// added, mutter and muffin under Xvfb); a window's own pixels differ by far more.
constexpr int kShadowDifference = 100;

// Null for None alone. The constructor returns early for None, so the places that build a
// std::string from this result don't meet the null.
const char* program_of(Desktop::WindowManager window_manager) {
    switch (window_manager) {
        case Desktop::WindowManager::Openbox: return "/usr/bin/openbox";
        case Desktop::WindowManager::I3: return "/usr/bin/i3";
        case Desktop::WindowManager::Xfwm4: return "/usr/bin/xfwm4";
        case Desktop::WindowManager::Fluxbox: return "/usr/bin/fluxbox";
        case Desktop::WindowManager::Pekwm: return "/usr/bin/pekwm";
        case Desktop::WindowManager::Ctwm: return "/usr/bin/ctwm";
        case Desktop::WindowManager::Mutter: return "/usr/bin/mutter";
        case Desktop::WindowManager::Kwin: return "/usr/bin/kwin_x11";
        case Desktop::WindowManager::Muffin: return "/usr/bin/muffin";
        case Desktop::WindowManager::Marco: return "/usr/bin/marco";
        case Desktop::WindowManager::Sway: return "/usr/bin/sway";
        case Desktop::WindowManager::Enlightenment: return "/usr/bin/enlightenment_start";
        case Desktop::WindowManager::None: break;
    }
    return nullptr;
}

// xfwm4 reads its settings from xfconf, the GNOME, KDE, Cinnamon and MATE managers theirs from
// dconf or KConfig, and Enlightenment talks to its modules, each over a session bus of the
// desktop's own.
bool needs_session_bus(Desktop::WindowManager window_manager) {
    using WM = Desktop::WindowManager;
    return window_manager == WM::Xfwm4 || window_manager == WM::Mutter || window_manager == WM::Kwin ||
           window_manager == WM::Muffin || window_manager == WM::Marco || window_manager == WM::Enlightenment;
}

// Starts argv with the given environment; standard output to `out_fd` (or /dev/null), and
// `extra_fd` passed on as descriptor 3 when set.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int out_fd = -1, int extra_fd = -1) {
    // The child runs these actions in the order they are added. A descriptor put in place by dup2
    // loses its close-on-exec flag, so a pipe made with O_CLOEXEC reaches the child only as 1 or
    // 3.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    // These arrays point into the strings of argv and env without copying them, so both have to
    // outlive the posix_spawn call. Each array ends with the null pointer that exec expects.
    std::vector<char*> args, vars;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    pid_t pid = 0;
    // Each in a process group of its own, so that what it starts in turn (fluxbox shows its
    // warnings with xmessage) ends with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's own pid, which is what lets end() signal
    // the whole group with kill(-pid).
    posix_spawnattr_setpgroup(&attributes, 0);
    // The child sees only the variables in env and inherits none from the test. argv[0] has to be
    // a full path, as posix_spawn doesn't search PATH, and errors come back as the return value,
    // not in errno.
    const int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), vars.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// The program's process group: SIGTERM, and SIGKILL for one that takes more than two seconds
// over it (fluxbox waits for its clients).
void end(pid_t pid) {
    // Zero stands for a process that was not started. Without this check kill(-0) would signal the
    // test's own process group.
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    int status;
    // Up to 200 polls of 10 ms. waitpid with WNOHANG gives 0 while the process still runs, and its
    // pid once it has ended and been reaped.
    for (int waited = 0; waited < 2000; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            kill(-pid, SIGKILL);  // whatever it started and left behind
            return;
        }
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    // After SIGKILL the wait may block. It is repeated when a signal interrupts it, so that no
    // zombie stays behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reads byte by byte so that nothing after the newline is taken from the pipe, and the next call
// gets the next line. End of file or an error ends the line too: a writer that died without a word
// gives an empty string.
std::string read_line(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

}  // namespace

// Gives the first path that isn't executable, or an empty string when the desktop can be started.
std::string Desktop::missing_program(WindowManager window_manager) {
    std::vector<const char*> programs = {kServer};
    if (window_manager == WindowManager::Sway) {
        // Replaces the list instead of adding to it, since sway brings its own X server and Xvfb
        // isn't used.
        programs = {"/usr/bin/swaymsg", "/usr/bin/Xwayland", "/usr/bin/setpriv", "/usr/bin/xhost"};
    }
    if (const char* program = program_of(window_manager)) programs.push_back(program);
    if (needs_session_bus(window_manager)) programs.push_back("/usr/bin/dbus-daemon");
    for (const char* program : programs) {
        if (access(program, X_OK) != 0) return program;
    }
    return {};
}

Desktop::Desktop(WindowManager window_manager) {
    if (window_manager == WindowManager::Sway) {
        start_sway();
    } else {
        start_xvfb();
    }
    connection_ = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for. The server is running by now and is ended before the throw.
    if (xcb_connection_has_error(connection_)) {
        end_all();
        throw std::runtime_error("cannot reach " + display_);
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // Leaves managed_desktop_ unset, so managed() goes by the root's _NET_CLIENT_LIST, which
    // set_root_windows can write, and not by WM_STATE.
    if (window_manager == WindowManager::None) return;
    managed_desktop_ = true;
    try {
        if (window_manager != WindowManager::Sway) start_window_manager(window_manager);
    } catch (...) {
        end_all();
        throw;
    }
    // A window manager names itself early but may lose windows mapped during the rest of its
    // start: ready is when it has managed a probe window of ours (mapped again until it is).
    if (!wait_until([&] { return root_has("_NET_SUPPORTING_WM_CHECK"); }) || !probe_window_manager()) {
        end_all();
        throw std::runtime_error(std::string(program_of(window_manager)) + " did not come up");
    }
    // Taken after the probe window is gone, so that painted_frame compares with an empty desktop.
    // Under sway it stays empty, and painted_frame then gives nullopt.
    if (window_manager != WindowManager::Sway) background_ = settled_screen();
}

void Desktop::start_xvfb() {
    int display_pipe[2];
    if (pipe2(display_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // -displayfd: the server picks a free display and writes its number.
    const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    server_ = start({kServer, "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"},
                    {"PATH=/usr/bin:/bin"}, -1, display_pipe[1]);
    ::close(display_pipe[1]);
    // Our copy of the write end is closed before this read. Were it still open, a server that died
    // early would leave the read waiting for ever instead of meeting end of file. A server that
    // writes "99" gives ":99".
    display_ = ":" + read_line(display_pipe[0]);
    ::close(display_pipe[0]);
    if (display_ == ":") throw std::runtime_error("Xvfb did not start");
}

// sway (1.7) refuses to start as root: it runs as nobody, headless, in a folder of nobody's, and
// lets root's X clients in through xhost. Its X server is the XWayland it starts.
void Desktop::start_sway() {
    constexpr uid_t kNobody = 65534;
    const std::string runtime = home_.file("runtime");
    testing_support::make_folder(runtime);
    testing_support::write_file(home_.file("sway.config"),
                                "xwayland force\nfocus_on_window_activation focus\n");
    // The folders change hands so that sway can make its sockets and the display file in them. The
    // config file stays ours, so it is made readable to others. Giving files away takes
    // privileges, and without them this throws.
    if (chown(home_.path().c_str(), kNobody, kNobody) != 0 || chown(runtime.c_str(), kNobody, kNobody) != 0 ||
        chmod(home_.file("sway.config").c_str(), 0644) != 0) {
        throw std::runtime_error("cannot hand the folder to nobody");
    }
    // Kept as a member because sway, the helper programs below and start_wayland_client all build
    // on it. The WLR_ variables are added to a copy, for sway alone.
    wayland_env_ = {"PATH=/usr/bin:/bin", "HOME=" + home_.path(), "XDG_RUNTIME_DIR=" + runtime};
    std::vector<std::string> env = wayland_env_;
    env.insert(env.end(), {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
    // setpriv replaces itself with the program it is given, so server_ is the pid of sway itself.
    // The ids here have to agree with kNobody, which the folders were given to.
    server_ = start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/sway", "-c",
                     home_.file("sway.config")},
                    env);
    std::string socket, wayland;
    wait_until([&] {
        // Two names are needed: the IPC socket for swaymsg and the Wayland socket for clients.
        // Beside "wayland-1" lies "wayland-1.lock", which has the same prefix and is passed over.
        // rfind with position 0 tests only the start of a name.
        for (const std::string& name : testing_support::list_folder(runtime)) {
            if (name.rfind("sway-ipc.", 0) == 0) socket = runtime + "/" + name;
            if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) wayland = name;
        }
        return !socket.empty() && !wayland.empty();
    });
    // The result of the wait isn't looked at; an empty name tells that the time ran out.
    if (socket.empty() || wayland.empty()) {
        end_all();
        throw std::runtime_error("sway did not come up");
    }
    wayland_env_.push_back("WAYLAND_DISPLAY=" + wayland);
    // Runs a program to its end as the user sway runs as, and gives its exit code. The extra
    // variables hold for that one run and don't enter wayland_env_.
    const auto as_nobody = [&](std::vector<std::string> argv, std::vector<std::string> extra) {
        testing_support::ProgramRun run;
        run.argv = std::move(argv);
        run.env = wayland_env_;
        run.env.insert(run.env.end(), extra.begin(), extra.end());
        run.user = kNobody;
        run.while_running = testing_support::kill_after(10);
        return testing_support::run_built_program(run).exit_code();
    };
    const std::string display_file = home_.file("display");
    // No shell of ours expands $DISPLAY. The text reaches sway as it is, and the shell sway starts
    // fills in the display of its XWayland. The file is how that value gets back here.
    as_nobody({"/usr/bin/swaymsg", "-s", socket, "exec", "echo $DISPLAY > " + display_file}, {});
    wait_until([&] { return !testing_support::read_file(display_file).empty(); });
    display_ = testing_support::read_file(display_file);
    display_ = display_.substr(0, display_.find('\n'));
    // This has to succeed before the constructor goes on to xcb_connect, since that connection is
    // made by the test's own user and not by nobody.
    if (display_.empty() || as_nobody({"/usr/bin/xhost", "+si:localuser:root"}, {"DISPLAY=" + display_}) != 0) {
        end_all();
        throw std::runtime_error("sway's XWayland did not come up");
    }
}

// Returns at once, without waiting for a window. The process joins clients_, so end_all ends it.
// WAYLAND_DISPLAY is among the variables only after start_sway has run.
pid_t Desktop::start_wayland_client(const std::vector<std::string>& argv) {
    std::vector<std::string> env = wayland_env_;
    env.insert(env.end(), {"GDK_BACKEND=wayland", "NO_AT_BRIDGE=1", "LANG=C.UTF-8"});
    const pid_t process = start(argv, env);
    clients_.push_back(process);
    return process;
}

void Desktop::start_window_manager(WindowManager window_manager) {
    const std::string home = home_.path();
    // Home and the XDG folders all point into the desktop's own folder, so a configuration of the
    // user running the tests isn't read and nothing is written to it.
    std::vector<std::string> env = {"DISPLAY=" + display_, "HOME=" + home, "XDG_CONFIG_HOME=" + home,
                                    "XDG_CACHE_HOME=" + home, "XDG_DATA_HOME=" + home, "PATH=/usr/bin:/bin",
                                    "NO_AT_BRIDGE=1"};
    std::vector<std::string> argv = {program_of(window_manager)};
    if (window_manager == WindowManager::I3) {
        // No bar, and a pager's activation obeyed, as on the other desktops.
        const std::string config = home_.file("i3.config");
        testing_support::write_file(config, "font pango:monospace 8\nfocus_on_window_activation focus\n");
        argv.insert(argv.end(), {"-c", config});
    } else if (window_manager == WindowManager::Fluxbox) {
        // No wallpaper: without a program to set one, fluxbox's fbsetbg says so in an xmessage
        // window of its own, which would take the focus. Ours sets none, quietly.
        testing_support::make_folder(home_.file("bin"));
        testing_support::write_file(home_.file("bin/fbsetbg"), "#!/bin/sh\nexit 0\n");
        chmod(home_.file("bin/fbsetbg").c_str(), 0700);
        std::replace(env.begin(), env.end(), std::string("PATH=/usr/bin:/bin"), "PATH=" + home_.file("bin") + ":/usr/bin:/bin");
    }
    if (needs_session_bus(window_manager)) {
        int address_pipe[2];
        if (pipe2(address_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // --nofork keeps the bus under the pid start() returned, which end_all needs. Descriptor 3
        // is the pipe's write end.
        session_bus_ = start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=3"}, env, -1,
                             address_pipe[1]);
        ::close(address_pipe[1]);
        // Waits until the bus has printed its address, so the window manager isn't started before
        // there is a bus to talk to. An empty line means the bus ended first.
        const std::string address = read_line(address_pipe[0]);
        ::close(address_pipe[0]);
        if (address.empty()) throw std::runtime_error("dbus-daemon did not start");
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    }
    if (window_manager == WindowManager::Xfwm4) argv.push_back("--compositor=off");
    if (window_manager == WindowManager::Mutter) argv.push_back("--x11");
    if (window_manager == WindowManager::Enlightenment) {
        // Its own "standard" profile, so that it starts as configured instead of in its
        // first-run wizard.
        const std::string profiles = home_.file(".e/e/config");
        testing_support::make_folder(home_.file(".e"));
        testing_support::make_folder(home_.file(".e/e"));
        testing_support::make_folder(profiles);
        testing_support::make_folder(profiles + "/standard");
        const std::string shipped = "/usr/share/enlightenment/data/config/standard";
        // Copies the installed profile file by file into the home folder, where the window manager
        // may change it without touching the installed one.
        for (const std::string& name : testing_support::list_folder(shipped)) {
            testing_support::write_file(profiles + "/standard/" + name, testing_support::read_file(shipped + "/" + name));
        }
        argv.insert(argv.end(), {"-profile", "standard"});
    }
    if (window_manager == WindowManager::Kwin) {
        // Qt's runtime folder, made 0700 as it insists.
        const std::string runtime = home_.file("runtime");
        testing_support::make_folder(runtime);
        chmod(runtime.c_str(), 0700);
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        env.push_back("QT_QPA_PLATFORM=xcb");
    }
    window_manager_ = start(argv, env);
}

Desktop::~Desktop() { end_all(); }

// A desktop that did not come up is ended too: its destructor never runs.
void Desktop::end_all() {
    // Clients go first, while the server and window manager still run, and the server goes last
    // because the others are connected to it.
    for (pid_t client : clients_) end(client);
    clients_.clear();
    if (connection_ != nullptr) xcb_disconnect(connection_);
    connection_ = nullptr;
    // Goes over pointers so that each field itself is set to 0. As end() ignores 0 and the
    // connection is set to null, a second call does nothing.
    for (pid_t* process : {&window_manager_, &session_bus_, &server_}) {
        end(*process);
        *process = 0;
    }
}

// open_windows makes at least one window or throws, so front() has something to return.
Client Desktop::open_window(const std::vector<std::string>& options) { return open_windows(options).front(); }

// Starts one test client, perhaps behind a launcher, and reads one window id a line from its
// output. Returns once the windows are viewable and, where there is a window manager, managed.
std::vector<Client> Desktop::open_windows(const std::vector<std::string>& options,
                                          const std::vector<std::string>& launcher) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> argv = launcher;
    argv.push_back(DESKTOP_CLIENT);
    argv.insert(argv.end(), options.begin(), options.end());
    const pid_t process = start(argv, {"DISPLAY=" + display_}, out[1]);
    // Recorded before anything below can throw, so a client whose window didn't come up is still
    // ended with the desktop.
    clients_.push_back(process);
    ::close(out[1]);
    std::vector<Client> made;
    // One window, and one more for each "--and": the options {"a", "--and", "b"} make two. All of
    // them share one process id, so closing one Client ends them all.
    const std::size_t windows = 1 + static_cast<std::size_t>(std::count(options.begin(), options.end(), "--and"));
    for (std::size_t i = 0; i < windows; ++i) {
        // The leading "0" turns an empty line into window 0 where stoul would throw on an empty
        // string. "4194305" becomes "04194305", still read as decimal. Window 0 is never viewable,
        // so the wait below fails for it.
        made.push_back({process, static_cast<xcb_window_t>(std::stoul("0" + read_line(out[0])))});
    }
    ::close(out[0]);
    for (const Client& client : made) {
        int polls = 0;
        if (!wait_until([&] {
                // Polls are 10 ms apart, so this comes about every half second, and only for a
                // window that is slow to be managed.
                if (++polls % 50 == 0) nudge_window_manager();
                return (!managed_desktop_ || managed(client.window)) && viewable(client.window);
            })) {
            throw std::runtime_error("the window manager did not take the window");
        }
    }
    // openbox gives a new window the focus a moment after managing it; a test that activates
    // another window must not be overtaken by that.
    if (managed_desktop_) wait_until_within(1000, [&] { return active_window() == made.back().window; });
    return made;
}

// For programs that don't print their window id: the window is found by the instance part of its
// WM_CLASS, which therefore has to differ from that of windows already open.
Client Desktop::start_client(const std::vector<std::string>& argv, const std::string& instance) {
    Client client;
    client.process = start(argv, {"DISPLAY=" + display_, "HOME=" + home_.path(), "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                  "PATH=/usr/bin:/bin", "NO_AT_BRIDGE=1"});
    clients_.push_back(client.process);
    int polls = 0;
    if (!wait_until([&] {
            // Looked up again at each poll, since a program may set its class late or replace its
            // first window. It is 0 until there is a match.
            client.window = window_of(instance);
            if (++polls % 50 == 0) nudge_window_manager();
            return client.window != 0 && viewable(client.window);
        })) {
        throw std::runtime_error("the window manager did not show " + argv[0]);
    }
    // The result is ignored on purpose: a window that doesn't get the focus within a second is
    // still returned.
    wait_until_within(1000, [&] { return active_window() == client.window; });
    return client;
}

// With several matches the first in the order of managed_windows wins; 0 means none.
xcb_window_t Desktop::window_of(const std::string& instance) {
    for (const xcb_window_t window : managed_windows()) {
        if (instance_part(window) == instance) return window;
    }
    return 0;
}

void Desktop::close(Client& client) {
    end(client.process);
    // The process has been reaped and its pid may be used again, so it must not stay in the list
    // end_all signals.
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client.process), clients_.end());
    // Waits so that the next step of a test doesn't find the old window. Without a window manager
    // this depends on _NET_CLIENT_LIST, and a list that still names the window costs the full five
    // seconds.
    wait_until([&] { return !managed(client.window); });
    client = {};
}

xcb_atom_t Desktop::atom_named(const char* name) { return intern_atom(connection_, name); }

// pekwm now and then leaves a new client unmanaged until the next event comes: a window made
// and destroyed on the root brings one.
void Desktop::nudge_window_manager() {
    const xcb_window_t nudge = xcb_generate_id(connection_);
    // Input-only, outside the screen and never mapped, so it leaves no trace in the pictures
    // painted_frame compares.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, nudge, root_, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_destroy_window(connection_, nudge);
    xcb_flush(connection_);
}

bool Desktop::probe_window_manager() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t probe = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    bool managed = false;
    // Up to 50 tries of 100 ms. A map request lost during start leaves the window unmapped, so
    // mapping it again sends a new one; once it is mapped, a further request does nothing.
    for (int attempt = 0; attempt < 50 && !managed; ++attempt) {
        xcb_map_window(connection_, probe);
        xcb_flush(connection_);
        // this-> is needed because the local flag hides the method of the same name.
        managed = wait_until_within(100, [&] { return this->managed(probe); });
    }
    xcb_destroy_window(connection_, probe);
    xcb_flush(connection_);
    // Gone from the list once the manager has seen it go (a window destroyed has no WM_STATE
    // to wait for).
    return managed && wait_until([&] {
               const auto listed = client_list();
               return std::find(listed.begin(), listed.end(), probe) == listed.end();
           });
}

bool Desktop::root_has(const char* property) {
    // Asks for zero bytes of the value, as the type alone answers the question: it is None when
    // the property doesn't exist.
    auto* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_, atom_named(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        nullptr);
    const bool present = reply != nullptr && reply->type != XCB_ATOM_NONE;
    free(reply);
    return present;
}

// Reads at most 4096 ids; a longer list would be cut there. A missing property gives an empty
// list.
std::vector<std::uint32_t> Desktop::root_windows(const char* property) {
    return window_words(root_, property, XCB_ATOM_WINDOW, 4096);
}

// Sends to the root, with the two substructure masks, because that is where a window manager
// listens for requests. The window meant is named inside the event. Data words other than the
// first stay 0.
void Desktop::send_to_root(xcb_window_t window, const char* message, std::uint32_t first_datum) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom_named(message);
    event.data.data32[0] = first_datum;
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
}

void Desktop::set_root_windows(const char* property, const std::vector<xcb_window_t>& windows) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom_named(property), XCB_ATOM_WINDOW,
                        32, static_cast<std::uint32_t>(windows.size()), windows.data());
    xcb_flush(connection_);
    // A round trip used as a barrier: the server handles a connection's requests in order, so once
    // this reply is here the property is set, and another client that reads it sees the new value.
    // free accepts the null of a failed reply.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void Desktop::set_root_cardinal(const char* property, std::uint32_t value) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom_named(property), XCB_ATOM_CARDINAL,
                        32, 1, &value);
    xcb_flush(connection_);
    // The same barrier as in set_root_windows.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

// A window manager may hand the focus to a newer window a moment later (i3, and pekwm, which
// manages a new client late): asked again until the window stays active.
void Desktop::activate(xcb_window_t window) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        send_to_root(window, "_NET_ACTIVE_WINDOW", 2);  // 2: from a pager, which is obeyed
        // Counts as done when the window becomes active within five seconds and is still so 300 ms
        // later. If another window takes over after 100 ms, the request is sent again. After five
        // tries it returns without telling, so a caller that depends on the focus has to check
        // active_window.
        if (wait_until([&] { return active_window() == window; }) &&
            !wait_until_within(300, [&] { return active_window() != window; })) {
            return;
        }
    }
}

void Desktop::minimize(xcb_window_t window) {
    send_to_root(window, "WM_CHANGE_STATE", 3);  // IconicState
    // Satisfied either by the window being unmapped or by the hidden state, as window managers
    // differ in how they minimize. Running out of time isn't reported.
    wait_until([&] { return !shown(window); });
}

bool Desktop::add_state(xcb_window_t window, const std::vector<std::string>& states) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom_named("_NET_WM_STATE");
    event.data.data32[0] = 1;  // add
    // The message has room for two states, in words 1 and 2. More names than that aren't sent, yet
    // the check below asks for all of them, so pass at most two.
    for (std::size_t i = 0; i < states.size() && i < 2; ++i) event.data.data32[1 + i] = atom_named(states[i].c_str());
    event.data.data32[3] = 2;  // from a pager
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
    // True only when the window itself carries every state asked for; a window manager that
    // doesn't support one leads to false after two seconds.
    return wait_until_within(2000, [&] {
        const auto held = window_words(window, "_NET_WM_STATE");
        return std::all_of(states.begin(), states.end(), [&](const std::string& state) {
            return std::find(held.begin(), held.end(), atom_named(state.c_str())) != held.end();
        });
    });
}

bool Desktop::raise(xcb_window_t window, xcb_window_t over) {
    // As a pager asks (_NET_RESTACK_WINDOW: sibling none, Above), then as the client itself
    // would (a ConfigureRequest, which the window manager gets in its place).
    send_to_root(window, "_NET_RESTACK_WINDOW", 2);
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(connection_);
    // Compares top-levels, because a window manager may have put each window into a frame and only
    // the frames are the root's children. The search for `over` starts at the raised window, so it
    // succeeds only if `over` lies beneath. A window that is gone has top-level 0, which isn't in
    // the list.
    return wait_until_within(2000, [&] {
        const auto order = stacking_front_first();
        const auto front = std::find(order.begin(), order.end(), top_level(window));
        return front != order.end() && std::find(front, order.end(), top_level(over)) != order.end();
    });
}

void Desktop::lower(xcb_window_t window) {
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    // Ensures the server has handled the request on return. A window manager gets it passed on and
    // may restack a little later, which isn't waited for.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

bool Desktop::to_workspace(xcb_window_t window, std::uint32_t workspace) {
    send_to_root(window, "_NET_WM_DESKTOP", workspace);
    return wait_until_within(2000, [&] {
        const auto held = window_words(window, "_NET_WM_DESKTOP");
        return !held.empty() && held.front() == workspace;
    });
}

// Climbs from parent to parent until the next one is the root: for a client inside a frame it
// gives the frame, for an unframed one the window itself. The root, a destroyed window or more
// than 16 levels give 0.
xcb_window_t Desktop::top_level(xcb_window_t window) {
    for (int depth = 0; depth < 16 && window != 0; ++depth) {
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        const xcb_window_t parent = tree != nullptr ? tree->parent : 0;
        free(tree);
        if (parent == root_) return window;
        window = parent;
    }
    return 0;
}

// Meant for a child of the root, since the server reports x and y relative to the parent. The
// width it reports leaves the border out, so a window 100 wide with a border of 2 gives 104. All
// zeros when the window is gone.
Frame Desktop::outer_frame(xcb_window_t top) {
    auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, top), nullptr);
    Frame frame{};
    if (geometry != nullptr) {
        frame = {geometry->x, geometry->y, geometry->width + 2L * geometry->border_width,
                 geometry->height + 2L * geometry->border_width};
    }
    free(geometry);
    return frame;
}

// A compositor paints a moment after the server's state changes, and fades new windows in: the
// screen once it has stayed the same for `quiet_ms` (within 10 s).
std::string Desktop::settled_screen(int quiet_ms) {
    constexpr int kStep = 300;
    std::string before = screen_image();
    int quiet = 0;
    for (int waited = 0; waited < 10000 && quiet < quiet_ms; waited += kStep) {
        usleep(kStep * 1000);
        std::string now = screen_image();
        // Each unchanged pair adds 300 ms and a change starts over: a quiet_ms of 600 takes two
        // equal pairs in a row, 700 takes three. A failed, empty picture doesn't count as quiet.
        // When the ten seconds run out, the last picture is returned though it may still be
        // changing.
        quiet = !now.empty() && now == before ? quiet + kStep : 0;
        before = std::move(now);
    }
    return before;
}

// The whole root with the windows on it, as raw bytes row by row; empty when the server refuses.
std::string Desktop::screen_image() {
    auto* image = xcb_get_image_reply(
        connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0, kWidth, kHeight, ~0u), nullptr);
    std::string pixels;
    if (image != nullptr) {
        pixels.assign(reinterpret_cast<const char*>(xcb_get_image_data(image)),
                      static_cast<std::size_t>(xcb_get_image_data_length(image)));
    }
    free(image);
    return pixels;
}

// What the screen shows of a window alone on it: the pixels that differ from the desktop before
// any client came, by more than a shadow darkens it, within its top-level (where a panel's own
// pixels change too).
std::optional<Frame> Desktop::painted_frame(const Frame& around) {
    const std::string now = settled_screen();
    // Guards the indexing below: both pictures must be the same size and hold four bytes a pixel,
    // 5,242,880 in all.
    if (now.size() != background_.size() || now.size() < 4u * kWidth * kHeight) return std::nullopt;
    // Clipped to the screen, because a window may reach beyond its edges and the picture doesn't.
    const long left = std::max(0L, around.x), top = std::max(0L, around.y);
    const long right = std::min<long>(kWidth, around.x + around.width);
    const long bottom = std::min<long>(kHeight, around.y + around.height);
    long min_x = kWidth, min_y = kHeight, max_x = -1, max_y = -1;
    for (long y = top; y < bottom; ++y) {
        for (long x = left; x < right; ++x) {
            // Byte offset of the pixel: x 10, y 2 gives 4 * (2 * 1280 + 10) = 10280. Three of the
            // four bytes are colour channels; the fourth is padding and isn't compared.
            const std::size_t at = 4 * static_cast<std::size_t>(y * kWidth + x);
            int difference = 0;
            for (std::size_t channel = 0; channel < 3; ++channel) {
                difference += std::abs(static_cast<unsigned char>(now[at + channel]) -
                                       static_cast<unsigned char>(background_[at + channel]));
            }
            // A pixel darker by 30 in each channel adds up to 90 and passes for shadow; 40 in each
            // makes 120 and counts as the window's own.
            if (difference <= kShadowDifference) continue;
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
    }
    // max_x keeps its starting -1 only if no pixel counted.
    if (max_x < 0) return std::nullopt;
    // The bounds are inclusive, hence the + 1: columns 10 to 109 are 100 wide.
    return Frame{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

std::vector<xcb_window_t> Desktop::stacking_front_first() {
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    std::vector<xcb_window_t> windows;
    if (tree != nullptr) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        windows.assign(children, children + xcb_query_tree_children_length(tree));
    }
    free(tree);
    // The server lists children from the bottom of the stack to the top. Unmapped windows are in
    // the list as well.
    std::reverse(windows.begin(), windows.end());
    return windows;
}

namespace {
// WM_CLASS holds two strings, each ended by a null byte, instance first. From "xterm\0XTerm\0" the
// instance is the five bytes before the first null, and the class starts at byte 6 and ends before
// the next one. A value without a null is all instance, and its class is empty.
std::string wm_class_part(xcb_connection_t* connection, xcb_window_t window, bool class_wanted) {
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024), nullptr);
    std::string value;
    if (reply != nullptr && reply->format == 8) {
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    free(reply);
    const std::string instance = value.substr(0, value.find('\0'));
    if (!class_wanted) return instance;
    const std::string rest = value.size() > instance.size() ? value.substr(instance.size() + 1) : std::string();
    return rest.substr(0, rest.find('\0'));
}
}  // namespace

std::string Desktop::class_part(xcb_window_t window) { return wm_class_part(connection_, window, true); }
std::string Desktop::instance_part(xcb_window_t window) { return wm_class_part(connection_, window, false); }

// The length is in 32-bit words, and a longer value is cut. A missing property, one of another
// type or format, and a destroyed window all give an empty list, so callers can't tell these
// apart.
std::vector<std::uint32_t> Desktop::window_words(xcb_window_t window, const char* property, xcb_atom_t type,
                                                 std::uint32_t length) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, atom_named(property), type, 0, length), nullptr);
    std::vector<std::uint32_t> values;
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // XCB gives the value's length in bytes and packs its items as four bytes each, so 16
        // bytes are four words.
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return values;
}

// 0 both when the property is missing and when it names no window.
xcb_window_t Desktop::active_window() {
    const auto values = root_windows("_NET_ACTIVE_WINDOW");
    return values.empty() ? 0 : values.front();
}

std::vector<xcb_window_t> Desktop::client_list() { return root_windows("_NET_CLIENT_LIST"); }

bool Desktop::managed(xcb_window_t window) {
    if (!managed_desktop_) {
        const auto listed = client_list();
        return std::find(listed.begin(), listed.end(), window) != listed.end();
    }
    const auto state = window_words(window, "WM_STATE");
    if (state.empty() || (state.front() != 1 && state.front() != 3)) return false;  // Normal, Iconic
    auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    // Windows that bypass the window manager don't count, even if they carry a WM_STATE.
    const bool result = reply != nullptr && reply->override_redirect == 0;
    free(reply);
    return result;
}

// Searches the tree level by level, eight levels at most, because frames put clients at different
// depths. It doesn't look inside a managed window. The top level is gone through front first, so
// clients lying equally deep in frames of their own come out front first; siblings under one
// parent come in the server's order, bottom first.
std::vector<xcb_window_t> Desktop::managed_windows() {
    std::vector<xcb_window_t> found, level = stacking_front_first();
    for (int depth = 0; depth < 8 && !level.empty(); ++depth) {
        std::vector<xcb_window_t> next;
        for (const xcb_window_t window : level) {
            if (managed(window)) {
                found.push_back(window);
                continue;
            }
            auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
            if (tree != nullptr) {
                const xcb_window_t* children = xcb_query_tree_children(tree);
                next.insert(next.end(), children, children + xcb_query_tree_children_length(tree));
            }
            free(tree);
        }
        level = std::move(next);
    }
    return found;
}

bool Desktop::viewable(xcb_window_t window) {
    auto* reply = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    // Viewable means mapped along with all its ancestors: a mapped client in an unmapped frame is
    // not. A window covered by others still is.
    const bool result = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    free(reply);
    return result;
}

bool Desktop::shown(xcb_window_t window) { return viewable(window) && !has_state(window, "_NET_WM_STATE_HIDDEN"); }

bool Desktop::declares_shadow(xcb_window_t window) {
    // Only the presence of the property counts, not the sizes it holds.
    return !window_words(window, "_GTK_FRAME_EXTENTS", XCB_ATOM_CARDINAL).empty();
}

bool Desktop::has_state(xcb_window_t window, const char* state) {
    const std::vector<std::uint32_t> states = window_words(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    return std::find(states.begin(), states.end(), atom_named(state)) != states.end();
}

// The window with its decorations, in root coordinates. The position comes from translating the
// window's corner, since its own x and y are relative to its frame. A client of 400x300 at (105,
// 130) with extents 5, 5, 30, 5 gives 410x335 at (100, 100).
Frame Desktop::frame_of(xcb_window_t window) {
    auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    auto* position = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    auto* extents = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, atom_named("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    long left = 0, right = 0, top = 0, bottom = 0;
    // Expects exactly four words: left, right, top, bottom. Without them the extents stay 0 and
    // the result is the bare window.
    if (extents != nullptr && xcb_get_property_value_length(extents) == 16) {
        const auto* e = static_cast<const std::uint32_t*>(xcb_get_property_value(extents));
        left = e[0];
        right = e[1];
        top = e[2];
        bottom = e[3];
    }
    Frame frame{};
    if (geometry != nullptr && position != nullptr) {
        frame = {position->dst_x - left, position->dst_y - top, geometry->width + left + right,
                 geometry->height + top + bottom};
    }
    free(geometry);
    free(position);
    free(extents);
    return frame;
}

std::vector<std::string> Desktop::pid_namespace_launcher() {
    // --fork is needed because a new pid namespace applies to the children of the process that
    // asks for it. The client is thus a child of unshare, and the pid start() returns is
    // unshare's; launched_by finds the other.
    std::vector<std::string> launcher = {"/usr/bin/unshare", "--pid", "--fork"};
    // Without root a pid namespace may only be made inside a user namespace. The options go in
    // right after the program's path.
    if (geteuid() != 0) launcher.insert(launcher.begin() + 1, {"--user", "--map-root-user"});
    return launcher;
}

pid_t Desktop::launched_by(pid_t launcher) {
    std::string children;
    wait_until([&] {
        // Opened anew for each poll, since the launcher may not have forked yet. The file lists
        // the child pids separated by spaces.
        std::ifstream file("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children");
        return static_cast<bool>(std::getline(file, children)) && !children.empty();
    });
    // stol stops at the first space, so "4321 " gives 4321, the first child. If none appeared in
    // time, the "0" alone gives 0.
    return static_cast<pid_t>(std::stol("0" + children));
}

bool Desktop::wait_until(const std::function<bool()>& done) { return wait_until_within(5000, done); }

// Tests before the first sleep and once more after the last, so a condition already true costs
// nothing. Only the sleeps count towards the limit: a slow `done` makes the real wait longer.
bool Desktop::wait_until_within(int milliseconds, const std::function<bool()>& done) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (done()) return true;
        usleep(10000);
    }
    return done();
}

}  // namespace desktop_tests
