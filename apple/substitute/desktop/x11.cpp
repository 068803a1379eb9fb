// The desktop of an X server with a window manager that follows the Extended Window Manager
// Hints, over our own connection (x11_wire). Opening a session takes three round trips: the
// atoms, the root window's lists and every client's process (one more when a list is longer
// than the bound: then its front part is read), then the active window's visibility and owner.
// The walk then reads owners from the front, a batch a round trip, only as far as it goes; a
// window of the frontmost process takes one more round trip for its visibility, name, class and
// frame. A window's owner is its _NET_WM_PID. Where the server knows the process behind each
// connection (X-Resource) and the active window's _NET_WM_PID is that window's own process, a
// window of any other process's connection is that process's without a request: only a window
// whose _NET_WM_PID claims a process it does not belong to is then taken for the process it
// does belong to, as the macOS window server would. X errors are answers like any other: a
// window that vanished meanwhile lacks what it had.

#include <map>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <utility>

#include "apple/substitute/desktop/desktop.h"
#include "apple/substitute/desktop/x11_wire.h"

namespace substitute {
namespace {

using x11::Connection;
using x11::PropertyReply;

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
    kAtomCount
};
struct AtomName {
    Atom atom;
    const char* name;
};
constexpr std::array<AtomName, kAtomCount> kAtomNames = {{
    {kClientListStacking, "_NET_CLIENT_LIST_STACKING"},
    {kClientList, "_NET_CLIENT_LIST"},
    {kActiveWindow, "_NET_ACTIVE_WINDOW"},
    {kWmState, "_NET_WM_STATE"},
    {kWmStateHidden, "_NET_WM_STATE_HIDDEN"},
    {kWmWindowType, "_NET_WM_WINDOW_TYPE"},
    {kWmWindowTypeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
    {kWmPid, "_NET_WM_PID"},
    {kWmName, "_NET_WM_NAME"},
    {kFrameExtents, "_NET_FRAME_EXTENTS"},
    {kUtf8String, "UTF8_STRING"},
    {kCompoundText, "COMPOUND_TEXT"},
}};
// A name left out would be asked for as NULL; one out of place would swap two atoms.
static_assert(
    [] {
        for (std::size_t i = 0; i < kAtomCount; ++i) {
            if (kAtomNames[i].atom != static_cast<Atom>(i) || kAtomNames[i].name == nullptr) return false;
        }
        return true;
    }(),
    "every atom has its name, in the enum's order");

// Predefined atoms of the core protocol.
constexpr std::uint32_t kAtomAny = 0, kAtomAtom = 4, kAtomCardinal = 6, kAtomString = 31, kAtomWindow = 33,
                        kAtomWmClass = 67, kAtomWmName = 39;
constexpr std::uint8_t kViewable = 2;

// Bounds, far above any real desktop, in 32-bit units as X counts property lengths: of a
// longer list, the front part is read; a longer name is cut there.
constexpr std::uint32_t kMaxWindows = 16384;
constexpr std::uint32_t kMaxNameUnits = 4u << 20;  // 16 MiB
constexpr std::uint32_t kMaxClassUnits = 16384;     // 64 KiB
constexpr std::uint32_t kMaxAtomListUnits = 64;
// The owners read in the first round trip; each later batch is as long as all before it, so a
// walk to the back of a long list takes a few round trips, and one that stops at the front
// reads no further.
constexpr std::size_t kFirstBatch = 16;

std::vector<std::uint32_t> cardinals_of(const std::optional<PropertyReply>& value) {
    if (!value || value->format != 32) return {};
    std::vector<std::uint32_t> values(value->value.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(value->value.data() + 4 * i);
        values[i] = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16) |
                    static_cast<std::uint32_t>(bytes[3]) << 24;
    }
    return values;
}

std::optional<std::string> bytes_of(std::optional<PropertyReply>&& value) {
    if (!value || value->type == 0 || value->format != 8) return std::nullopt;
    return std::move(value->value);
}

// The property's 32 bits, signed.
std::optional<std::int32_t> pid_of(const std::optional<PropertyReply>& value) {
    const std::vector<std::uint32_t> values = cardinals_of(value);
    if (values.empty()) return std::nullopt;
    return static_cast<std::int32_t>(values.front());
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

// WM_CLASS holds "instance\0class\0"; the class part names the application.
std::optional<std::string> class_of(std::optional<PropertyReply> value) {
    const bool latin1 = value && value->type == kAtomString;
    const std::optional<std::string> bytes = bytes_of(std::move(value));
    if (!bytes) return std::nullopt;
    const size_t first_end = bytes->find('\0');
    if (first_end == std::string::npos) return std::nullopt;
    std::string class_part = bytes->substr(first_end + 1);
    class_part = class_part.substr(0, class_part.find('\0'));
    return latin1 ? latin1_to_utf8(class_part) : class_part;
}

bool contains(const std::vector<std::uint32_t>& values, std::uint32_t wanted) {
    return std::find(values.begin(), values.end(), wanted) != values.end();
}

class X11Session final : public DesktopSession {
public:
    std::size_t window_count() const override { return listed_.size(); }
    std::optional<std::int32_t> active_pid() const override { return active_pid_; }

    bool open() {
        const char* display = getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') return false;
        const std::optional<x11::DisplayName> name = x11::parse_display(display);
        if (!name) return false;
        const auto deadline = Connection::Clock::now() + std::chrono::milliseconds(kDesktopDeadlineMs);
        connection_ = std::make_unique<Connection>(*name, x11::authority_for(*name), deadline);
        if (connection_->broken()) return false;
        intern_atoms();
        if (!read_lists()) return false;
        read_active();
        return !connection_->broken();
    }

    std::vector<std::optional<DesktopWindow>> windows_from(std::size_t first) override {
        std::vector<std::optional<DesktopWindow>> found;
        if (first >= listed_.size()) return found;
        while (owners_read_ <= first && !connection_->broken()) read_owners();
        if (owners_read_ <= first) return std::vector<std::optional<DesktopWindow>>(listed_.size() - first);
        const std::int32_t frontmost = active_pid_.value_or(0);
        for (std::size_t i = first; i < owners_read_; ++i) {
            if (!owners_[i]) {
                found.emplace_back();  // gone, or no owner to go by
            } else if (*owners_[i] != frontmost) {
                found.emplace_back(DesktopWindow{listed_[i], *owners_[i], std::nullopt});
            } else {
                found.push_back(whole_window(listed_[i], *owners_[i]));
                break;
            }
        }
        return found;
    }

    std::optional<WindowDetails> details(std::uint32_t window) override {
        if (connection_->broken()) return std::nullopt;
        const Asked asked = ask_details(window);
        connection_->wait();
        std::optional<WindowDetails> found = details_of(asked);
        connection_->forget_answers();
        return found;
    }

private:
    struct Asked {
        Connection::Request geometry, position, net_name, wm_name, wm_class, extents;
    };

    // Round trip 1: the atoms (none for one that no client has made: such a property is
    // absent), and whether the server tells each client's process.
    void intern_atoms() {
        std::array<Connection::Request, kAtomCount> asked;
        for (std::size_t i = 0; i < kAtomCount; ++i) asked[i] = connection_->intern_atom(kAtomNames[i].name);
        const auto resources = connection_->query_extension("X-Resource");
        connection_->wait();
        for (std::size_t i = 0; i < kAtomCount; ++i) atoms_[i] = connection_->atom(asked[i]).value_or(0);
        resource_opcode_ = connection_->extension_opcode(resources);
        connection_->forget_answers();
    }

    // Round trip 2: the root window's lists, each up to the bound; of a longer list, its last
    // part (the front of the stacking list, the newest clients) in one more.
    bool read_lists() {
        const auto list = [&](Atom name, std::uint32_t length) {
            return connection_->get_property(connection_->root(), atoms_[name], kAtomWindow, 0, length);
        };
        const auto stacking_asked = list(kClientListStacking, kMaxWindows);
        const auto clients_asked = list(kClientList, kMaxWindows);
        const auto active_asked = list(kActiveWindow, 1);
        std::optional<Connection::Request> processes_asked;
        if (resource_opcode_) processes_asked = connection_->query_client_pids(*resource_opcode_);
        connection_->wait();
        std::optional<PropertyReply> stacking = connection_->property(stacking_asked);
        std::optional<PropertyReply> clients = connection_->property(clients_asked);
        active_ = cardinals_of(connection_->property(active_asked));
        if (processes_asked) {
            for (const auto& [client, pid] : connection_->client_pids(*processes_asked)) client_processes_[client] = pid;
        }
        connection_->forget_answers();
        read_front_part(kClientListStacking, stacking);
        read_front_part(kClientList, clients);
        if (connection_->broken()) return false;
        // Front (the end of the stacking list) first. No screen's root window is ever one of them,
        // whatever the list says.
        const std::vector<std::uint32_t> stacked = cardinals_of(stacking);
        for (auto window = stacked.rbegin(); window != stacked.rend(); ++window) {
            if (!contains(connection_->roots(), *window)) listed_.push_back(*window);
        }
        clients_ = cardinals_of(clients);
        return true;
    }

    void read_front_part(Atom name, std::optional<PropertyReply>& list) {
        if (!list || list->format != 32 || list->bytes_after == 0) return;
        const std::uint32_t total = static_cast<std::uint32_t>(list->value.size() / 4) + list->bytes_after / 4;
        const auto asked = connection_->get_property(connection_->root(), atoms_[name], kAtomWindow,
                                                     total - kMaxWindows, kMaxWindows);
        connection_->wait();
        list = connection_->property(asked);
        connection_->forget_answers();
    }

    // A window manager leaves a stale id behind when the last window closes, and X reuses ids:
    // only a managed, listed window can be the active one (and then only when viewable).
    std::uint32_t active_window() const {
        if (active_.empty() || active_.front() == 0) return 0;
        const std::uint32_t active = active_.front();
        return contains(clients_, active) && contains(listed_, active) ? active : 0;
    }

    // Round trip 3: the active window's visibility and owner.
    void read_active() {
        const std::uint32_t active = active_window();
        if (active == 0) return;
        const auto attributes = connection_->get_window_attributes(active);
        const auto pid = connection_->get_property(active, atoms_[kWmPid], kAtomCardinal, 0, 1);
        connection_->wait();
        if (connection_->map_state(attributes) == kViewable) {
            active_pid_ = pid_of(connection_->property(pid));
            // Only a frontmost application whose hint the server bears out.
            if (active_pid_ && process_of(active) == active_pid_) honest_frontmost_ = active_pid_;
        }
        connection_->forget_answers();
    }

    // The process behind the window's connection, where the server tells it.
    std::optional<std::int32_t> process_of(std::uint32_t window) const {
        const auto found = client_processes_.find(window & ~connection_->resource_id_mask());
        if (found == client_processes_.end()) return std::nullopt;
        return found->second;
    }

    // The owner of a window that is surely another process's, without asking: its connection's
    // process, when that is known and not the honest frontmost application's.
    std::optional<std::int32_t> other_process(std::uint32_t window) const {
        const std::optional<std::int32_t> process = process_of(window);
        if (!process || !honest_frontmost_ || *process == *honest_frontmost_) return std::nullopt;
        return process;
    }

    // The next batch's owners: each batch as long as all before it, one round trip at most.
    void read_owners() {
        const std::size_t first = owners_read_;
        const std::size_t end = std::min(listed_.size(), first + std::max(first, kFirstBatch));
        owners_.resize(end);
        std::vector<std::pair<std::size_t, Connection::Request>> asked;
        for (std::size_t i = first; i < end; ++i) {
            if (const std::optional<std::int32_t> process = other_process(listed_[i])) {
                owners_[i] = process;
            } else {
                asked.emplace_back(i, connection_->get_property(listed_[i], atoms_[kWmPid], kAtomCardinal, 0, 1));
            }
        }
        if (!asked.empty()) connection_->wait();
        for (const auto& [i, request] : asked) owners_[i] = pid_of(connection_->property(request));
        connection_->forget_answers();
        owners_read_ = end;
    }

    Asked ask_details(std::uint32_t window) {
        const auto get = [&](std::uint32_t name, std::uint32_t type, std::uint32_t length) {
            return connection_->get_property(window, name, type, 0, length);
        };
        return {connection_->get_geometry(window), connection_->translate_coordinates(window, connection_->root()),
                get(atoms_[kWmName], kAtomAny, kMaxNameUnits), get(kAtomWmName, kAtomAny, kMaxNameUnits),
                get(kAtomWmClass, kAtomAny, kMaxClassUnits), get(atoms_[kFrameExtents], kAtomCardinal, 4)};
    }

    // Nothing when the window is gone (its geometry has no answer).
    std::optional<WindowDetails> details_of(const Asked& asked) {
        const std::optional<x11::Geometry> geometry = connection_->geometry(asked.geometry);
        const std::optional<x11::Translation> position = connection_->translation(asked.position);
        if (!geometry || !position) return std::nullopt;
        WindowDetails found;
        found.name = name_of(connection_->property(asked.net_name), connection_->property(asked.wm_name));
        found.owner_name = class_of(connection_->property(asked.wm_class));
        std::vector<std::uint32_t> frame = cardinals_of(connection_->property(asked.extents));  // l r t b
        frame.resize(4, 0);
        found.x = static_cast<double>(position->x) - frame[0];
        found.y = static_cast<double>(position->y) - frame[2];
        found.width = static_cast<double>(geometry->width) + frame[0] + frame[1];
        found.height = static_cast<double>(geometry->height) + frame[2] + frame[3];
        return found;
    }

    // One round trip for a window of the frontmost process: complete, or nothing when it is not
    // viewable, is hidden or the desktop, is gone, or the exchange has ended.
    std::optional<DesktopWindow> whole_window(std::uint32_t window, std::int32_t pid) {
        const auto attributes = connection_->get_window_attributes(window);
        const auto state = connection_->get_property(window, atoms_[kWmState], kAtomAtom, 0, kMaxAtomListUnits);
        const auto type = connection_->get_property(window, atoms_[kWmWindowType], kAtomAtom, 0, kMaxAtomListUnits);
        const Asked asked = ask_details(window);
        connection_->wait();
        // The first type listed is the one the window manager goes by.
        const std::vector<std::uint32_t> types = cardinals_of(connection_->property(type));
        const bool shown = connection_->map_state(attributes) == kViewable &&
                           !contains(cardinals_of(connection_->property(state)), atoms_[kWmStateHidden]) &&
                           (types.empty() || types.front() != atoms_[kWmWindowTypeDesktop]);
        std::optional<WindowDetails> details = details_of(asked);
        connection_->forget_answers();
        if (!shown || !details || connection_->broken()) return std::nullopt;
        return DesktopWindow{window, pid, std::move(details)};
    }

    // _NET_WM_NAME when it is UTF-8 text as the hints define it, else WM_NAME in whichever of
    // its encodings we read.
    std::optional<std::string> name_of(std::optional<PropertyReply> net_name,
                                       std::optional<PropertyReply> wm_name) const {
        if (net_name && atoms_[kUtf8String] != 0 && net_name->type == atoms_[kUtf8String]) {
            if (auto bytes = bytes_of(std::move(net_name))) return bytes;
        }
        const std::uint32_t type = wm_name ? wm_name->type : 0;
        std::optional<std::string> bytes = bytes_of(std::move(wm_name));
        if (!bytes) return std::nullopt;
        if (type == kAtomString) return latin1_to_utf8(*bytes);
        if (atoms_[kUtf8String] != 0 && type == atoms_[kUtf8String]) return bytes;
        if (atoms_[kCompoundText] != 0 && type == atoms_[kCompoundText]) return compound_text_to_utf8(*bytes);
        return std::nullopt;
    }

    std::unique_ptr<Connection> connection_;
    std::array<std::uint32_t, kAtomCount> atoms_{};
    std::optional<std::uint8_t> resource_opcode_;
    std::map<std::uint32_t, std::int32_t> client_processes_;  // client id base: process
    std::optional<std::int32_t> honest_frontmost_;
    std::vector<std::uint32_t> listed_, clients_, active_;
    std::vector<std::optional<std::int32_t>> owners_;  // of listed_'s first owners_read_ windows
    std::size_t owners_read_ = 0;
    std::optional<std::int32_t> active_pid_;
};

}  // namespace

std::shared_ptr<DesktopSession> open_desktop() {
    auto session = std::make_shared<X11Session>();
    if (!session->open()) return nullptr;
    return session;
}

}  // namespace substitute
