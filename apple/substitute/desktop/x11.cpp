// The desktop of an X server with a window manager that follows the Extended Window Manager
// Hints. Opening a session takes three round trips: the atoms, the root window's lists, then
// the active window's visibility and owner together with those of the first windows from the
// front, all asked for before any reply is read. The windows further back are read the same
// way, a batch a round trip, only when the walk gets to them; a window's name, class and frame
// take one more round trip, when first asked for. X errors arrive as replies and are dropped: a
// window that vanished meanwhile simply lacks them. Every list and property is read up to a
// bound, and the whole exchange up to a deadline.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <xcb/xcb.h>

#include "apple/substitute/alarm_timer.h"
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
    kUtf8String,
    kCompoundText,
};
constexpr size_t kAtomCount = kCompoundText + 1;
constexpr const char* kAtomNames[] = {
    "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_PID",
    "_NET_WM_NAME", "_NET_FRAME_EXTENTS", "UTF8_STRING", "COMPOUND_TEXT"};

// Bounds, far above any real desktop; a longer list is not credible and reads as none, a
// longer name is cut there. In 32-bit units, as X counts property lengths.
constexpr std::uint32_t kMaxWindows = 16384;
constexpr std::uint32_t kMaxNameUnits = 4u << 20;  // 16 MiB
constexpr std::uint32_t kMaxClassUnits = 16384;     // 64 KiB
constexpr std::uint32_t kMaxAtomListUnits = 64;
// The windows read in the first round trip; each later batch is as long as all before it, so
// a walk to the back of a long list takes a few round trips, and one that stops at the front
// reads no further.
constexpr std::size_t kFirstBatch = 16;

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The deadline. libxcb repeats every wait that a signal cuts short, so at the deadline a timer
// signal shuts the connection's socket down, which ends any wait at once. Until the socket is
// known (during xcb_connect) the few descriptors it can be are shut down instead; a connect()
// in progress is cut short by the signal itself, or by the next one.
volatile sig_atomic_t deadline_passed = 0;
volatile sig_atomic_t socket_fd = -1;
volatile sig_atomic_t first_new_fd = -1;
constexpr int kConnectDescriptors = 8;

void on_deadline(int) {
    deadline_passed = 1;
    if (socket_fd >= 0) {
        shutdown(socket_fd, SHUT_RDWR);
    } else if (first_new_fd >= 0) {
        for (int fd = first_new_fd; fd < first_new_fd + kConnectDescriptors; ++fd) {
            shutdown(fd, SHUT_RDWR);
        }
    }
}

class Deadline {
public:
    explicit Deadline(int milliseconds) : timer_(handler_from_scratch(), milliseconds) {}
    ~Deadline() {
        socket_fd = -1;
        first_new_fd = -1;
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    void connected(int fd) { socket_fd = fd; }
    static bool passed() { return deadline_passed != 0; }

private:
    // The handler, with its state set for a new connection.
    static void (*handler_from_scratch())(int) {
        deadline_passed = 0;
        socket_fd = -1;
        const int probe = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);  // the lowest free one
        first_new_fd = probe;
        if (probe >= 0) close(probe);
        return on_deadline;
    }

    AlarmTimer timer_;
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

std::optional<std::string> bytes_of(const xcb_get_property_reply_t* value) {
    if (value == nullptr || value->type == XCB_ATOM_NONE || value->format != 8) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(value)),
                       static_cast<size_t>(xcb_get_property_value_length(value)));
}

std::vector<std::uint32_t> cardinals_of(const xcb_get_property_reply_t* value) {
    if (value == nullptr || value->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(value));
    return std::vector<std::uint32_t>(data, data + xcb_get_property_value_length(value) / 4);
}

// STRING properties are ISO Latin-1.
std::string latin1_to_utf8(std::string_view latin1) {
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

// COMPOUND_TEXT starts as ASCII with the right half of Latin-1; switching back to exactly those
// is understood, any other character set makes the text unreadable here.
std::optional<std::string> compound_text_to_utf8(std::string_view text) {
    std::string latin1;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\x1B') {
            latin1 += text[i++];
            continue;
        }
        const std::string_view sequence = text.substr(i, 3);
        if (sequence != "\x1B(B" && sequence != "\x1B-A") return std::nullopt;
        i += 3;
    }
    return latin1_to_utf8(latin1);
}

bool contains(const std::vector<std::uint32_t>& values, std::uint32_t wanted) {
    return std::find(values.begin(), values.end(), wanted) != values.end();
}

class X11Session final : public DesktopSession {
public:
    std::size_t window_count() const override { return listed_.size(); }
    std::optional<std::int32_t> active_pid() const override { return active_pid_; }

    ~X11Session() override {
        if (connection_ != nullptr) xcb_disconnect(connection_);
    }

    bool open() {
        const char* display = getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') return false;
        int screen_number = 0;
        connection_ = xcb_connect(display, &screen_number);
        if (xcb_connection_has_error(connection_)) return false;
        deadline_.connected(xcb_get_file_descriptor(connection_));
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem == 0) return false;
        root_ = screens.data->root;
        intern_atoms();
        if (!read_lists()) return false;
        read_front();
        return !xcb_connection_has_error(connection_);
    }

    std::vector<std::optional<DesktopWindow>> windows_from(std::size_t first) override {
        if (first == 0 && !front_.empty()) return std::exchange(front_, {});
        if (Deadline::passed() || xcb_connection_has_error(connection_)) {
            return std::vector<std::optional<DesktopWindow>>(listed_.size() - std::min(first, listed_.size()));
        }
        return answers(ask(first, std::max(first, kFirstBatch)));
    }

    WindowDetails details(std::uint32_t window) override {
        WindowDetails found;
        if (Deadline::passed() || xcb_connection_has_error(connection_)) return found;
        xcb_connection_t* c = connection_;
        const auto get = [&](xcb_atom_t name, xcb_atom_t type, std::uint32_t length) {
            return xcb_get_property(c, 0, window, name, type, 0, length);
        };
        const auto geometry_cookie = xcb_get_geometry(c, window);
        const auto position_cookie = xcb_translate_coordinates(c, window, root_, 0, 0);
        const auto net_name_cookie = get(atoms_[kWmName], XCB_GET_PROPERTY_TYPE_ANY, kMaxNameUnits);
        const auto wm_name_cookie = get(XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kMaxNameUnits);
        const auto wm_class_cookie = get(XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, kMaxClassUnits);
        const auto extents_cookie = get(atoms_[kFrameExtents], XCB_ATOM_CARDINAL, 4);

        const auto geometry = reply<xcb_get_geometry_reply_t>(c, geometry_cookie, xcb_get_geometry_reply);
        const auto position = reply<xcb_translate_coordinates_reply_t>(c, position_cookie,
                                                                       xcb_translate_coordinates_reply);
        const auto net_name = property(c, net_name_cookie);
        const auto wm_name = property(c, wm_name_cookie);
        const auto wm_class = property(c, wm_class_cookie);
        const auto extents = property(c, extents_cookie);

        found.name = name_of(net_name.get(), wm_name.get());
        found.owner_name = class_of(wm_class.get());
        if (geometry && position) {
            std::vector<std::uint32_t> frame = cardinals_of(extents.get());  // left right top bottom
            frame.resize(4, 0);
            found.x = static_cast<double>(position->dst_x) - frame[0];
            found.y = static_cast<double>(position->dst_y) - frame[2];
            found.width = static_cast<double>(geometry->width) + frame[0] + frame[1];
            found.height = static_cast<double>(geometry->height) + frame[2] + frame[3];
        }
        return found;
    }

private:
    // Round trip 1: the atoms (NONE for any that no client has made: such a property is absent).
    void intern_atoms() {
        std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
        for (size_t i = 0; i < kAtomCount; ++i) {
            cookies[i] = xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(strlen(kAtomNames[i])),
                                         kAtomNames[i]);
        }
        for (size_t i = 0; i < kAtomCount; ++i) {
            const auto interned =
                reply<xcb_intern_atom_reply_t>(connection_, cookies[i], xcb_intern_atom_reply);
            atoms_[i] = interned ? interned->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
    }

    // Round trip 2: the root window's lists. False when the stacking list is not credible.
    bool read_lists() {
        const auto list = [&](Atom name) {
            return xcb_get_property(connection_, 0, root_, atoms_[name], XCB_ATOM_WINDOW, 0, kMaxWindows);
        };
        const auto stacking_cookie = list(kClientListStacking);
        const auto clients_cookie = list(kClientList);
        const auto active_cookie = list(kActiveWindow);
        const auto stacking_reply = property(connection_, stacking_cookie);
        const auto clients_reply = property(connection_, clients_cookie);
        const auto active_reply = property(connection_, active_cookie);
        if (stacking_reply && stacking_reply->bytes_after > 0) return false;
        // Front (the end of the stacking list) first. The root window is never one of them,
        // whatever the list says.
        const std::vector<std::uint32_t> stacking = cardinals_of(stacking_reply.get());
        for (auto window = stacking.rbegin(); window != stacking.rend(); ++window) {
            if (*window != root_) listed_.push_back(*window);
        }
        clients_ = cardinals_of(clients_reply.get());
        active_ = cardinals_of(active_reply.get());
        return true;
    }

    // A window manager leaves a stale id behind when the last window closes, and X reuses ids:
    // only a managed, listed window can be the active one (and then only when viewable).
    xcb_window_t active_window() const {
        if (active_.empty() || active_.front() == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
        const xcb_window_t active = active_.front();
        const bool managed = contains(clients_, active) && contains(listed_, active);
        return managed ? active : xcb_window_t{XCB_WINDOW_NONE};
    }

    struct Asked {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_property_cookie_t state, type, pid;
    };

    // Round trip 3: the active window's visibility and owner, and the first windows'.
    void read_front() {
        const xcb_window_t active = active_window();
        xcb_get_window_attributes_cookie_t attributes_cookie{};
        xcb_get_property_cookie_t pid_cookie{};
        if (active != XCB_WINDOW_NONE) {
            attributes_cookie = xcb_get_window_attributes(connection_, active);
            pid_cookie = xcb_get_property(connection_, 0, active, atoms_[kWmPid], XCB_ATOM_CARDINAL, 0, 1);
        }
        std::vector<Asked> asked = ask(0, kFirstBatch);
        if (active != XCB_WINDOW_NONE) {
            const auto attributes = reply<xcb_get_window_attributes_reply_t>(
                connection_, attributes_cookie, xcb_get_window_attributes_reply);
            const auto pid = property(connection_, pid_cookie);
            if (viewable(attributes.get())) active_pid_ = pid_of(pid.get());
        }
        front_ = answers(asked);
    }

    // Asks for the visibility and owner of up to `count` listed windows from `first` on.
    std::vector<Asked> ask(std::size_t first, std::size_t count) {
        std::vector<Asked> asked;
        const std::size_t end = std::min(listed_.size(), first + count);
        for (std::size_t i = first; i < end; ++i) {
            const xcb_window_t window = listed_[i];
            const auto get = [&](xcb_atom_t name, xcb_atom_t type, std::uint32_t length) {
                return xcb_get_property(connection_, 0, window, name, type, 0, length);
            };
            asked.push_back({window, xcb_get_window_attributes(connection_, window),
                             get(atoms_[kWmState], XCB_ATOM_ATOM, kMaxAtomListUnits),
                             get(atoms_[kWmWindowType], XCB_ATOM_ATOM, kMaxAtomListUnits),
                             get(atoms_[kWmPid], XCB_ATOM_CARDINAL, 1)});
        }
        return asked;
    }

    // The answers, in order: a window that is viewable, not hidden and not the desktop, or
    // nothing. Every reply is read, so none is left waiting.
    std::vector<std::optional<DesktopWindow>> answers(const std::vector<Asked>& asked) {
        std::vector<std::optional<DesktopWindow>> found;
        found.reserve(asked.size());
        for (const Asked& window : asked) {
            const auto attributes = reply<xcb_get_window_attributes_reply_t>(
                connection_, window.attributes, xcb_get_window_attributes_reply);
            const auto state = property(connection_, window.state);
            const auto type = property(connection_, window.type);
            const auto pid = property(connection_, window.pid);
            // The first type listed is the one the window manager goes by.
            const std::vector<std::uint32_t> types = cardinals_of(type.get());
            if (!viewable(attributes.get()) || contains(cardinals_of(state.get()), atoms_[kWmStateHidden]) ||
                (!types.empty() && types.front() == atoms_[kWmWindowTypeDesktop])) {
                found.emplace_back();
            } else {
                found.emplace_back(DesktopWindow{window.window, pid_of(pid.get())});
            }
        }
        return found;
    }

    static bool viewable(const xcb_get_window_attributes_reply_t* attributes) {
        return attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // The property's 32 bits, signed.
    static std::optional<std::int32_t> pid_of(const xcb_get_property_reply_t* value) {
        const std::vector<std::uint32_t> values = cardinals_of(value);
        if (values.empty()) return std::nullopt;
        return static_cast<std::int32_t>(values.front());
    }

    // _NET_WM_NAME when it is UTF-8 text as the hints define it, else WM_NAME in whichever of
    // its encodings we read.
    std::optional<std::string> name_of(const xcb_get_property_reply_t* net_name,
                                       const xcb_get_property_reply_t* wm_name) const {
        if (net_name != nullptr && net_name->type == atoms_[kUtf8String] && atoms_[kUtf8String] != XCB_ATOM_NONE) {
            if (auto bytes = bytes_of(net_name)) return bytes;
        }
        const std::optional<std::string> bytes = bytes_of(wm_name);
        if (!bytes) return std::nullopt;
        if (wm_name->type == XCB_ATOM_STRING) return latin1_to_utf8(*bytes);
        if (wm_name->type == atoms_[kUtf8String]) return bytes;
        if (wm_name->type == atoms_[kCompoundText]) return compound_text_to_utf8(*bytes);
        return std::nullopt;
    }

    // WM_CLASS holds "instance\0class\0"; the class part names the application.
    static std::optional<std::string> class_of(const xcb_get_property_reply_t* value) {
        const std::optional<std::string> bytes = bytes_of(value);
        if (!bytes) return std::nullopt;
        const size_t first_end = bytes->find('\0');
        if (first_end == std::string::npos) return std::nullopt;
        std::string class_part = bytes->substr(first_end + 1);
        class_part = class_part.substr(0, class_part.find('\0'));
        return value->type == XCB_ATOM_STRING ? latin1_to_utf8(class_part) : class_part;
    }

    Deadline deadline_{kDesktopDeadlineMs};
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    std::array<xcb_atom_t, kAtomCount> atoms_{};
    std::vector<std::uint32_t> listed_, clients_, active_;
    std::vector<std::optional<DesktopWindow>> front_;  // round trip 3's, until the walk takes them
    std::optional<std::int32_t> active_pid_;
};

}  // namespace

std::shared_ptr<DesktopSession> open_desktop() {
    auto session = std::make_shared<X11Session>();
    if (!session->open()) return nullptr;
    return session;
}

}  // namespace substitute
