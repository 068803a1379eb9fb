#pragma once
// A scripted X server of our own for tests: a few windows and root properties, the requests the
// desktop source makes (InternAtom, QueryExtension, GetProperty, GetWindowAttributes,
// GetGeometry, TranslateCoordinates, QueryTree, X-Resource's QueryClientIds and QueryClientResources), and knobs that make it lie.
// It listens where every X client looks for display :N, on Linux's abstract socket
// "/tmp/.X11-unix/X<N>" for a free N (no file is made), serves one connection at a time on a
// thread of the test, and counts what it was asked.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>


namespace testing_support {

struct FakeWindow {
    std::uint32_t id = 0;
    std::optional<std::uint32_t> pid;  // _NET_WM_PID
    std::optional<std::string> name = "window";  // _NET_WM_NAME, UTF8_STRING
    std::string class_name = "App";    // the class part of WM_CLASS
    std::int16_t x = 10, y = 20;
    std::uint16_t width = 300, height = 200;
    std::uint16_t border = 0;
    std::uint32_t parent = 0;       // 0: a child of the root; else the frame it was put in
    bool viewable = true;
    bool gone_for_details = false;  // GetGeometry and TranslateCoordinates answer BadWindow
    bool hidden = false;            // _NET_WM_STATE holds _NET_WM_STATE_HIDDEN
    bool desktop_type = false;      // _NET_WM_WINDOW_TYPE is _NET_WM_WINDOW_TYPE_DESKTOP
    bool override_redirect = false;
    // _NET_FRAME_EXTENTS and _GTK_FRAME_EXTENTS: left, right, top, bottom.
    std::optional<std::vector<std::uint32_t>> frame_extents = std::nullopt, shadow_extents = std::nullopt;
    std::vector<std::string> states = {};  // more of _NET_WM_STATE: "_NET_WM_STATE_FULLSCREEN", "…_SHADED"
    // WM_STATE's state (1 Normal, 3 Iconic, 0 Withdrawn); nothing: Normal where the client list
    // names the window and there is a window manager, else no WM_STATE at all.
    std::optional<std::uint32_t> wm_state = std::nullopt;
    // When set, the name is this many long_name_fills, made only while serving: a test process holding
    // it would be counted in the program's peak memory (a forked child's, until exec).
    std::uint32_t long_name = 0;
    char long_name_fill = 'n';
};

// The property reply a test writes itself, bytes and all, for a window's property.
struct RawReply {
    std::uint8_t format = 8;
    std::uint32_t type = 0;          // 0: UTF8_STRING
    std::uint32_t stated_items = 0;  // the value length the reply claims
    std::string carried;             // what it carries
};

struct FakeXServerScript {
    std::vector<FakeWindow> windows;
    // The stacking hint, bottom to top; empty: the windows in order. The server's own stacking
    // (the root's children) is the hint's order, of the windows that exist and have no parent.
    std::vector<std::uint32_t> stacking;
    // _NET_CLIENT_LIST_STACKING where the window manager's hint differs from the server's
    // stacking; an empty list: the hint is not set at all.
    std::optional<std::vector<std::uint32_t>> stacking_hint;
    std::vector<std::uint32_t> virtual_roots;  // _NET_VIRTUAL_ROOTS, when not empty
    std::optional<std::uint16_t> root_children_claimed;  // QueryTree of the root claims this many
    std::vector<std::uint32_t> clients;   // empty: the stacking list
    // When set, QueryTree of a window below the root names its children over and over, to this
    // many in all.
    std::uint16_t children_repeated_to = 0;
    // Whether a window manager redirects the root's structure (and so puts WM_STATE on the
    // windows it manages).
    bool window_manager = true;
    std::uint32_t wm_check = 0;  // _NET_SUPPORTING_WM_CHECK, when not 0
    std::uint32_t active = 0;             // 0: the last window
    // X-Resource: each client id base's process (the client bits of a window id name its
    // client: id & ~0x1FFFFF); no X-Resource at all when empty.
    std::map<std::uint32_t, std::int32_t> client_processes;
    int screens = 1;                      // roots 0x100, 0x200, …
    bool first_screen_absurd = false;     // screen 0 claims 255 depths of 65535 visuals
    int vendor_overrun = 0;               // the vendor's length claims this many bytes more
    std::map<std::pair<std::uint32_t, std::string>, RawReply> raw_properties;
    // A property whose reply claims `items` of its format and streams zeros for as long as the
    // client reads, whatever was asked for.
    struct HugeReply {
        std::uint32_t window;
        std::string property;
        std::uint8_t format;
        std::uint32_t items;
    };
    std::optional<HugeReply> huge_reply;
    bool flood_events = false;            // events without end once the setup is sent
    // The first request of this kind ("GetGeometry", "InternAtom", …, or "setup" for the
    // connection setup) and all after it: never answered (silent), or the connection closed
    // instead (close).
    std::string silent_at, close_at;
    std::string required_cookie;          // MIT-MAGIC-COOKIE-1 data it insists on, if any
    int lowest_display = 0;               // the display number to try first; 0: one near 4000
};

class FakeXServer {
public:
    explicit FakeXServer(FakeXServerScript script);
    ~FakeXServer();
    FakeXServer(const FakeXServer&) = delete;
    FakeXServer& operator=(const FakeXServer&) = delete;

    int number() const { return number_; }
    std::string display() const { return ":" + std::to_string(number_); }
    std::string display(int screen) const { return display() + "." + std::to_string(screen); }
    // Requests of each kind (by name) made on each window, and the cookie data sent at setup.
    int requests_on(std::uint32_t window, const std::string& kind) const;
    int requests() const { return total_requests_; }
    // Round trips: how often the server had answered every request that had come and the client
    // sent more (a client that waits for its answers before asking again).
    int round_trips() const { return round_trips_; }
    std::string cookie_sent() const;

private:
    void serve();
    void serve_one(int fd);

    FakeXServerScript script_;
    int number_ = 0;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::uint32_t, std::string>, int> counts_;
    std::atomic<int> total_requests_{0};
    std::atomic<int> round_trips_{0};
    std::string cookie_;
};

}  // namespace testing_support
