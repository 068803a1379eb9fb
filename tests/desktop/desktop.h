#pragma once
// A throwaway X desktop for one test: Xvfb and a window manager (openbox, i3, xfwm4, fluxbox,
// pekwm, ctwm, mutter, kwin_x11, muffin or marco),
// with clients of our own (tools/desktop_client) or real ones, and the test's own connection to
// ask the server what it holds. Everything started is ended by its process id.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "tests/support/temp_dir.h"

namespace desktop_tests {

struct Frame {
    long x, y, width, height;  // the outer frame, as the X server and the window manager say
};

struct Client {
    pid_t process = 0;
    xcb_window_t window = 0;
};

class Desktop {
public:
    // Sway: a Wayland compositor, whose X server is its XWayland (no Xvfb).
    enum class WindowManager {
        Openbox, I3, Xfwm4, Fluxbox, Pekwm, Ctwm, Mutter, Kwin, Muffin, Marco, Enlightenment, Sway, None
    };
    // Empty when Xvfb or the window manager is not installed.
    static std::string missing_program(WindowManager window_manager = WindowManager::Openbox);

    explicit Desktop(WindowManager window_manager = WindowManager::Openbox);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const std::string& display() const { return display_; }
    pid_t server() const { return server_; }  // the X server's process

    // Starts a client with desktop_client's options and waits until its window is shown (and
    // managed, where there is a window manager).
    Client open_window(const std::vector<std::string>& options);
    // Several windows of one process: desktop_client's windows separated by --and. A launcher
    // (unshare …) may start it; the process is then the launcher's.
    std::vector<Client> open_windows(const std::vector<std::string>& options,
                                     const std::vector<std::string>& launcher = {});
    // Starts a real client (argv[0] a full path) in a UTF-8 locale, and waits until the window
    // manager shows its window whose WM_CLASS instance is `instance`.
    Client start_client(const std::vector<std::string>& argv, const std::string& instance);
    // That client's window of another instance name (a second window of one application).
    xcb_window_t window_of(const std::string& instance);
    void close(Client& client);  // ends the client and waits until its window is gone
    // Under sway: a native Wayland client (GTK on its Wayland backend).
    pid_t start_wayland_client(const std::vector<std::string>& argv);

    // Without a window manager: stand in for one by writing a root window list property.
    void set_root_windows(const char* property, const std::vector<xcb_window_t>& windows);
    void set_root_cardinal(const char* property, std::uint32_t value);
    xcb_window_t root() const { return root_; }

    void activate(xcb_window_t window);  // through the window manager, as a pager would, until it stays active
    void minimize(xcb_window_t window);
    // _NET_WM_STATE added (maximized: both atoms), as a pager asks; true once the window manager
    // has set it.
    bool add_state(xcb_window_t window, const std::vector<std::string>& states);
    bool raise(xcb_window_t window, xcb_window_t over);  // true once it stands in front of `over`
    void lower(xcb_window_t window);  // below all others, as its client would ask
    bool to_workspace(xcb_window_t window, std::uint32_t workspace);  // _NET_WM_DESKTOP
    // The top-level (the root's child) that holds the window, and its outer edge.
    xcb_window_t top_level(xcb_window_t window);
    Frame outer_frame(xcb_window_t top);
    std::vector<xcb_window_t> stacking_front_first();  // the root's children
    std::string class_part(xcb_window_t window);         // of WM_CLASS
    std::string instance_part(xcb_window_t window);
    xcb_window_t active_window();
    xcb_atom_t atom_named(const char* name);
    std::vector<xcb_window_t> client_list();  // _NET_CLIENT_LIST, as the window manager says
    // What the window manager really manages: WM_STATE Normal or Iconic on a window that is not
    // override-redirect (without a window manager: what _NET_CLIENT_LIST names); and every such
    // window on the screen, from the top-levels down.
    bool managed(xcb_window_t window);
    std::vector<xcb_window_t> managed_windows();
    Frame frame_of(xcb_window_t window);
    // The edges of what is painted of a window alone on the screen, inside `around` (its
    // top-level, or more where the frame is drawn outside it): the screen as the server holds
    // it, against the desktop before any client.
    std::optional<Frame> painted_frame(const Frame& around);
    bool viewable(xcb_window_t window);
    bool shown(xcb_window_t window);  // viewable, and not _NET_WM_STATE_HIDDEN (mutter keeps a minimized frame mapped)
    bool has_state(xcb_window_t window, const char* state);  // in its _NET_WM_STATE
    bool declares_shadow(xcb_window_t window);                // _GTK_FRAME_EXTENTS: it draws its own frame

    // How a sandbox starts an app (Flatpak, bubblewrap and firejail alike): in a pid namespace
    // of its own, where it is pid 1; and the process the launcher started, as the host numbers
    // it (its one child).
    static std::vector<std::string> pid_namespace_launcher();
    static pid_t launched_by(pid_t launcher);

    // Polls until `done` holds (the window manager works asynchronously); false on time-out.
    static bool wait_until(const std::function<bool()>& done);
    static bool wait_until_within(int milliseconds, const std::function<bool()>& done);

private:
    std::vector<std::uint32_t> root_windows(const char* property);
    // A property's 32-bit values, of any type unless one is named.
    std::vector<std::uint32_t> window_words(xcb_window_t window, const char* property,
                                            xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY, std::uint32_t length = 64);
    void start_xvfb();
    void start_sway();
    void start_window_manager(WindowManager window_manager);
    void end_all();
    bool root_has(const char* property);
    bool probe_window_manager();
    void nudge_window_manager();
    void send_to_root(xcb_window_t window, const char* message, std::uint32_t first_datum);
    std::string screen_image();  // the root's pixels, 32 bits each
    std::string settled_screen(int quiet_ms = 300);

    testing_support::TempDir home_;
    std::string display_;
    pid_t server_ = 0;
    pid_t window_manager_ = 0;
    bool managed_desktop_ = false;  // a window manager runs (sway's is the compositor itself)
    pid_t session_bus_ = 0;  // for the window managers that read their settings over D-Bus
    std::string background_;  // the screen once the window manager is up
    std::vector<std::string> wayland_env_;  // under sway: what its clients need to find it
    std::vector<pid_t> clients_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

}  // namespace desktop_tests
