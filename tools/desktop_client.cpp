// A small X client of our own: top-level windows with chosen properties, for the desktop
// tests, the run command's sample window and the benchmarks. It prints each window's id on a
// line of its own and then keeps the windows until it is ended by a signal.
//
// usage: desktop_client WINDOW [--and WINDOW]... [--managed] [--extra-windows N]
//                       [--set-root-lists [--join]] [--beneath]
// WINDOW: [--title TEXT] [--net-name HEX] [--wm-name-latin1 HEX] [--class INSTANCE CLASS]
//         [--pid N] [--geometry WIDTH HEIGHT X Y] [--property NAME TYPE FORMAT HEX]...
//         [--net-name-size BYTES]
// --and starts another window of this same process (and connection), mapped after the ones
// before it; the first window is the one the other options speak of.
// --net-name-size sets _NET_WM_NAME to that many bytes of 'x' (beyond what an argument holds);
// --extra-windows first maps N more windows from a child process of their own (a process
// other than ours, ended with ours), each claiming one of 50 pids not its own, for benchmarks;
// --set-root-lists stands in for a window manager: the root window's stacking and client lists
// name them all, ours on top and active (--beneath: ours at the bottom of the lists and of the
// server's stacking, still active, as it also asks a window manager with --managed; --join:
// the windows the lists already name stay in them).
// --net-name and --wm-name-latin1 take hexadecimal, so that any bytes can be set; --title sets
// _NET_WM_NAME to plain text. Without --pid, _NET_WM_PID is this process's own. --managed
// waits (up to 5 s each) for a window manager, for it to manage the window and to make it
// the active one, before printing the window's id.

#include <signal.h>
#include <sys/prctl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "tools/xcb_atom.h"

namespace {

std::string from_hex(const char* hex) {
    std::string bytes;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    }
    return bytes;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) { return intern_atom(connection, name); }

void set_property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                  xcb_atom_t type, std::uint8_t format, const void* data, size_t count) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, format,
                        static_cast<std::uint32_t>(count), data);
}

// Whether the root window's list property exists and, unless `window` is none, holds it.
bool root_lists(xcb_connection_t* connection, xcb_window_t root, const char* property,
                xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, root, atom(connection, property), XCB_ATOM_WINDOW, 0, 4096),
        nullptr);
    bool found = reply != nullptr && reply->type != XCB_ATOM_NONE && window == XCB_WINDOW_NONE;
    if (reply != nullptr && reply->format == 32) {
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i) found = windows[i] == window;
    }
    free(reply);
    return found;
}

// The windows the root window's list property holds.
std::vector<xcb_window_t> root_list(xcb_connection_t* connection, xcb_window_t root, const char* property) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, root, atom(connection, property), XCB_ATOM_WINDOW, 0, 65536),
        nullptr);
    std::vector<xcb_window_t> windows;
    if (reply != nullptr && reply->format == 32) {
        const auto* first = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        windows.assign(first, first + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return windows;
}

size_t root_list_length(xcb_connection_t* connection, xcb_window_t root, const char* property) {
    return root_list(connection, root, property).size();
}

struct Property {
    std::string name, type;
    std::uint8_t format;
    std::string hex;
};

// What one window is made with.
struct WindowOptions {
    const char* net_name = nullptr;
    const char* wm_name = nullptr;
    std::string instance = "desktop_client", class_name = "DesktopClient";
    const char* pid = nullptr;
    std::string title;
    std::vector<Property> properties;
    size_t net_name_size = 0;
    std::uint16_t width = 400, height = 300;
    std::int16_t x = 100, y = 100;
};

xcb_window_t make_window(xcb_connection_t* connection, const xcb_screen_t* screen, const WindowOptions& options) {
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, options.x, options.y, options.width,
                      options.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    if (options.net_name != nullptr || !options.title.empty()) {
        const std::string bytes = options.net_name != nullptr ? from_hex(options.net_name) : options.title;
        set_property(connection, window, atom(connection, "_NET_WM_NAME"),
                     atom(connection, "UTF8_STRING"), 8, bytes.data(), bytes.size());
    }
    if (options.wm_name != nullptr) {
        const std::string bytes = from_hex(options.wm_name);
        set_property(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, bytes.data(), bytes.size());
    }
    // Before the --property ones, which may set it otherwise.
    const std::string wm_class = options.instance + '\0' + options.class_name + '\0';
    set_property(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class.data(), wm_class.size());
    for (const Property& property : options.properties) {
        const std::string bytes = from_hex(property.hex.c_str());
        const size_t unit = property.format / 8u;
        set_property(connection, window, atom(connection, property.name.c_str()),
                     atom(connection, property.type.c_str()), property.format, bytes.data(),
                     unit == 0 ? 0 : bytes.size() / unit);
    }
    if (options.net_name_size > 0) {
        // In pieces: one request holds at most a few MiB.
        const std::string piece(std::min<size_t>(options.net_name_size, 4u << 20), 'x');
        const xcb_atom_t name = atom(connection, "_NET_WM_NAME"), utf8 = atom(connection, "UTF8_STRING");
        for (size_t done = 0; done < options.net_name_size; done += piece.size()) {
            const size_t count = std::min(piece.size(), options.net_name_size - done);
            xcb_change_property(connection, done == 0 ? XCB_PROP_MODE_REPLACE : XCB_PROP_MODE_APPEND,
                                window, name, utf8, 8, static_cast<std::uint32_t>(count), piece.data());
        }
    }
    const std::uint32_t pid_value =
        static_cast<std::uint32_t>(options.pid != nullptr ? strtol(options.pid, nullptr, 10) : getpid());
    set_property(connection, window, atom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, &pid_value, 1);
    // WM_NORMAL_HINTS with USPosition and USSize, so the window manager keeps our geometry.
    std::uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = static_cast<std::uint32_t>(options.x);
    hints[2] = static_cast<std::uint32_t>(options.y);
    hints[3] = options.width;
    hints[4] = options.height;
    set_property(connection, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, hints, 18);
    return window;
}

// The extra windows, mapped by a child process of their own, which ends with this one; their
// ids, in the order made.
std::vector<xcb_window_t> extra_windows_of_another_process(int count) {
    int ids[2];
    if (pipe(ids) != 0) return {};
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        close(ids[0]);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(0);
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) _exit(1);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const std::uint32_t values[] = {screen->white_pixel};
        const xcb_atom_t net_wm_name = atom(connection, "_NET_WM_NAME"), utf8_string = atom(connection, "UTF8_STRING"),
                         net_wm_pid = atom(connection, "_NET_WM_PID");
        std::vector<xcb_window_t> made;
        for (int k = 0; k < count; ++k) {
            const xcb_window_t extra = xcb_generate_id(connection);
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, extra, screen->root, static_cast<std::int16_t>(k % 500),
                              static_cast<std::int16_t>(k % 300), 200, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen->root_visual, XCB_CW_BACK_PIXEL, values);
            const std::string extra_name = "extra " + std::to_string(k);
            set_property(connection, extra, net_wm_name, utf8_string, 8, extra_name.data(), extra_name.size());
            set_property(connection, extra, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, "extra\0Extra\0", 12);
            const std::uint32_t extra_pid = 7000 + static_cast<std::uint32_t>(k % 50);
            set_property(connection, extra, net_wm_pid, XCB_ATOM_CARDINAL, 32, &extra_pid, 1);
            xcb_map_window(connection, extra);
            made.push_back(extra);
        }
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        const char* bytes = reinterpret_cast<const char*>(made.data());
        for (size_t left = made.size() * sizeof(xcb_window_t); left > 0;) {
            const ssize_t written = write(ids[1], bytes, left);
            if (written <= 0) _exit(1);
            bytes += written;
            left -= static_cast<size_t>(written);
        }
        close(ids[1]);
        for (;;) pause();
    }
    close(ids[1]);
    std::vector<xcb_window_t> made(static_cast<size_t>(count));
    char* bytes = reinterpret_cast<char*>(made.data());
    size_t got = 0;
    while (got < made.size() * sizeof(xcb_window_t)) {
        const ssize_t n = read(ids[0], bytes + got, made.size() * sizeof(xcb_window_t) - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(ids[0]);
    made.resize(got / sizeof(xcb_window_t));
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<WindowOptions> windows(1);
    bool wait_until_managed = false;
    int extra_windows = 0;
    bool set_root_lists = false;
    bool beneath = false;
    bool join = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        WindowOptions& window = windows.back();
        if (option == "--and") {
            windows.emplace_back();
        } else if (option == "--net-name" && i + 1 < argc) {
            window.net_name = argv[++i];
        } else if (option == "--title" && i + 1 < argc) {
            window.title = argv[++i];
        } else if (option == "--managed") {
            wait_until_managed = true;
        } else if (option == "--wm-name-latin1" && i + 1 < argc) {
            window.wm_name = argv[++i];
        } else if (option == "--property" && i + 4 < argc) {
            // Any property, of any type and format, for hostile windows.
            window.properties.push_back({argv[i + 1], argv[i + 2], static_cast<std::uint8_t>(atoi(argv[i + 3])), argv[i + 4]});
            i += 4;
        } else if (option == "--net-name-size" && i + 1 < argc) {
            window.net_name_size = strtoul(argv[++i], nullptr, 10);
        } else if (option == "--set-root-lists") {
            set_root_lists = true;
        } else if (option == "--beneath") {
            beneath = true;
        } else if (option == "--join") {
            join = true;
        } else if (option == "--extra-windows" && i + 1 < argc) {
            extra_windows = atoi(argv[++i]);
        } else if (option == "--class" && i + 2 < argc) {
            window.instance = argv[++i];
            window.class_name = argv[++i];
        } else if (option == "--pid" && i + 1 < argc) {
            window.pid = argv[++i];
        } else if (option == "--geometry" && i + 4 < argc) {
            window.width = static_cast<std::uint16_t>(atoi(argv[++i]));
            window.height = static_cast<std::uint16_t>(atoi(argv[++i]));
            window.x = static_cast<std::int16_t>(atoi(argv[++i]));
            window.y = static_cast<std::int16_t>(atoi(argv[++i]));
        } else {
            fprintf(stderr, "desktop_client: unknown or incomplete option %s\n", option.c_str());
            return 2;
        }
    }

    // Before our own connection: a forked child must not share it.
    std::vector<xcb_window_t> stacking;
    if (extra_windows > 0) {
        stacking = extra_windows_of_another_process(extra_windows);
        if (stacking.size() != static_cast<size_t>(extra_windows)) {
            fprintf(stderr, "desktop_client: the extra windows were not made\n");
            return 1;
        }
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "desktop_client: cannot reach the X server\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    std::vector<xcb_window_t> made;
    for (const WindowOptions& options : windows) made.push_back(make_window(connection, screen, options));
    const xcb_window_t window = made.front();
    xcb_flush(connection);
    // The window manager takes the extra windows one by one; ours comes last, so that it is the
    // one left active.
    if (wait_until_managed && extra_windows > 0) {
        for (int waited = 0; waited < 120000; waited += 100) {
            if (root_list_length(connection, screen->root, "_NET_CLIENT_LIST") >= static_cast<size_t>(extra_windows)) break;
            usleep(100000);
        }
    }
    if (wait_until_managed) {
        for (int waited = 0; waited < 5000 && !root_lists(connection, screen->root, "_NET_CLIENT_LIST_STACKING", XCB_WINDOW_NONE); waited += 20) {
            usleep(20000);
        }
    }
    for (const xcb_window_t each : made) xcb_map_window(connection, each);
    if (set_root_lists) {  // the server stacks ours where the lists will say
        const std::uint32_t stack_mode = beneath ? XCB_STACK_MODE_BELOW : XCB_STACK_MODE_ABOVE;
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &stack_mode);
    }
    xcb_flush(connection);
    if (wait_until_managed) {
        // A window manager that is still starting may drop a map request: ask again until
        // it lists the window, then ask it to activate the window, as a pager would.
        for (int waited = 0; waited < 5000 + 10 * extra_windows; waited += 100) {
            if (root_lists(connection, screen->root, "_NET_CLIENT_LIST", window)) break;
            usleep(100000);
            xcb_map_window(connection, window);
            xcb_flush(connection);
        }
        xcb_client_message_event_t activate{};
        activate.response_type = XCB_CLIENT_MESSAGE;
        activate.format = 32;
        activate.window = window;
        activate.type = atom(connection, "_NET_ACTIVE_WINDOW");
        activate.data.data32[0] = 2;
        xcb_send_event(connection, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&activate));
        xcb_flush(connection);
        for (int waited = 0; waited < 5000; waited += 20) {
            if (root_lists(connection, screen->root, "_NET_ACTIVE_WINDOW", window)) break;
            usleep(20000);
        }
        if (beneath) {  // active, and below every other window, as far as the manager lets it
            const std::uint32_t below = XCB_STACK_MODE_BELOW;
            xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
            free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        }
    }

    if (set_root_lists) {
        std::vector<xcb_window_t> clients = stacking;
        if (join) {
            const std::vector<xcb_window_t> listed = root_list(connection, screen->root, "_NET_CLIENT_LIST_STACKING");
            stacking.insert(stacking.begin(), listed.begin(), listed.end());
            const std::vector<xcb_window_t> managed = root_list(connection, screen->root, "_NET_CLIENT_LIST");
            clients.insert(clients.begin(), managed.begin(), managed.end());
        }
        stacking.insert(beneath ? stacking.begin() : stacking.end(), made.begin(), made.end());
        clients.insert(clients.end(), made.begin(), made.end());
        const auto set_list = [&](const char* property, const xcb_window_t* listed, size_t count) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, atom(connection, property),
                                XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(count), listed);
        };
        set_list("_NET_CLIENT_LIST_STACKING", stacking.data(), stacking.size());
        set_list("_NET_CLIENT_LIST", clients.data(), clients.size());
        set_list("_NET_ACTIVE_WINDOW", &window, 1);
        // What a window manager says it supports; xdotool asks before it reads the lists.
        const xcb_atom_t supported[] = {atom(connection, "_NET_ACTIVE_WINDOW"),
                                        atom(connection, "_NET_CLIENT_LIST"),
                                        atom(connection, "_NET_CLIENT_LIST_STACKING")};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, atom(connection, "_NET_SUPPORTED"),
                            XCB_ATOM_ATOM, 32, 3, supported);
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    for (const xcb_window_t each : made) printf("%u\n", each);
    fflush(stdout);
    // The windows live as long as this process; the connection goes with it.
    for (;;) pause();
}
