// The desktop of an X server with a window manager that follows the Extended Window Manager
// Hints. One connection and three round trips: the atoms, the root window's lists, then every
// property of every listed window, all asked for before any reply is read. X errors arrive as
// replies here and are dropped: a window that vanished meanwhile simply lacks its properties.

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <memory>

#include <xcb/xcb.h>

#include "apple/substitute/desktop/desktop.h"

namespace substitute {
namespace {

enum Atom {
    kClientListStacking,
    kClientList,
    kActiveWindow,
    kWmState,
    kWmStateHidden,
    kWmWindowType,
    kWmWindowTypeDesktop,
    kWmPid,
    kWmName,
    kFrameExtents,
};
constexpr size_t kAtomCount = kFrameExtents + 1;
constexpr const char* kAtomNames[] = {
    "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_PID",
    "_NET_WM_NAME", "_NET_FRAME_EXTENTS"};

// Property values may be long (a 1 MiB title); this many 32-bit units at the most.
constexpr std::uint32_t kMaxPropertyLength = 1u << 24;

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Connection {
    explicit Connection(const char* display) : handle(xcb_connect(display, &screen_number)) {}
    ~Connection() { xcb_disconnect(handle); }
    xcb_connection_t* handle;
    int screen_number = 0;
};

// The reply, or nothing when the server answered with an error (which is dropped).
template <typename T, typename Cookie, typename Read>
Reply<T> reply(xcb_connection_t* connection, Cookie cookie, Read read) {
    xcb_generic_error_t* error = nullptr;
    Reply<T> result(read(connection, cookie, &error));
    free(error);
    return result;
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return reply<xcb_get_property_reply_t>(c, cookie, xcb_get_property_reply);
}

std::string bytes_of(const xcb_get_property_reply_t& value) {
    if (value.format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(&value)),
                       static_cast<size_t>(xcb_get_property_value_length(&value)));
}

std::vector<std::uint32_t> cardinals_of(const xcb_get_property_reply_t* value) {
    if (value == nullptr || value->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(value));
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(value) / 4);
}

// STRING properties are ISO Latin-1.
std::string latin1_to_utf8(const std::string& latin1) {
    std::string utf8;
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += static_cast<char>(byte);
        } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

std::optional<std::string> text_of(const xcb_get_property_reply_t* value) {
    if (value == nullptr || value->type == XCB_ATOM_NONE) return std::nullopt;
    const std::string bytes = bytes_of(*value);
    return value->type == XCB_ATOM_STRING ? latin1_to_utf8(bytes) : bytes;
}

// WM_CLASS holds "instance\0class\0"; the class part names the application.
std::optional<std::string> class_of(const xcb_get_property_reply_t* value) {
    if (value == nullptr || value->type == XCB_ATOM_NONE) return std::nullopt;
    const std::string bytes = bytes_of(*value);
    const size_t first_end = bytes.find('\0');
    if (first_end == std::string::npos) return std::nullopt;
    std::string class_part = bytes.substr(first_end + 1);
    class_part = class_part.substr(0, class_part.find('\0'));
    return value->type == XCB_ATOM_STRING ? latin1_to_utf8(class_part) : class_part;
}

bool contains(const std::vector<std::uint32_t>& values, std::uint32_t wanted) {
    return std::find(values.begin(), values.end(), wanted) != values.end();
}

struct WindowRequests {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_property_cookie_t state, type, pid, net_name, wm_name, wm_class, extents;
};

WindowRequests ask_about(xcb_connection_t* c, xcb_window_t window, xcb_window_t root,
                         const std::array<xcb_atom_t, kAtomCount>& atoms) {
    const auto get = [&](xcb_atom_t name, xcb_atom_t type, std::uint32_t length) {
        return xcb_get_property(c, 0, window, name, type, 0, length);
    };
    return {xcb_get_window_attributes(c, window),
            xcb_get_geometry(c, window),
            xcb_translate_coordinates(c, window, root, 0, 0),
            get(atoms[kWmState], XCB_ATOM_ATOM, 1024),
            get(atoms[kWmWindowType], XCB_ATOM_ATOM, 1024),
            get(atoms[kWmPid], XCB_ATOM_CARDINAL, 1),
            get(atoms[kWmName], XCB_GET_PROPERTY_TYPE_ANY, kMaxPropertyLength),
            get(XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kMaxPropertyLength),
            get(XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, kMaxPropertyLength),
            get(atoms[kFrameExtents], XCB_ATOM_CARDINAL, 4)};
}

struct WindowReading {
    bool viewable = false;
    std::optional<std::int32_t> pid;
    std::optional<DesktopWindow> listed;  // not when minimized, the desktop, gone or unmapped
};

WindowReading read_replies(xcb_connection_t* c, xcb_window_t window,
                            const WindowRequests& asked,
                            const std::array<xcb_atom_t, kAtomCount>& atoms) {
    // Every reply is read, listed or not, so none is left waiting.
    const auto attributes =
        reply<xcb_get_window_attributes_reply_t>(c, asked.attributes, xcb_get_window_attributes_reply);
    const auto geometry = reply<xcb_get_geometry_reply_t>(c, asked.geometry, xcb_get_geometry_reply);
    const auto position =
        reply<xcb_translate_coordinates_reply_t>(c, asked.position, xcb_translate_coordinates_reply);
    const auto state = property(c, asked.state);
    const auto type = property(c, asked.type);
    const auto pid = property(c, asked.pid);
    const auto net_name = property(c, asked.net_name);
    const auto wm_name = property(c, asked.wm_name);
    const auto wm_class = property(c, asked.wm_class);
    const auto extents = property(c, asked.extents);

    WindowReading result;
    result.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (const auto values = cardinals_of(pid.get()); !values.empty()) {
        result.pid = static_cast<std::int32_t>(values.front());  // the property's 32 bits, signed
    }
    if (!result.viewable) return result;
    if (contains(cardinals_of(state.get()), atoms[kWmStateHidden])) return result;
    const std::vector<std::uint32_t> types = cardinals_of(type.get());
    // The first type listed is the one the window manager goes by.
    if (!types.empty() && types.front() == atoms[kWmWindowTypeDesktop]) return result;

    DesktopWindow& listed = result.listed.emplace();
    listed.id = window;
    listed.pid = result.pid;
    listed.name = text_of(net_name.get());
    if (!listed.name) listed.name = text_of(wm_name.get());
    listed.owner_name = class_of(wm_class.get());
    if (geometry && position) {
        std::vector<std::uint32_t> frame = cardinals_of(extents.get());  // left right top bottom
        frame.resize(4, 0);
        listed.x = static_cast<double>(position->dst_x) - frame[0];
        listed.y = static_cast<double>(position->dst_y) - frame[2];
        listed.width = static_cast<double>(geometry->width) + frame[0] + frame[1];
        listed.height = static_cast<double>(geometry->height) + frame[2] + frame[3];
    }
    return result;
}

}  // namespace

std::optional<DesktopSnapshot> read_desktop() {
    const char* display = getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return std::nullopt;
    Connection connection(display);
    xcb_connection_t* c = connection.handle;
    if (xcb_connection_has_error(c)) return std::nullopt;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < connection.screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return std::nullopt;
    const xcb_window_t root = screens.data->root;

    // Round trip 1: the atoms (NONE for any that no client has made: such a property is absent).
    std::array<xcb_intern_atom_cookie_t, kAtomCount> atom_cookies;
    for (size_t i = 0; i < kAtomCount; ++i) {
        atom_cookies[i] = xcb_intern_atom(c, 1, static_cast<std::uint16_t>(strlen(kAtomNames[i])),
                                          kAtomNames[i]);
    }
    std::array<xcb_atom_t, kAtomCount> atoms{};
    for (size_t i = 0; i < kAtomCount; ++i) {
        const auto interned = reply<xcb_intern_atom_reply_t>(c, atom_cookies[i], xcb_intern_atom_reply);
        atoms[i] = interned ? interned->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // Round trip 2: the root window's lists.
    const auto root_property = [&](Atom name) {
        return xcb_get_property(c, 0, root, atoms[name], XCB_ATOM_WINDOW, 0, kMaxPropertyLength);
    };
    const auto stacking_cookie = root_property(kClientListStacking);
    const auto clients_cookie = root_property(kClientList);
    const auto active_cookie = root_property(kActiveWindow);
    const std::vector<std::uint32_t> stacking = cardinals_of(property(c, stacking_cookie).get());
    const std::vector<std::uint32_t> clients = cardinals_of(property(c, clients_cookie).get());
    const std::vector<std::uint32_t> active = cardinals_of(property(c, active_cookie).get());

    // Round trip 3: everything about every window, front (the end of the stacking list) first.
    std::vector<WindowRequests> asked;
    asked.reserve(stacking.size());
    for (auto window = stacking.rbegin(); window != stacking.rend(); ++window) {
        asked.push_back(ask_about(c, *window, root, atoms));
    }
    // A window manager leaves a stale id behind when the last window closes, and X reuses ids:
    // only a managed, viewable window counts as active.
    const xcb_window_t active_id =
        !active.empty() && contains(clients, active.front()) ? active.front() : xcb_window_t{XCB_WINDOW_NONE};
    DesktopSnapshot snapshot;
    for (size_t i = 0; i < asked.size(); ++i) {
        const xcb_window_t window = stacking[stacking.size() - 1 - i];
        WindowReading answered = read_replies(c, window, asked[i], atoms);
        if (window == active_id && active_id != XCB_WINDOW_NONE && answered.viewable) {
            snapshot.active_pid = answered.pid;
        }
        if (answered.listed) snapshot.windows.push_back(std::move(*answered.listed));
    }
    return snapshot;
}

}  // namespace substitute
