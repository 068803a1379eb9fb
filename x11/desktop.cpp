// The desktop of an X server, over our own connection (x11_wire). The server holds the truth:
// the order of the windows is its stacking of the root's children (the top-levels, each a
// window manager's frame or an unframed client), a window's bounds are its frame as painted
// (what the manager says it draws around the client, cut to the top-level), and it knows the
// process behind each connection (X-Resource). A
// window counts when the window manager manages it: the WM_STATE (Normal or Iconic) that every
// manager puts on its clients, on a window that is not override-redirect; only a desktop with
// no window manager (nobody redirects the root's structure) goes by _NET_CLIENT_LIST. A
// window's owner is its connection's process; only where the server cannot tell does the
// _NET_WM_PID its client claims stand in. The window manager's hints say what only it knows:
// which window is active, their states and types. Only a desktop that stacks its clients below
// a virtual root, or whose active window lies in no top-level, is ordered by the stacking hint.
//
// Opening a session takes a few round trips: the atoms; the root's children, attributes and
// lists and every client's process; the active window's owner, top-level and state. The walk
// then goes from the front, a batch of top-levels a round trip a level (the client inside
// each frame), only as far as it goes; a window of the frontmost process takes one more for
// its visibility, name, class and frame. Where the server tells each connection's process and
// counts its windows, the frontmost process's windows are all found first, and every top-level
// that holds none of them is passed over without a request. X errors are answers like any
// other: a window that vanished lacks what it had.

#include <map>

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <unordered_set>
#include <utility>

#include "x11/compound_text.h"
#include "x11/desktop.h"
#include "x11/x11_wire.h"

namespace x11 {
namespace {

enum Atom {
    kClientListStacking,
    kClientList,
    kActiveWindow,
    kWmState,
    kWmStateHidden,
    kWmStateFullscreen,
    kWmStateShaded,
    kWmWindowType,
    kWmWindowTypeDesktop,
    kWmPid,
    kWmName,
    kVirtualRoots,
    kUtf8String,
    kCompoundText,
    kIcccmWmState,
    kSupportingWmCheck,
    kFrameExtents,
    kGtkFrameExtents,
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
    {kWmStateFullscreen, "_NET_WM_STATE_FULLSCREEN"},
    {kWmStateShaded, "_NET_WM_STATE_SHADED"},
    {kWmWindowType, "_NET_WM_WINDOW_TYPE"},
    {kWmWindowTypeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
    {kWmPid, "_NET_WM_PID"},
    {kWmName, "_NET_WM_NAME"},
    {kVirtualRoots, "_NET_VIRTUAL_ROOTS"},
    {kUtf8String, "UTF8_STRING"},
    {kCompoundText, "COMPOUND_TEXT"},
    {kIcccmWmState, "WM_STATE"},
    {kSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK"},
    {kFrameExtents, "_NET_FRAME_EXTENTS"},
    {kGtkFrameExtents, "_GTK_FRAME_EXTENTS"},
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
constexpr std::uint32_t kWmStateNormal = 1, kWmStateIconic = 3;
constexpr std::uint32_t kSubstructureRedirect = 1u << 20;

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
// How deep a window manager nests a client below its frame (a few levels), and how many
// windows below one top-level are searched for it.
constexpr int kMaxDepth = 8;
constexpr std::size_t kMaxSearchedBelow = 256;
constexpr std::size_t kMaxSearchesAtOnce = 16384;  // a round trip's worth, whatever a server claims
// Of one frame's clients on screen at once, how many may stand for it; each costs its owner's
// request where the server cannot tell it, so a frame of hundreds costs no more than a few.
constexpr std::size_t kMaxShownInOneFrame = 16;
// How many of the frontmost process's windows (and the windows that hold them) are followed to
// find them all, and for how many round trips; an application with more is searched for frame
// by frame instead.
constexpr std::size_t kMaxAccounted = 4096;
constexpr int kMaxAccountingRounds = 2 * kMaxDepth;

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

// A process id as a client claims it: 0 and anything past 2^31 - 1 is none.
std::optional<std::int32_t> pid_of(const std::optional<PropertyReply>& value) {
    const std::vector<std::uint32_t> values = cardinals_of(value);
    if (values.empty() || values.front() == 0 || values.front() > 0x7FFFFFFFu) return std::nullopt;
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

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// Four extents as the hints give them: left, right, top, bottom.
Rect grown(const Rect& r, const std::vector<std::uint32_t>& by) {
    return {r.x - by[0], r.y - by[2], r.width + by[0] + by[1], r.height + by[2] + by[3]};
}

// What the window manager says of a window's frame: what it draws around the client
// (_NET_FRAME_EXTENTS), and whether the window is fullscreen or shaded.
struct FrameHints {
    std::vector<std::uint32_t> extents, shadow;  // left, right, top, bottom; shadow: _GTK_FRAME_EXTENTS
    bool fullscreen = false, shaded = false;
};

// The frame as painted. A top-level may be larger than what is drawn: mutter, metacity, marco
// and muffin give their frames invisible resize borders, so where the window manager says what
// it draws around the client, that is the frame, cut to the top-level; shaded, its title bar
// alone (metacity's shaded frame keeps its invisible borders; openbox's its handle's extent).
// Without it (i3, pekwm, ctwm) the top-level is all frame. Where the top-level is no more than
// the client, the frame is no X window at all: a compositor draws it around the client
// (Enlightenment), where nothing cuts it. A fullscreen window has
// no frame (awesome's extents are stale there; ctwm leaves its frame off the screen's edges).
// A client that draws its own frame says how much of its window is shadow (a GTK header bar
// under a compositor), which is never painted as the window.
Rect painted_frame(const Rect& top, const std::optional<Rect>& client, const FrameHints& hints) {
    const std::vector<std::uint32_t>& shadow = hints.shadow;
    const auto less_shadow = [&](const Rect& r) {
        if (shadow.size() != 4) return r;
        const Rect inner = {r.x + shadow[0], r.y + shadow[2], r.width - shadow[0] - shadow[1],
                            r.height - shadow[2] - shadow[3]};
        return inner.width > 0 && inner.height > 0 ? inner : r;
    };
    if (!client) return less_shadow(top);
    if (hints.fullscreen) return less_shadow(*client);
    if (hints.extents.size() != 4) return less_shadow(top);
    const std::vector<std::uint32_t>& frame = hints.extents;
    Rect drawn = grown(less_shadow(*client), frame);
    if (hints.shaded && static_cast<double>(frame[2]) + frame[3] > 0) drawn.height = static_cast<double>(frame[2]) + frame[3];
    const bool frame_is_a_window = top.x != client->x || top.y != client->y || top.width != client->width ||
                                   top.height != client->height;
    if (!frame_is_a_window) return drawn;
    const double left = std::max(drawn.x, top.x), right = std::min(drawn.x + drawn.width, top.x + top.width);
    const double upper = std::max(drawn.y, top.y), lower = std::min(drawn.y + drawn.height, top.y + top.height);
    if (right <= left || lower <= upper) return top;
    return {left, upper, right - left, lower - upper};
}

// One place in the walk: a top-level (or, ordered by the hint, a client) and what was found of
// it: the managed client it stands for, that client's owner, and its top-level.
struct Slot {
    std::optional<std::uint32_t> client;
    std::optional<std::int32_t> owner;
    std::uint32_t top = 0;  // 0: not looked for yet
};

class X11Session final : public DesktopSession {
public:
    std::size_t window_count() const override { return listed_.size(); }
    std::optional<std::int32_t> active_pid() const override { return active_pid_; }

    bool open() {
        const char* display = getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') return false;
        const std::optional<DisplayName> name = parse_display(display);
        if (!name) return false;
        const auto deadline = Connection::Clock::now() + std::chrono::milliseconds(kDesktopDeadlineMs);
        connection_ = std::make_unique<Connection>(*name, authority_for(*name), deadline);
        if (connection_->broken()) return false;
        intern_atoms();
        if (!read_root()) return false;
        read_active();
        if (!ordered_by_server_) read_hint_order();
        if (ordered_by_server_ && frontmost_windows_) account_frontmost();
        return !connection_->broken();
    }

    std::vector<std::optional<DesktopWindow>> windows_from(std::size_t first) override {
        std::vector<std::optional<DesktopWindow>> found;
        if (first >= listed_.size()) return found;
        while (resolved_ <= first && !connection_->broken()) resolve_batch();
        if (resolved_ <= first) return std::vector<std::optional<DesktopWindow>>(listed_.size() - first);
        const std::int32_t frontmost = active_pid_.value_or(0);
        found.reserve(resolved_ - first);
        for (std::size_t i = first; i < resolved_; ++i) {
            const Slot& slot = slots_[i];
            if (!slot.client || !slot.owner) {
                found.emplace_back();  // no managed window there, gone, or no owner to go by
            } else if (*slot.owner != frontmost) {
                found.emplace_back(DesktopWindow{*slot.client, *slot.owner, nullptr});
            } else {
                found.push_back(whole_window(slot));
                break;
            }
        }
        return found;
    }

    std::optional<WindowDetails> details(std::uint32_t window) override {
        if (connection_->broken()) return std::nullopt;
        const auto known = tops_.find(window);
        const std::uint32_t top = known != tops_.end() ? known->second : top_level_of(window);
        if (top == 0) return std::nullopt;
        const Asked asked = ask_details(window, top);
        connection_->wait();
        std::optional<WindowDetails> found = details_of(asked, cardinals_of(connection_->property(asked.state)));
        connection_->forget_answers();
        return found;
    }

private:
    struct Asked {
        Connection::Request geometry, position, net_name, wm_name, wm_class;
        // The client's own rectangle and what is drawn around it, where it is framed.
        std::optional<Connection::Request> client_geometry, client_position;
        Connection::Request frame_extents = 0, shadow_extents = 0, state = 0;
    };
    // What tells whether a window is managed and shown: its WM_STATE (with a window manager)
    // and its attributes, asked for together.
    struct ManagedAsked {
        std::optional<Connection::Request> state;
        Connection::Request attributes = 0;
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

    Connection::Request ask_root_list(Atom name, std::uint32_t offset = 0) {
        return connection_->get_property(connection_->root(), atoms_[name], kAtomWindow, offset, kMaxWindows);
    }

    // Round trip 2: the root's children, bottom to top; whether a window manager redirects the
    // root's structure; the client list (only a desktop without one goes by it; of a list
    // longer than the bound, its newest part, in one more); the active window; any virtual
    // roots; and every client's process.
    bool read_root() {
        const auto tree_asked = connection_->query_tree(connection_->root());
        const auto root_asked = connection_->get_window_attributes(connection_->root());
        const auto clients_asked = ask_root_list(kClientList);
        const auto active_asked = connection_->get_property(connection_->root(), atoms_[kActiveWindow], kAtomWindow, 0, 1);
        const auto virtual_asked = ask_root_list(kVirtualRoots);
        const auto check_asked = connection_->get_property(connection_->root(), atoms_[kSupportingWmCheck], kAtomWindow, 0, 1);
        std::optional<Connection::Request> processes_asked;
        if (resource_opcode_) processes_asked = connection_->query_client_pids(*resource_opcode_);
        connection_->wait();
        const std::optional<Tree> tree = connection_->tree(tree_asked);
        const std::optional<Attributes> root = connection_->attributes(root_asked);
        window_manager_ = root && (root->all_event_masks & kSubstructureRedirect) != 0;
        std::optional<PropertyReply> clients = connection_->property(clients_asked);
        active_ = cardinals_of(connection_->property(active_asked));
        virtual_roots_ = cardinals_of(connection_->property(virtual_asked));
        // The window manager's own window: its connection is the one that makes frames.
        for (const std::uint32_t check : cardinals_of(connection_->property(check_asked))) {
            if (window_manager_ && check != 0) frame_makers_.push_back(check & ~connection_->resource_id_mask());
        }
        if (processes_asked) {
            // 0 and the negatives are no process.
            for (const auto& [client, pid] : connection_->client_pids(*processes_asked)) {
                if (pid > 0) client_processes_[client] = pid;
            }
        }
        connection_->forget_answers();
        read_front_part(kClientList, clients);
        if (connection_->broken() || !tree) return false;
        listed_clients_ = cardinals_of(clients);
        std::sort(listed_clients_.begin(), listed_clients_.end());
        listed_ = front_first(tree->children);
        top_levels_ = listed_;
        std::sort(top_levels_.begin(), top_levels_.end());
        ordered_by_server_ = virtual_roots_.empty();
        return true;
    }

    void read_front_part(Atom name, std::optional<PropertyReply>& list) {
        if (!list || list->format != 32 || list->bytes_after == 0) return;
        const std::uint32_t total = static_cast<std::uint32_t>(list->value.size() / 4) + list->bytes_after / 4;
        const auto asked = ask_root_list(name, total - kMaxWindows);
        connection_->wait();
        list = connection_->property(asked);
        connection_->forget_answers();
    }

    // Where the server's order cannot stand for the clients: the stacking hint, front first,
    // else the client list, newest first. Which of them are managed is asked as the walk goes.
    void read_hint_order() {
        const auto asked = ask_root_list(kClientListStacking);
        connection_->wait();
        std::optional<PropertyReply> stacking = connection_->property(asked);
        connection_->forget_answers();
        read_front_part(kClientListStacking, stacking);
        std::vector<std::uint32_t> order = cardinals_of(stacking);
        if (order.empty()) order = listed_clients_;
        listed_ = front_first(order);
    }

    // A list bottom to top as the walk takes it: front first, each window once (where it is
    // topmost), and no screen's root window.
    std::vector<std::uint32_t> front_first(const std::vector<std::uint32_t>& bottom_to_top) {
        std::vector<std::uint32_t> front;
        front.reserve(bottom_to_top.size());
        std::unordered_set<std::uint32_t> taken;
        for (auto window = bottom_to_top.rbegin(); window != bottom_to_top.rend(); ++window) {
            if (!is_root(*window) && taken.insert(*window).second) front.push_back(*window);
        }
        return front;
    }

    bool is_root(std::uint32_t window) const { return contains(connection_->roots(), window); }
    // One of the root's children when they were read: a top-level without asking again.
    bool is_top_level(std::uint32_t window) const {
        return std::binary_search(top_levels_.begin(), top_levels_.end(), window);
    }

    // Whether the window is managed: without a window manager the list says, else its WM_STATE
    // and attributes (never asked of the window manager's own windows, its frames: it manages
    // other processes' windows).
    ManagedAsked ask_managed(std::uint32_t window) {
        std::optional<Connection::Request> state;
        if (window_manager_ && !made_by_window_manager(window)) {
            state = connection_->get_property(window, atoms_[kIcccmWmState], kAtomAny, 0, 2);
        }
        return {state, connection_->get_window_attributes(window)};
    }
    bool managed(std::uint32_t window, const ManagedAsked& asked) {
        if (!window_manager_) {
            return std::binary_search(listed_clients_.begin(), listed_clients_.end(), window);
        }
        if (atoms_[kIcccmWmState] == 0 || !asked.state) return false;
        const std::optional<Attributes> attributes = connection_->attributes(asked.attributes);
        const std::vector<std::uint32_t> state = cardinals_of(connection_->property(*asked.state));
        return attributes && !attributes->override_redirect && !state.empty() &&
               (state.front() == kWmStateNormal || state.front() == kWmStateIconic);
    }

    // The active window's top-level and owner: the frontmost process, when the window is managed
    // (a window manager leaves a stale id behind when the last window closes, and X reuses ids)
    // and its top-level on screen, which is asked with the frontmost window's details. Whether
    // it is managed and whose it is are asked with the first step up. The connection that made
    // its frame is the window manager's. An active window in no top-level leaves the order to
    // the hint.
    void read_active() {
        if (active_.empty() || active_.front() == 0 || is_root(active_.front())) return;
        const std::uint32_t active = active_.front();
        const ManagedAsked managed_asked = ask_managed(active);
        const std::optional<Connection::Request> pid = ask_claimed_pid(active);
        std::optional<Connection::Request> tree_asked;
        if (!is_top_level(active)) tree_asked = connection_->query_tree(active);
        // How many windows the process behind it has made, over all its connections.
        std::vector<Connection::Request> counted;
        const std::optional<std::int32_t> process = process_of(active);
        for (const auto& [base, base_process] : client_processes_) {
            if (!process || base_process != *process) continue;
            frontmost_bases_.push_back(base);
            counted.push_back(connection_->query_client_resources(*resource_opcode_, base));
        }
        connection_->wait();
        std::uint64_t windows = 0;
        bool all_counted = !counted.empty();
        for (const Connection::Request request : counted) {
            const std::optional<std::uint32_t> count = connection_->window_count(request);
            all_counted = all_counted && count;
            windows += count.value_or(0);
        }
        const bool is_managed = managed(active, managed_asked);
        const std::optional<std::int32_t> owner = owner_of(active, pid);
        const std::optional<Tree> tree = tree_asked ? connection_->tree(*tree_asked) : std::nullopt;
        connection_->forget_answers();
        std::uint32_t top = active;
        if (tree_asked) {
            if (!tree || tree->parent == 0) {
                top = 0;
            } else if (!is_root(tree->parent) && !contains(virtual_roots_, tree->parent)) {
                top = top_level_of(tree->parent);
            }
        }
        if (top == 0) {
            ordered_by_server_ = false;
            return;
        }
        if (!is_managed) return;
        active_pid_ = owner;
        active_top_ = top;
        if (all_counted && windows <= kMaxAccounted) frontmost_windows_ = static_cast<std::uint32_t>(windows);
        if (top != active) frame_makers_.push_back(top & ~connection_->resource_id_mask());
    }

    // The window's ancestor whose parent is a root (or a virtual root), a round trip a level
    // up to the first of the root's children; 0 when it is gone, a root itself, or deeper than
    // any window manager nests.
    std::uint32_t top_level_of(std::uint32_t window) {
        for (int depth = 0; depth <= kMaxDepth && !connection_->broken(); ++depth) {
            if (is_top_level(window)) return window;
            const auto asked = connection_->query_tree(window);
            connection_->wait();
            const std::optional<Tree> tree = connection_->tree(asked);
            connection_->forget_answers();
            if (!tree || tree->parent == 0) return 0;
            if (is_root(tree->parent) || contains(virtual_roots_, tree->parent)) return window;
            window = tree->parent;
        }
        return 0;
    }

    // The process behind the window's connection, where the server tells it.
    std::optional<std::int32_t> process_of(std::uint32_t window) const {
        const auto found = client_processes_.find(window & ~connection_->resource_id_mask());
        if (found == client_processes_.end()) return std::nullopt;
        return found->second;
    }

    // The pid a client claims, asked for only where the server cannot tell its process (no
    // X-Resource, or a client over TCP).
    std::optional<Connection::Request> ask_claimed_pid(std::uint32_t window) {
        if (process_of(window)) return std::nullopt;
        return connection_->get_property(window, atoms_[kWmPid], kAtomCardinal, 0, 1);
    }
    std::optional<std::int32_t> owner_of(std::uint32_t window, const std::optional<Connection::Request>& claimed) {
        if (const std::optional<std::int32_t> process = process_of(window)) return process;
        if (!claimed) return std::nullopt;
        return pid_of(connection_->property(*claimed));
    }

    // Where the frontmost process's windows are, from the server alone: from the windows known to
    // be its (the active one, its listed clients, its top-levels) down to every window its
    // connections made below them, and up through whatever holds them to their top-levels, a
    // round trip a level. When that finds as many windows as the server counts for those
    // connections, no other window can hold one of them, and the walk passes every other over
    // without a request. Else (a client no list names, a window inside another process's)
    // every frame is searched.
    void account_frontmost() {
        const auto frontmost_made = [&](std::uint32_t window) {
            return contains(frontmost_bases_, window & ~connection_->resource_id_mask());
        };
        std::vector<std::uint32_t> level = {active_.front()};
        for (const std::uint32_t window : listed_clients_) {
            if (frontmost_made(window)) level.push_back(window);
        }
        for (const std::uint32_t window : top_levels_) {
            if (frontmost_made(window)) level.push_back(window);
        }
        std::map<std::uint32_t, std::uint32_t> parent_of;  // every window followed
        struct Member {
            bool managed, viewable;
        };
        std::map<std::uint32_t, Member> members;  // the frontmost process's windows found
        for (int round = 0; round < kMaxAccountingRounds && !connection_->broken(); ++round) {
            std::sort(level.begin(), level.end());
            level.erase(std::unique(level.begin(), level.end()), level.end());
            std::erase_if(level, [&](std::uint32_t window) { return parent_of.count(window) > 0 || is_root(window); });
            if (level.empty()) break;
            if (parent_of.size() + level.size() > 2 * kMaxAccounted) return;
            std::vector<std::pair<ManagedAsked, Connection::Request>> asked;
            asked.reserve(level.size());
            for (const std::uint32_t window : level) {
                asked.emplace_back(frontmost_made(window) ? ask_managed(window) : ManagedAsked{},
                                   connection_->query_tree(window));
            }
            connection_->wait();
            std::vector<std::uint32_t> next;
            for (std::size_t k = 0; k < level.size(); ++k) {
                const std::uint32_t window = level[k];
                const std::optional<Tree> tree = connection_->tree(asked[k].second);
                if (!tree || tree->parent == 0) continue;  // gone: the count will not match
                parent_of[window] = tree->parent;
                if (frontmost_made(window)) {
                    const std::optional<Attributes> attributes = connection_->attributes(asked[k].first.attributes);
                    members[window] = {managed(window, asked[k].first), attributes && attributes->map_state == kViewable};
                    for (const std::uint32_t child : tree->children) {
                        if (frontmost_made(child)) next.push_back(child);
                    }
                }
                if (!contains(virtual_roots_, tree->parent)) next.push_back(tree->parent);
            }
            connection_->forget_answers();
            level = std::move(next);
        }
        std::erase_if(level, [&](std::uint32_t window) { return parent_of.count(window) > 0 || is_root(window); });
        if (!level.empty() || connection_->broken() || members.size() != *frontmost_windows_) return;
        Accounted found;
        for (const auto& [window, parent] : parent_of) found.reachable.push_back(window);
        for (const auto& [window, member] : members) {
            if (!member.managed) continue;
            // Its top-level: up the parents followed, to the one whose parent is a root.
            std::uint32_t top = window;
            for (std::size_t steps = 0; steps <= parent_of.size(); ++steps) {
                const auto parent = parent_of.find(top);
                if (parent == parent_of.end() || is_root(parent->second) || contains(virtual_roots_, parent->second)) break;
                top = parent->second;
            }
            found.clients_in[top].push_back({window, member.viewable});
        }
        accounted_ = std::move(found);
    }

    // A window that can hold no client of the frontmost process, told without asking: one made
    // by another process's connection that is not the window manager's (the one that framed
    // the active window, or made the manager's check window).
    bool passed_over(std::uint32_t window) const {
        if (accounted_) return !std::binary_search(accounted_->reachable.begin(), accounted_->reachable.end(), window);
        const std::optional<std::int32_t> process = process_of(window);
        if (!process || *process == active_pid_.value_or(0)) return false;
        return !made_by_window_manager(window);
    }
    bool made_by_window_manager(std::uint32_t window) const {
        return contains(frame_makers_, window & ~connection_->resource_id_mask());
    }

    // The next batch of the walk, each batch as long as all before it: the clients each
    // top-level may stand for (or which hinted windows are managed), then the owners the server
    // cannot tell, in one round trip. Of a frame's clients on screen, the topmost of the
    // frontmost process stands for it (each counts in its own stacking inside the frame), else
    // the topmost.
    void resolve_batch() {
        const std::size_t first = resolved_;
        const std::size_t end = std::min(listed_.size(), first + std::max(first, kFirstBatch));
        slots_.resize(end);
        std::vector<std::vector<std::uint32_t>> choices(end - first);
        if (ordered_by_server_) {
            find_clients(first, end, choices);
        } else {
            keep_managed(first, end, choices);
        }
        std::vector<std::vector<std::optional<Connection::Request>>> asked(end - first);
        for (std::size_t i = first; i < end; ++i) {
            for (const std::uint32_t client : choices[i - first]) asked[i - first].push_back(ask_claimed_pid(client));
        }
        connection_->wait();
        const std::int32_t frontmost = active_pid_.value_or(0);
        for (std::size_t i = first; i < end; ++i) {
            const std::vector<std::uint32_t>& clients = choices[i - first];
            for (std::size_t k = 0; k < clients.size(); ++k) {
                const std::optional<std::int32_t> owner = owner_of(clients[k], asked[i - first][k]);
                if (k == 0 || (owner && *owner == frontmost && slots_[i].owner != owner)) {
                    slots_[i].client = clients[k];
                    slots_[i].owner = owner;
                }
            }
            if (slots_[i].client && slots_[i].top != 0) tops_[*slots_[i].client] = slots_[i].top;
        }
        connection_->forget_answers();
        resolved_ = end;
    }

    // Ordered by the hint: each hinted window of [first, end) that is managed, in one round
    // trip; another process's too, for the hint may name windows nobody manages.
    void keep_managed(std::size_t first, std::size_t end, std::vector<std::vector<std::uint32_t>>& choices) {
        std::vector<std::pair<std::size_t, ManagedAsked>> asked;
        for (std::size_t i = first; i < end; ++i) asked.emplace_back(i, ask_managed(listed_[i]));
        connection_->wait();
        for (const auto& [i, request] : asked) {
            if (managed(listed_[i], request)) choices[i - first] = {listed_[i]};
        }
        connection_->forget_answers();
    }

    // The managed clients inside each top-level of [first, end): the top-level itself where the
    // window manager does not frame it, else the nearest managed windows below it, a level a
    // round trip. Of several (tabs of one frame), those on screen, topmost first; else the
    // topmost. A window that can hold no client of the frontmost process is not searched.
    void find_clients(std::size_t first, std::size_t end, std::vector<std::vector<std::uint32_t>>& choices) {
        struct Search {
            std::size_t slot;
            std::uint32_t window;
        };
        struct Found {
            std::uint32_t window;
            bool viewable;
        };
        std::vector<Search> level;
        std::vector<std::vector<Found>> candidates(end - first);
        std::vector<std::size_t> searched(end - first, 0);
        for (std::size_t i = first; i < end; ++i) {
            slots_[i].top = listed_[i];
            if (passed_over(listed_[i])) continue;
            // Where every window of the frontmost process was found: its one client here, or
            // the one of them on screen, without a request; several on screen are searched for
            // their order.
            if (accounted_) {
                const auto known = accounted_->clients_in.find(listed_[i]);
                if (known == accounted_->clients_in.end()) continue;
                const auto& clients = known->second;
                const auto shown = std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c.second; });
                if (clients.size() == 1 || shown == 1) {
                    const auto chosen = clients.size() == 1 ? clients.begin()
                                                            : std::find_if(clients.begin(), clients.end(), [](const auto& c) { return c.second; });
                    candidates[i - first].push_back({chosen->first, chosen->second});
                    continue;
                }
            }
            level.push_back({i, listed_[i]});
            searched_.insert(listed_[i]);
        }
        // Depth 0 is the top-level itself; a client is looked for down to kMaxDepth below it.
        for (int depth = 0; depth <= kMaxDepth && !level.empty() && !connection_->broken(); ++depth) {
            std::vector<std::pair<ManagedAsked, Connection::Request>> asked;
            asked.reserve(level.size());
            for (const Search& search : level) {
                asked.emplace_back(ask_managed(search.window), connection_->query_tree(search.window));
            }
            connection_->wait();
            std::vector<Search> next;
            for (std::size_t k = 0; k < level.size(); ++k) {
                const std::size_t slot = level[k].slot;
                if (managed(level[k].window, asked[k].first)) {
                    const std::optional<Attributes> read = connection_->attributes(asked[k].first.attributes);
                    candidates[slot - first].push_back({level[k].window, read && read->map_state == kViewable});
                    continue;
                }
                // Nothing below a window off screen is on screen (a window manager's unmapped
                // menus hold hundreds of windows).
                const std::optional<Attributes> attributes = connection_->attributes(asked[k].first.attributes);
                if (!attributes || attributes->map_state != kViewable) continue;
                const std::optional<Tree> tree = connection_->tree(asked[k].second);
                if (!tree) continue;
                // Another process's window beside nothing that may be the frontmost process's
                // (only the window manager's own): the client this frame holds, and not ours.
                const auto others = std::find_if(tree->children.rbegin(), tree->children.rend(),
                                                 [&](std::uint32_t child) { return passed_over(child); });
                const bool maybe_ours = std::any_of(tree->children.begin(), tree->children.end(), [&](std::uint32_t child) {
                    return !passed_over(child) && (accounted_ || !made_by_window_manager(child));
                });
                if (others != tree->children.rend() && !maybe_ours) {
                    candidates[slot - first].push_back({*others, true});
                    continue;
                }
                for (auto child = tree->children.rbegin(); child != tree->children.rend(); ++child) {
                    if (passed_over(*child)) continue;
                    if (searched[slot - first] < kMaxSearchedBelow && next.size() < kMaxSearchesAtOnce &&
                        searched_.insert(*child).second) {
                        ++searched[slot - first];
                        next.push_back({slot, *child});
                    }
                }
            }
            connection_->forget_answers();
            level.clear();
            for (const Search& search : next) {
                if (candidates[search.slot - first].empty()) level.push_back(search);
            }
        }
        for (std::size_t i = first; i < end; ++i) {
            const std::vector<Found>& found = candidates[i - first];
            for (const Found& f : found) {
                if (f.viewable && choices[i - first].size() < kMaxShownInOneFrame) choices[i - first].push_back(f.window);
            }
            if (choices[i - first].empty() && !found.empty()) choices[i - first].push_back(found.front().window);
        }
    }

    Asked ask_details(std::uint32_t window, std::uint32_t top) {
        const auto get = [&](std::uint32_t name, std::uint32_t type, std::uint32_t length) {
            return connection_->get_property(window, name, type, 0, length);
        };
        Asked asked{connection_->get_geometry(top), connection_->translate_coordinates(top, connection_->root()),
                    get(atoms_[kWmName], kAtomAny, kMaxNameUnits), get(kAtomWmName, kAtomAny, kMaxNameUnits),
                    get(kAtomWmClass, kAtomAny, kMaxClassUnits), std::nullopt, std::nullopt};
        if (window != top) {
            asked.client_geometry = connection_->get_geometry(window);
            asked.client_position = connection_->translate_coordinates(window, connection_->root());
        }
        asked.frame_extents = get(atoms_[kFrameExtents], kAtomCardinal, 4);
        asked.shadow_extents = get(atoms_[kGtkFrameExtents], kAtomCardinal, 4);
        asked.state = get(atoms_[kWmState], kAtomAtom, kMaxAtomListUnits);
        return asked;
    }

    // Nothing when the window is gone (its top-level's geometry has no answer). `states`: the
    // window's _NET_WM_STATE, read from asked.state.
    std::optional<WindowDetails> details_of(const Asked& asked, const std::vector<std::uint32_t>& states) {
        const std::optional<Rect> top = outer_edge(asked.geometry, asked.position);
        if (!top) return std::nullopt;
        WindowDetails found;
        found.name = name_of(connection_->property(asked.net_name), connection_->property(asked.wm_name));
        found.owner_name = class_of(connection_->property(asked.wm_class));
        const std::optional<Rect> client =
            asked.client_geometry ? outer_edge(*asked.client_geometry, *asked.client_position) : top;
        const FrameHints hints{cardinals_of(connection_->property(asked.frame_extents)),
                               cardinals_of(connection_->property(asked.shadow_extents)),
                               contains(states, atoms_[kWmStateFullscreen]), contains(states, atoms_[kWmStateShaded])};
        const Rect painted = painted_frame(*top, client, hints);
        found.x = painted.x;
        found.y = painted.y;
        found.width = painted.width;
        found.height = painted.height;
        return found;
    }

    // A window's outer edge in root coordinates: its origin less its border, its size plus twice
    // the border.
    std::optional<Rect> outer_edge(Connection::Request geometry_asked, Connection::Request position_asked) {
        const std::optional<Geometry> geometry = connection_->geometry(geometry_asked);
        const std::optional<Translation> position = connection_->translation(position_asked);
        if (!geometry || !position) return std::nullopt;
        const double border = geometry->border;
        return Rect{position->x - border, position->y - border, geometry->width + 2 * border,
                    geometry->height + 2 * border};
    }

    // One round trip for a window of the frontmost process (one more a level, ordered by the
    // hint, to find its top-level): complete, or nothing when it or its top-level is not
    // viewable, it is hidden or the desktop, it is gone, or the exchange has ended.
    std::optional<DesktopWindow> whole_window(const Slot& slot) {
        const std::uint32_t window = *slot.client;
        const std::uint32_t top = slot.top != 0 ? slot.top : top_level_of(window);
        if (top == 0) return std::nullopt;
        tops_[window] = top;
        const auto top_attributes = connection_->get_window_attributes(top);
        const auto active_top_attributes = connection_->get_window_attributes(active_top_);
        const auto attributes = connection_->get_window_attributes(window);
        const auto type = connection_->get_property(window, atoms_[kWmWindowType], kAtomAtom, 0, kMaxAtomListUnits);
        const Asked asked = ask_details(window, top);
        connection_->wait();
        // The first type listed is the one the window manager goes by.
        const std::vector<std::uint32_t> types = cardinals_of(connection_->property(type));
        const auto viewable = [&](Connection::Request request) {
            const std::optional<Attributes> read = connection_->attributes(request);
            return read && read->map_state == kViewable;
        };
        const std::vector<std::uint32_t> states = cardinals_of(connection_->property(asked.state));
        const bool shown = viewable(top_attributes) && viewable(active_top_attributes) && viewable(attributes) &&
                           !contains(states, atoms_[kWmStateHidden]) &&
                           (types.empty() || types.front() != atoms_[kWmWindowTypeDesktop]);
        std::optional<WindowDetails> details = details_of(asked, states);
        connection_->forget_answers();
        if (!shown || !details || connection_->broken()) return std::nullopt;
        return DesktopWindow{window, *slot.owner, std::make_unique<WindowDetails>(std::move(*details))};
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
    bool window_manager_ = false;                 // someone redirects the root's structure
    std::vector<std::uint32_t> frame_makers_;     // id bases of the window manager's connections
    std::vector<std::uint32_t> listed_clients_;  // _NET_CLIENT_LIST, sorted
    std::vector<std::uint32_t> active_, virtual_roots_;
    bool ordered_by_server_ = true;
    std::vector<std::uint32_t> top_levels_;  // the root's children, sorted
    std::vector<std::uint32_t> listed_;   // front first: top-levels, or clients by the hint
    // Every window the walk has listed or searched: however often replies name one, it is
    // asked about once.
    std::unordered_set<std::uint32_t> searched_;
    std::vector<Slot> slots_;             // of listed_'s first resolved_
    std::size_t resolved_ = 0;
    std::map<std::uint32_t, std::uint32_t> tops_;  // client: its top-level, as found
    std::optional<std::int32_t> active_pid_;
    std::uint32_t active_top_ = 0;  // the active window's top-level, once it is the frontmost's
    std::vector<std::uint32_t> frontmost_bases_;      // id bases of the frontmost process's connections
    std::optional<std::uint32_t> frontmost_windows_;  // the windows they made, as the server counts
    // Where all the frontmost process's windows are, once found: every window followed (sorted),
    // and each top-level's managed clients of it, with whether each is viewable.
    struct Accounted {
        std::vector<std::uint32_t> reachable;
        std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, bool>>> clients_in;
    };
    std::optional<Accounted> accounted_;
};

}  // namespace

std::shared_ptr<DesktopSession> open_desktop() {
    auto session = std::make_shared<X11Session>();
    if (!session->open()) return nullptr;
    return session;
}

}  // namespace x11
