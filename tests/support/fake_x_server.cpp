#include "tests/support/fake_x_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace testing_support {
namespace {

constexpr std::uint32_t kResourceMask = 0x1FFFFF;
constexpr std::uint8_t kResourceOpcode = 130;
constexpr std::uint32_t kAtomCardinal = 6, kAtomString = 31, kAtomWindow = 33, kAtomWmName = 39, kAtomWmClass = 67;

// The atoms a client may intern, numbered as this server likes; WM_NAME and friends are the
// core protocol's own.
const std::map<std::string, std::uint32_t>& named_atoms() {
    static const std::map<std::string, std::uint32_t> atoms = {
        {"_NET_CLIENT_LIST_STACKING", 300}, {"_NET_CLIENT_LIST", 301}, {"_NET_ACTIVE_WINDOW", 302},
        {"_NET_WM_STATE", 303}, {"_NET_WM_STATE_HIDDEN", 304}, {"_NET_WM_WINDOW_TYPE", 305},
        {"_NET_WM_WINDOW_TYPE_DESKTOP", 306}, {"_NET_WM_PID", 307}, {"_NET_WM_NAME", 308},
        {"_NET_VIRTUAL_ROOTS", 309}, {"UTF8_STRING", 310}, {"COMPOUND_TEXT", 311}, {"WM_STATE", 312},
        {"_NET_SUPPORTING_WM_CHECK", 313}, {"_NET_FRAME_EXTENTS", 314}, {"_GTK_FRAME_EXTENTS", 315},
        {"_NET_WM_STATE_FULLSCREEN", 316}, {"_NET_WM_STATE_SHADED", 317},
        {"WM_NAME", kAtomWmName}, {"WM_CLASS", kAtomWmClass}};
    return atoms;
}
std::string atom_name(std::uint32_t atom) {
    for (const auto& [name, number] : named_atoms()) {
        if (number == atom) return name;
    }
    return "atom " + std::to_string(atom);
}

// Low byte first, which suits the one byte order that serve_one accepts: 300 goes out as 0x2C,
// 0x01.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
// The string must hold two bytes from `at`. Going through unsigned char keeps a byte of 0x80 or
// more from being sign-extended over the other one.
std::uint32_t get16(const std::string& in, std::size_t at) {
    return static_cast<unsigned char>(in[at]) | static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + 1])) << 8;
}
std::uint32_t get32(const std::string& in, std::size_t at) { return get16(in, at) | get16(in, at + 2) << 16; }
std::string list_of(const std::vector<std::uint32_t>& values) {
    std::string bytes;
    for (const std::uint32_t value : values) put32(bytes, value);
    return bytes;
}

// A property as the server holds it: the atom of its type, the bits in one item (8 or 32 here),
// and the value already laid out as wire bytes.
struct Property {
    std::uint32_t type;
    std::uint8_t format;
    std::string value;
};

}  // namespace

FakeXServer::FakeXServer(FakeXServerScript script) : script_(std::move(script)) {
    // The order of these defaults matters: clients copies stacking, so stacking has to be filled
    // from the windows first.
    if (script_.stacking.empty()) {
        for (const FakeWindow& window : script_.windows) script_.stacking.push_back(window.id);
    }
    if (script_.clients.empty()) script_.clients = script_.stacking;
    if (script_.active == 0 && !script_.windows.empty()) script_.active = script_.windows.back().id;
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Starting between 4000 and 7999 by process id makes it less likely that test processes
    // running side by side try the same numbers.
    const int lowest = script_.lowest_display != 0 ? script_.lowest_display : 4000 + getpid() % 4000;
    // A failed bind leaves the socket unbound, so the same one is tried on the next number.
    // number_ stays 0 until a bind succeeds, which is also how the check below learns of a
    // failure, including that of socket itself.
    for (int candidate = lowest; listener_ >= 0 && number_ == 0; ++candidate) {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(candidate);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: a leading NUL
        // In the abstract namespace every byte within the length is part of the name, so the
        // length must stop at the last character. For "/tmp/.X11-unix/X4000" that is 2 + 1 + 20 =
        // 23; the whole structure's size would bind a different, zero-padded name.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0) {
            number_ = candidate;
        } else if (errno != EADDRINUSE || candidate > lowest + 8000) {
            break;
        }
    }
    if (number_ == 0 || listen(listener_, 8) != 0 || pipe2(stop_, O_CLOEXEC) != 0) {
        throw std::runtime_error("the fake X server could not listen");
    }
    // Started last, because the thread reads the script, the listener and the stop pipe as soon as
    // it runs.
    thread_ = std::thread([this] { serve(); });
}

FakeXServer::~FakeXServer() {
    (void)!write(stop_[1], "x", 1);
    // The byte just written is never read, so the pipe stays readable and ends whichever poll the
    // thread reaches next. The descriptors are closed only after the join, as the thread polls
    // them until then.
    thread_.join();
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
}

// An empty kind adds up all the counts of the window. Otherwise the match is exact, and property
// requests are stored with the property's name, so the kind to ask for is "GetProperty
// _NET_WM_PID", not "GetProperty".
int FakeXServer::requests_on(std::uint32_t window, const std::string& kind) const {
    const std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& [key, n] : counts_) {
        if (key.first == window && (kind.empty() || key.second == kind)) count += n;
    }
    return count;
}

std::string FakeXServer::cookie_sent() const {
    const std::lock_guard lock(mutex_);
    return cookie_;
}

void FakeXServer::serve() {
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) continue;
        // Looked at before the listener, so a stop wins over a client that is waiting.
        if (watched[1].revents != 0) return;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serve_one(client);
        close(client);
    }
}

void FakeXServer::serve_one(int fd) {
    // Blocking I/O that gives up when the test ends the server or the client goes.
    const auto ready = [&](short events) {
        pollfd watched[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
        while (poll(watched, 2, -1) < 0) {
        }
        return watched[1].revents == 0 && (watched[0].revents & (events | POLLHUP | POLLERR)) != 0;
    };
    const auto read_exact = [&](std::size_t count, std::string& out) {
        out.clear();
        while (out.size() < count) {
            if (!ready(POLLIN)) return false;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - out.size()));
            if (n <= 0) return false;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    const auto send_all = [&](const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            if (!ready(POLLOUT)) return false;
            const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    // Zeros until the client hangs up: for replies and events without end.
    const auto stream_zeros = [&] {
        const std::string zeros(65536, '\0');
        while (send_all(zeros)) {
        }
    };

    // The setup request: 12 bytes, then the cookie's name and data, each padded to 4.
    std::string request;
    if (!read_exact(12, request) || request[0] != 'l') return;
    const std::size_t name_length = get16(request, 6), data_length = get16(request, 8);
    std::string names;
    if (!read_exact(((name_length + 3) & ~3u) + ((data_length + 3) & ~3u), names)) return;
    const std::string cookie = names.substr((name_length + 3) & ~3u, data_length);
    {
        const std::lock_guard lock(mutex_);
        cookie_ = cookie;
    }
    if (!script_.required_cookie.empty() &&
        (names.substr(0, name_length) != "MIT-MAGIC-COOKIE-1" || cookie != script_.required_cookie)) {
        std::string refused;
        refused += '\0';
        refused += static_cast<char>(8);
        put16(refused, 11);
        put16(refused, 0);
        put16(refused, 2);
        refused += "refused!";
        send_all(refused);
        return;
    }

    if (script_.silent_at == "setup") {
        while (read_exact(1, request)) {
        }
        return;
    }
    // The setup: a vendor, no pixmap formats, the screens, each with one depth of one visual.
    const std::string vendor = "fake";
    std::string body;
    put32(body, 1);             // release
    put32(body, 0x00200000);    // our resource id base
    put32(body, kResourceMask);
    put32(body, 0);
    put16(body, static_cast<std::uint32_t>(static_cast<int>(vendor.size()) + script_.vendor_overrun));
    put16(body, 0xFFFF);
    body += static_cast<char>(script_.screens);
    body += '\0';               // pixmap formats
    body.append(4, '\0');
    body.append(4, '\0');
    body += vendor;
    while (body.size() % 4 != 0) body += '\0';
    for (int screen = 0; screen < script_.screens; ++screen) {
        const bool absurd = screen == 0 && script_.first_screen_absurd;
        put32(body, 0x100u * static_cast<std::uint32_t>(screen + 1));  // the root
        body.append(16, '\0');  // colormap, white and black pixels, event masks
        put16(body, 1920);
        put16(body, 1080);
        body.append(8, '\0');
        put32(body, 0x21);
        body.append(3, '\0');
        body += static_cast<char>(absurd ? 255 : 1);  // depths
        body += static_cast<char>(24);
        body += '\0';
        put16(body, absurd ? 0xFFFF : 1);  // visuals
        body.append(4, '\0');
        body.append(24, '\0');
    }
    std::string setup;
    setup += static_cast<char>(1);
    setup += '\0';
    put16(setup, 11);
    put16(setup, 0);
    put16(setup, static_cast<std::uint32_t>(body.size() / 4));
    if (!send_all(setup + body)) return;
    if (script_.flood_events) {
        std::string event(32, '\0');
        event[0] = 34;  // MappingNotify, which every client gets
        std::string flood;
        for (int i = 0; i < 2048; ++i) flood += event;
        while (send_all(flood)) {
        }
        return;
    }

    std::map<std::uint32_t, std::map<std::string, Property>> properties;
    const std::vector<std::uint32_t>& hint = script_.stacking_hint.value_or(script_.stacking);
    if (!hint.empty()) properties[0x100]["_NET_CLIENT_LIST_STACKING"] = {kAtomWindow, 32, list_of(hint)};
    if (!script_.virtual_roots.empty()) {
        properties[0x100]["_NET_VIRTUAL_ROOTS"] = {kAtomWindow, 32, list_of(script_.virtual_roots)};
    }
    properties[0x100]["_NET_CLIENT_LIST"] = {kAtomWindow, 32, list_of(script_.clients)};
    properties[0x100]["_NET_ACTIVE_WINDOW"] = {kAtomWindow, 32, list_of({script_.active})};
    if (script_.wm_check != 0) properties[0x100]["_NET_SUPPORTING_WM_CHECK"] = {kAtomWindow, 32, list_of({script_.wm_check})};
    for (const FakeWindow& window : script_.windows) {
        if (window.pid) properties[window.id]["_NET_WM_PID"] = {kAtomCardinal, 32, list_of({*window.pid})};
        if (window.name || window.long_name > 0) {
            properties[window.id]["_NET_WM_NAME"] = {named_atoms().at("UTF8_STRING"), 8,
                                                     window.long_name > 0 ? std::string(window.long_name, window.long_name_fill) : *window.name};
        }
        properties[window.id]["WM_CLASS"] = {kAtomString, 8, "app" + std::string(1, '\0') + window.class_name + '\0'};
        constexpr std::uint32_t kAtomAtom = 4;
        std::vector<std::uint32_t> states;
        if (window.hidden) states.push_back(named_atoms().at("_NET_WM_STATE_HIDDEN"));
        for (const std::string& state : window.states) states.push_back(named_atoms().at(state));
        if (!states.empty()) properties[window.id]["_NET_WM_STATE"] = {kAtomAtom, 32, list_of(states)};
        const bool listed = std::find(script_.clients.begin(), script_.clients.end(), window.id) != script_.clients.end();
        const std::optional<std::uint32_t> state = window.wm_state ? window.wm_state : listed ? std::optional<std::uint32_t>(1) : std::nullopt;
        if (script_.window_manager && state) {
            properties[window.id]["WM_STATE"] = {named_atoms().at("WM_STATE"), 32, list_of({*state, 0})};
        }
        if (window.frame_extents) properties[window.id]["_NET_FRAME_EXTENTS"] = {kAtomCardinal, 32, list_of(*window.frame_extents)};
        if (window.shadow_extents) properties[window.id]["_GTK_FRAME_EXTENTS"] = {kAtomCardinal, 32, list_of(*window.shadow_extents)};
        if (window.desktop_type) {
            properties[window.id]["_NET_WM_WINDOW_TYPE"] = {kAtomAtom, 32, list_of({named_atoms().at("_NET_WM_WINDOW_TYPE_DESKTOP")})};
        }
    }
    // Looked up by id and by parent, so a script of thousands of windows answers at once.
    std::map<std::uint32_t, const FakeWindow*> by_id;
    std::map<std::uint32_t, std::vector<std::uint32_t>> children_of;
    for (const FakeWindow& window : script_.windows) {
        by_id.emplace(window.id, &window);
        children_of[window.parent].push_back(window.id);
    }
    const auto window_of = [&](std::uint32_t id) -> const FakeWindow* {
        const auto found = by_id.find(id);
        return found == by_id.end() ? nullptr : found->second;
    };

    std::uint32_t sequence = 0;
    bool silent = false;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 0) == 0) ++round_trips_;  // all answered: the client waits, then asks anew
        if (!read_exact(4, request)) return;
        const std::size_t length = 4 * get16(request, 2);
        std::string rest;
        if (length < 4 || !read_exact(length - 4, rest)) return;
        request += rest;
        ++sequence;
        ++total_requests_;
        const auto opcode = static_cast<unsigned char>(request[0]);
        const std::string kind = opcode == 16 ? "InternAtom" : opcode == 20 ? "GetProperty" : opcode == 3 ? "GetWindowAttributes"
                                 : opcode == 14 ? "GetGeometry" : opcode == 40 ? "TranslateCoordinates"
                                 : opcode == 15 ? "QueryTree" : "other";
        if (kind == script_.close_at) return;
        if (kind == script_.silent_at) silent = true;
        if (silent) continue;
        std::string reply(32, '\0');
        reply[0] = 1;
        reply[2] = static_cast<char>(sequence & 0xFF);
        reply[3] = static_cast<char>((sequence >> 8) & 0xFF);
        const auto error = [&](int code, std::uint32_t resource) {
            std::string bytes(32, '\0');
            bytes[1] = static_cast<char>(code);
            bytes[2] = reply[2];
            bytes[3] = reply[3];
            bytes[4] = static_cast<char>(resource & 0xFF);
            bytes[10] = static_cast<char>(opcode);
            return bytes;
        };
        const auto count = [&](std::uint32_t window, const std::string& what) {
            const std::lock_guard lock(mutex_);
            ++counts_[{window, what}];
        };
        std::string answer;
        const std::uint32_t window = request.size() >= 8 ? get32(request, 4) : 0;
        if (opcode == 16) {  // InternAtom
            const std::string name = request.substr(8, get16(request, 4));
            const auto found = named_atoms().find(name);
            const std::string result = list_of({found == named_atoms().end() ? 0 : found->second});
            answer = reply.replace(8, 4, result);
        } else if (opcode == 98) {  // QueryExtension
            const std::string name = request.substr(8, get16(request, 4));
            if (name == "X-Resource" && !script_.client_processes.empty()) {
                reply[8] = 1;
                reply[9] = static_cast<char>(kResourceOpcode);
            }
            answer = reply;
        } else if (opcode == kResourceOpcode && request[1] == 2) {  // QueryClientResources
            count(window, "QueryClientResources");
            std::uint32_t windows = 0;
            for (const FakeWindow& made : script_.windows) windows += (made.id & ~kResourceMask) == (window & ~kResourceMask);
            reply.replace(4, 4, list_of({2}));
            reply.replace(8, 4, list_of({1}));
            answer = reply + list_of({kAtomWindow, windows});
        } else if (opcode == kResourceOpcode && request[1] == 4) {  // QueryClientIds
            std::string values;
            for (const auto& [base, pid] : script_.client_processes) {
                put32(values, base);
                put32(values, 2);
                put32(values, 4);
                put32(values, static_cast<std::uint32_t>(pid));
            }
            reply.replace(4, 4, list_of({static_cast<std::uint32_t>(values.size() / 4)}));
            reply.replace(8, 4, list_of({static_cast<std::uint32_t>(script_.client_processes.size())}));
            answer = reply + values;
        } else if (opcode == 20) {  // GetProperty
            const std::string name = atom_name(get32(request, 8));
            count(window, "GetProperty " + name);
            const std::uint32_t type = get32(request, 12), offset = get32(request, 16), asked = get32(request, 20);
            if (script_.huge_reply && script_.huge_reply->window == window && script_.huge_reply->property == name) {
                const auto& huge = *script_.huge_reply;
                reply[1] = static_cast<char>(huge.format);
                const std::uint64_t bytes = std::uint64_t{huge.items} * (huge.format / 8);
                reply.replace(4, 4, list_of({static_cast<std::uint32_t>((bytes + 3) / 4)}));
                reply.replace(8, 4, list_of({huge.format == 32 ? kAtomWindow : named_atoms().at("UTF8_STRING")}));
                reply.replace(16, 4, list_of({huge.items}));
                if (send_all(reply)) stream_zeros();
                return;
            }
            if (const auto raw = script_.raw_properties.find({window, name}); raw != script_.raw_properties.end()) {
                const RawReply& lie = raw->second;
                reply[1] = static_cast<char>(lie.format);
                std::string carried = lie.carried;
                while (carried.size() % 4 != 0) carried += '\0';
                reply.replace(4, 4, list_of({static_cast<std::uint32_t>(carried.size() / 4)}));
                reply.replace(8, 4, list_of({lie.type != 0 ? lie.type : named_atoms().at("UTF8_STRING")}));
                reply.replace(16, 4, list_of({lie.stated_items}));
                answer = reply + carried;
            } else if (!window_of(window) && window != 0x100 && window != 0x200) {
                answer = error(3, window);  // BadWindow
            } else {
                const auto& held = properties[window];
                const auto found = held.find(name);
                if (found != held.end() && (type == 0 || type == found->second.type)) {
                    const Property& property = found->second;
                    const std::size_t from = std::min<std::size_t>(4u * offset, property.value.size());
                    const std::size_t taken = std::min<std::size_t>(4u * asked, property.value.size() - from);
                    std::string value = property.value.substr(from, taken);
                    reply[1] = static_cast<char>(property.format);
                    reply.replace(8, 4, list_of({property.type}));
                    reply.replace(12, 4, list_of({static_cast<std::uint32_t>(property.value.size() - from - taken)}));
                    reply.replace(16, 4, list_of({static_cast<std::uint32_t>(taken / (property.format / 8))}));
                    while (value.size() % 4 != 0) value += '\0';
                    reply.replace(4, 4, list_of({static_cast<std::uint32_t>(value.size() / 4)}));
                    answer = reply + value;
                } else {
                    answer = reply;  // no such property (or not of the type asked for)
                }
            }
        } else if (opcode == 3) {  // GetWindowAttributes
            count(window, "GetWindowAttributes");
            const FakeWindow* known = window_of(window);
            const bool root = window == 0x100 || window == 0x200;
            if (known == nullptr && !root) {
                answer = error(3, window);
            } else {
                reply.replace(4, 4, list_of({3}));
                reply += std::string(12, '\0');
                reply[26] = root || known->viewable ? 2 : 0;
                reply[27] = !root && known->override_redirect ? 1 : 0;
                constexpr std::uint32_t kSubstructureRedirect = 1u << 20;
                if (root && script_.window_manager) reply.replace(32, 4, list_of({kSubstructureRedirect}));
                answer = reply;
            }
        } else if (opcode == 15) {  // QueryTree
            count(window, "QueryTree");
            const FakeWindow* known = window_of(window);
            const bool root = window == 0x100 || window == 0x200;
            if (known == nullptr && !root) {
                answer = error(3, window);
            } else {
                std::vector<std::uint32_t> children;
                if (window == 0x100) {
                    for (const std::uint32_t id : script_.stacking) {
                        const FakeWindow* child = window_of(id);
                        if (child != nullptr && child->parent == 0) children.push_back(id);
                    }
                } else {
                    if (const auto found = children_of.find(window); found != children_of.end()) children = found->second;
                    for (std::size_t k = 0; !children.empty() && children.size() < script_.children_repeated_to; ++k) {
                        children.push_back(children[k]);
                    }
                }
                reply.replace(4, 4, list_of({static_cast<std::uint32_t>(children.size())}));
                reply.replace(8, 4, list_of({root ? window : 0x100}));
                reply.replace(12, 4, list_of({root ? 0 : (known->parent != 0 ? known->parent : 0x100)}));
                const std::size_t claimed = window == 0x100 ? script_.root_children_claimed.value_or(children.size()) : children.size();
                reply.replace(16, 2, std::string{static_cast<char>(claimed & 0xFF), static_cast<char>(claimed >> 8)});
                answer = reply + list_of(children);
            }
        } else if (opcode == 14 || opcode == 40) {  // GetGeometry, TranslateCoordinates
            count(window, opcode == 14 ? "GetGeometry" : "TranslateCoordinates");
            const FakeWindow* known = window_of(window);
            if (known == nullptr || known->gone_for_details) {
                answer = error(3, window);
            } else if (opcode == 14) {
                reply.replace(12, 12, list_of({static_cast<std::uint16_t>(known->x) | static_cast<std::uint32_t>(static_cast<std::uint16_t>(known->y)) << 16,
                                              known->width | static_cast<std::uint32_t>(known->height) << 16, known->border}));
                answer = reply;
            } else {
                reply[1] = 1;  // same screen
                // The window's origin, inside its border, in root coordinates.
                int x = 0, y = 0;
                for (const FakeWindow* at = known; at != nullptr; at = at->parent != 0 ? window_of(at->parent) : nullptr) {
                    x += at->x + at->border;
                    y += at->y + at->border;
                }
                reply.replace(12, 4, list_of({static_cast<std::uint16_t>(x) | static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16}));
                answer = reply;
            }
        } else {
            answer = error(1, 0);  // BadRequest
        }
        if (!send_all(answer)) return;
    }
}

}  // namespace testing_support
