// Our X11 reader held to libxcb, written by other hands: a generated server (a setup, then for
// each request its reply or error, with events of every length between) serves the same bytes
// over a socket pair to our Connection and to xcb, and the two must agree on the setup (every
// screen's root, the resource id mask) and on each answer's values.
//
// Besides the well-formed, the server may break the protocol in ways we refuse by design:
// a reply out of sequence, one longer than its request can have, a stream that ends before the
// last answer, a refused setup or a screen number past the last screen. Then our session must
// end, and xcb is not asked (it follows no such bound). Flaws we refuse one answer for (a
// property of a format X has no such thing as, a count beyond the bytes that came, window
// attributes cut short) must leave that answer out and the rest as xcb reads them.
//
// Setups are always consistent in themselves: xcb walks a setup without checking its lengths.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <fuzzer/FuzzedDataProvider.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/res.h>
#include <xcb/xcbext.h>

#include "x11/x11_wire.h"
#include "runtime/descriptor.h"

namespace {

using x11::Connection;

void require(bool holds) {
    if (!holds) __builtin_trap();
}

// Bytes whose values matter only as values (bodies, padding, visuals) come from a generator
// seeded by the input: the input's own bytes go to the structure.
std::minstd_rand filler;
std::uint8_t any_byte() { return static_cast<std::uint8_t>(filler() & 0xFF); }
// One time in n + 1; never once the input has run out, which picks the common way throughout.
bool rarely(FuzzedDataProvider& in, int n) { return in.ConsumeIntegralInRange<int>(0, n) == n; }

std::uint32_t any_word() { return static_cast<std::uint32_t>(filler()) ^ static_cast<std::uint32_t>(filler()) << 16; }

void put8(std::string& out, std::uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); }
void put16(std::string& out, std::uint32_t v) {
    put8(out, v);
    put8(out, v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v);
    put16(out, v >> 16);
}
void pad4(std::string& out) {
    while (out.size() % 4 != 0) out.push_back('\0');
}
void set16(std::string& out, std::size_t at, std::uint32_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void set32(std::string& out, std::size_t at, std::uint32_t v) {
    set16(out, at, v);
    set16(out, at + 2, v >> 16);
}

struct Setup {
    std::string bytes;
    std::vector<std::uint32_t> roots;
    std::uint32_t mask = 0;
    bool refused = false;
};

// A consistent setup with variable-length fields of every size: vendor text, pixmap formats,
// screens with their depths and visuals.
Setup make_setup(FuzzedDataProvider& in) {
    Setup setup;
    std::string& s = setup.bytes;
    setup.refused = rarely(in, 40);
    put8(s, setup.refused ? 0 : 1);
    put8(s, 0);
    put16(s, 11);
    put16(s, 0);
    put16(s, 0);  // the length, set below
    std::string vendor(in.ConsumeIntegralInRange<std::size_t>(0, 40), '\0');
    for (char& c : vendor) c = static_cast<char>(any_byte());
    const auto formats = in.ConsumeIntegralInRange<std::uint32_t>(0, 6);
    const auto screens = in.ConsumeIntegralInRange<std::uint32_t>(1, 4);
    setup.mask = any_word();
    put32(s, 0);                        // release
    put32(s, any_word());  // resource id base
    put32(s, setup.mask);
    put32(s, 0);                        // motion buffer
    put16(s, static_cast<std::uint32_t>(vendor.size()));
    put16(s, 0xFFFF);                   // maximum request length
    put8(s, screens);
    put8(s, formats);
    for (int i = 0; i < 4; ++i) put8(s, 0);  // byte orders, scanline unit and pad
    put8(s, 8);
    put8(s, 255);
    put32(s, 0);
    s += vendor;
    pad4(s);
    for (std::uint32_t i = 0; i < formats; ++i) {
        put8(s, any_byte());
        for (int b = 0; b < 7; ++b) put8(s, 0);
    }
    for (std::uint32_t screen = 0; screen < screens; ++screen) {
        const std::uint32_t root = any_word();
        setup.roots.push_back(root);
        const auto depths = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        put32(s, root);
        for (int b = 0; b < 35; ++b) put8(s, any_byte());
        put8(s, depths);
        for (std::uint32_t depth = 0; depth < depths; ++depth) {
            const auto visuals = in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
            put8(s, any_byte());
            put8(s, 0);
            put16(s, visuals);
            put32(s, 0);
            for (std::uint32_t visual = 0; visual < visuals; ++visual) {
                for (int b = 0; b < 24; ++b) put8(s, any_byte());
            }
        }
    }
    set16(s, 6, static_cast<std::uint32_t>((s.size() - 8) / 4));
    return setup;
}

enum Kind { kInternAtom, kGetProperty, kAttributes, kGeometry, kTranslate, kQueryTree, kQueryExtension, kClientIds, kClientResources, kKinds };
constexpr std::uint8_t kResourceOpcode = 140;  // X-Resource's, as a server might give it

struct Planned {
    Kind kind = kInternAtom;
    std::uint32_t asked_length = 0;  // GetProperty's length, in 4-byte units
    bool error = false;
    bool flawed = false;    // we leave this answer out by design
    std::string answer;     // the reply or error as sent
};

// The reply a request kind has, within what the request can take unless `longer` says otherwise.
std::string make_reply(FuzzedDataProvider& in, Planned& request, std::uint16_t sequence) {
    std::string r;
    put8(r, 1);
    put8(r, any_byte());
    put16(r, sequence);
    put32(r, 0);  // the length, set below
    std::string extra;
    switch (request.kind) {
        case kGetProperty: {
            const bool none = rarely(in, 5);
            std::uint32_t format = std::vector<std::uint32_t>{8, 16, 32}[in.ConsumeIntegralInRange<std::size_t>(0, 2)];
            if (rarely(in, 30)) {
                format = in.ConsumeIntegral<std::uint8_t>();
                request.flawed = !none && format != 8 && format != 16 && format != 32;
            }
            r[1] = static_cast<char>(format);
            const std::uint32_t type = none ? 0 : in.ConsumeIntegralInRange<std::uint32_t>(1, 0xFFFFFFFF);
            const std::uint32_t unit = format == 8 || format == 16 || format == 32 ? format / 8 : 0;
            std::uint32_t items = none || unit == 0 ? 0 : in.ConsumeIntegralInRange<std::uint32_t>(0, 64 / unit);
            for (std::uint32_t i = 0; i < items * unit; ++i) put8(extra, any_byte());
            pad4(extra);
            if (!none && unit != 0 && rarely(in, 30)) {
                // More than came, padding and all.
                items = static_cast<std::uint32_t>(extra.size() / unit) + in.ConsumeIntegralInRange<std::uint32_t>(1, 1000);
                request.flawed = true;
            }
            put32(r, type);
            put32(r, any_word());  // bytes after
            put32(r, items);
            break;
        }
        case kQueryTree: {
            std::uint32_t children = in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
            for (std::uint32_t i = 0; i < children; ++i) put32(extra, any_word());
            if (rarely(in, 30)) {
                children += in.ConsumeIntegralInRange<std::uint32_t>(1, 1000);
                request.flawed = true;
            } else if (children > 0 && in.ConsumeBool()) {
                children -= in.ConsumeIntegralInRange<std::uint32_t>(0, children);  // fewer than came
            }
            put32(r, any_word());  // root
            put32(r, any_word());  // parent
            put16(r, children);
            break;
        }
        case kClientIds: {
            // Each value: the client, the mask of what it is, its length in bytes, the value.
            const auto count = in.ConsumeIntegralInRange<std::uint32_t>(0, 8);
            for (std::uint32_t i = 0; i < count; ++i) {
                put32(extra, any_word());
                const std::uint32_t mask = rarely(in, 3) ? in.ConsumeIntegralInRange<std::uint32_t>(0, 3) : 2;
                const std::uint32_t words = mask == 2 && !rarely(in, 5) ? 1 : in.ConsumeIntegralInRange<std::uint32_t>(0, 3);
                put32(extra, mask);
                put32(extra, 4 * words);
                for (std::uint32_t w = 0; w < words; ++w) put32(extra, any_word());
            }
            put32(r, count);
            break;
        }
        case kClientResources: {
            // Each type: its atom (windows: WINDOW, 33), then how many.
            std::uint32_t types = in.ConsumeIntegralInRange<std::uint32_t>(0, 8);
            for (std::uint32_t i = 0; i < types; ++i) {
                put32(extra, in.ConsumeBool() ? 33 : any_word());
                put32(extra, any_word());
            }
            if (rarely(in, 30)) {
                types += in.ConsumeIntegralInRange<std::uint32_t>(1, 1000);
                request.flawed = true;
            }
            put32(r, types);
            break;
        }
        case kAttributes:
            if (rarely(in, 30)) {
                request.flawed = true;  // cut short of its 44 bytes
            } else {
                for (int b = 0; b < 12; ++b) put8(extra, any_byte());
            }
            break;
        default: break;
    }
    while (r.size() < 32) put8(r, any_byte());
    r += extra;
    set32(r, 4, static_cast<std::uint32_t>((r.size() - 32) / 4));
    return r;
}

// The most a request's reply may be, as our reader bounds it.
std::size_t most_bytes(const Planned& request) {
    switch (request.kind) {
        case kGetProperty: return 32 + 4 * static_cast<std::size_t>(request.asked_length);
        case kAttributes: return 44;
        case kQueryTree: return 32 + 4 * x11::kMaxChildren;
        case kClientIds: return x11::kMaxClientIdBytes;
        case kClientResources: return x11::kMaxClientIdBytes;
        default: return 32;
    }
}

std::string make_event(FuzzedDataProvider& in, std::uint16_t sequence) {
    std::string e;
    std::uint32_t type = in.ConsumeIntegralInRange<std::uint32_t>(2, 127);
    if (in.ConsumeBool()) type = 35;  // GenericEvent
    if (in.ConsumeBool()) type |= 0x80;  // sent by another client
    put8(e, type);
    put8(e, any_byte());
    put16(e, sequence);
    const std::uint32_t more = (type & 0x7F) == 35 ? in.ConsumeIntegralInRange<std::uint32_t>(0, 16) : 0;
    put32(e, (type & 0x7F) == 35 ? more : any_word());
    while (e.size() < 32 + 4 * more) put8(e, any_byte());
    // KeymapNotify carries no sequence number: its bytes are all its own.
    if ((type & 0x7F) == 11) set16(e, 2, any_word());
    return e;
}

// The server, as a real one: the setup once the client's setup request is in (xcb takes the
// end of the stream seen before it has written for a failed connection), the answers once the
// first request is in. It reads until the client has gone, so that no request waits on a full
// socket; a stream that ends too soon also ends what it sends, where the client would
// otherwise wait out its deadline.
void serve(int fd, std::string setup, std::string stream, bool end_early) {
    char sink[4096];
    const auto receive = [&](std::size_t wanted) {
        for (std::size_t got = 0; got < wanted;) {
            const ssize_t n = read(fd, sink, wanted - got);
            if (n <= 0) return;
            got += static_cast<std::size_t>(n);
        }
    };
    const auto send = [&](const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    };
    receive(12);
    send(setup);
    if (!stream.empty()) {
        receive(1);
        send(stream);
    }
    if (end_early) shutdown(fd, SHUT_WR);
    while (read(fd, sink, sizeof sink) > 0) {
    }
    close(fd);
}

struct Served {
    int client = -1;
    std::thread server;
};
Served start(const std::string& setup, const std::string& stream, bool end_early) {
    int ends[2];
    require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    Served served;
    served.client = ends[0];
    served.server = std::thread(serve, ends[1], setup, stream, end_early);
    return served;
}


// What the server sends, the requests it answers, and what we know of it: all, for a
// generated exchange; for a recorded one (or a mutation of it), only the bytes.
struct Exchange {
    bool planned = false;
    Setup setup;
    std::string stream;
    std::vector<Planned> requests;
    std::size_t screen = 0;
    bool breaks = false, cut = false;
};

Exchange generate(FuzzedDataProvider& in) {
    Exchange exchange;
    exchange.planned = true;
    filler.seed(in.ConsumeIntegral<std::uint32_t>());
    std::vector<Planned>& requests = exchange.requests;
    requests.resize(12 - in.ConsumeIntegralInRange<std::size_t>(0, 12));
    const Setup& setup = exchange.setup = make_setup(in);
    const std::size_t screen = exchange.screen =
        rarely(in, 7) ? setup.roots.size() : in.ConsumeIntegralInRange<std::size_t>(0, setup.roots.size() - 1);
    bool& breaks = exchange.breaks;
    breaks = setup.refused || screen >= setup.roots.size();

    // What answers each request, events between.
    std::string& stream = exchange.stream;
    std::size_t answers_end = 0;
    std::uint16_t last_taken = 0;
    for (std::size_t k = 0; k < requests.size(); ++k) {
        Planned& request = requests[k];
        request.kind = static_cast<Kind>(in.ConsumeIntegralInRange<int>(0, kKinds - 1));
        request.asked_length = in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
        auto sequence = static_cast<std::uint16_t>(k + 1);
        // An event carries the last request the server has taken: the one before, or this one.
        for (int events = in.ConsumeIntegralInRange<int>(0, 3); events > 0; --events) {
            if (in.ConsumeBool()) last_taken = sequence;
            stream += make_event(in, last_taken);
        }
        last_taken = sequence;
        // Each way an answer may come, the faulty ones as likely as each other, so that a fault
        // in one way of telling answers apart (an error's sequence number) is met as soon as
        // one in another (a reply's).
        const int way = in.ConsumeIntegralInRange<int>(0, 63);
        request.error = (way >= 52 && way <= 59) || way == 61;
        if (way == 60 || way == 61) {
            sequence = static_cast<std::uint16_t>(sequence + in.ConsumeIntegralInRange<int>(1, 0xFFFE));
            breaks = true;  // out of sequence
        }
        if (request.error) {
            std::string e;
            put8(e, 0);
            put8(e, in.ConsumeIntegralInRange<std::uint32_t>(1, 255));
            put16(e, sequence);
            while (e.size() < 32) put8(e, any_byte());
            request.answer = e;
        } else {
            request.answer = make_reply(in, request, sequence);
            if (way == 62 && most_bytes(request) <= 4096) {  // longer than the request can have
                const std::size_t room = most_bytes(request) - std::min(most_bytes(request), request.answer.size());
                for (std::size_t w = room / 4 + in.ConsumeIntegralInRange<std::size_t>(1, 4); w > 0; --w) put32(request.answer, 0);
                set32(request.answer, 4, static_cast<std::uint32_t>((request.answer.size() - 32) / 4));
            }
            if (request.answer.size() > most_bytes(request)) breaks = true;
        }
        stream += request.answer;
        answers_end = stream.size();
    }
    bool& cut = exchange.cut;
    if (answers_end > 0 && rarely(in, 30)) {
        stream.resize(in.ConsumeIntegralInRange<std::size_t>(0, answers_end - 1));  // ends too soon
        breaks = cut = true;
    }
    for (int events = cut ? 0 : in.ConsumeIntegralInRange<int>(0, 2); events > 0; --events) {
        stream += make_event(in, static_cast<std::uint16_t>(requests.size()));  // after the last answer
    }
    return exchange;
}

// A recorded exchange: "XREC", the number of requests, each one's kind, each one's length
// asked (GetProperty), then the server's bytes as they came, setup first.
std::optional<Exchange> recorded(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.starts_with("XREC") || bytes.size() < 5) return std::nullopt;
    const std::size_t count = std::min<std::size_t>(static_cast<unsigned char>(bytes[4]), 12);
    if (bytes.size() < 5 + 2 * count) return std::nullopt;
    Exchange exchange;
    for (std::size_t k = 0; k < count; ++k) {
        Planned request;
        request.kind = static_cast<Kind>(static_cast<unsigned char>(bytes[5 + k]) % kKinds);
        request.asked_length = static_cast<unsigned char>(bytes[5 + count + k]);
        exchange.requests.push_back(request);
    }
    const std::string_view server = bytes.substr(5 + 2 * count);
    const std::size_t setup_size = server.size() < 8 ? server.size()
        : std::min(server.size(), 8 + 4 * static_cast<std::size_t>(static_cast<unsigned char>(server[6]) |
                                                                    static_cast<unsigned char>(server[7]) << 8));
    exchange.setup.bytes = std::string(server.substr(0, setup_size));
    exchange.stream = std::string(server.substr(setup_size));
    exchange.cut = true;  // what was recorded is all there is
    return exchange;
}

// Where xcb's reply is one we leave out by design: a property of a format X has no such thing
// as or a value beyond the bytes that came, a tree whose count does, attributes cut short.
bool flawed_reply(Kind kind, const void* reply) {
    const auto* bytes = static_cast<const unsigned char*>(reply);
    const std::size_t carried = 4 * static_cast<std::size_t>(static_cast<const xcb_generic_reply_t*>(reply)->length);
    const auto word = [&](std::size_t at) {
        return static_cast<std::size_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
               static_cast<std::size_t>(bytes[at + 3]) << 24;
    };
    switch (kind) {
        case kGetProperty: {
            const std::size_t format = bytes[1];
            if (word(8) == 0) return false;  // no such property
            return (format != 8 && format != 16 && format != 32) || word(16) * (format / 8) > carried;
        }
        case kQueryTree: return 4 * static_cast<std::size_t>(bytes[16] | bytes[17] << 8) > carried;
        case kAttributes: return carried != 12;
        case kClientResources: return 8 * word(8) > carried;
        case kClientIds: {
            std::size_t at = 32;
            for (std::size_t i = 0; i < word(8); ++i) {
                if (32 + carried - at < 12 || 32 + carried - at - 12 < word(at + 8)) return true;
                at += 12 + word(at + 8);
            }
            return false;
        }
        default: return false;
    }
}

// X-Resource's QueryClientIds for every client's process id, sent through xcb as raw bytes at
// a fixed opcode: xcb's own call would first ask the server where the extension is.
unsigned int ask_client_ids(xcb_connection_t* xcb) {
    // The header, then one client id to match: every client (0), its process id.
    std::uint32_t body[] = {0, 1, 0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    reinterpret_cast<std::uint8_t*>(body)[1] = 4;  // QueryClientIds; xcb writes the opcode and length
    iovec parts[] = {{body, sizeof body}};
    static const xcb_protocol_request_t shape = {1, nullptr, kResourceOpcode, 0};
    return xcb_send_request(xcb, XCB_REQUEST_CHECKED, parts, &shape);
}

// X-Resource's QueryClientResources of the client that owns window 1, the same way.
unsigned int ask_client_resources(xcb_connection_t* xcb) {
    std::uint32_t body[] = {0, 1};
    reinterpret_cast<std::uint8_t*>(body)[1] = 2;  // QueryClientResources
    iovec parts[] = {{body, sizeof body}};
    static const xcb_protocol_request_t shape = {1, nullptr, kResourceOpcode, 0};
    return xcb_send_request(xcb, XCB_REQUEST_CHECKED, parts, &shape);
}

void check(const Exchange& exchange) {
    const Setup& setup = exchange.setup;
    const std::string& stream = exchange.stream;
    const std::vector<Planned>& requests = exchange.requests;
    const std::size_t screen = exchange.screen;
    const bool cut = exchange.cut;

    // Ours.
    Served ours_served = start(setup.bytes, stream, cut);
    const auto deadline = Connection::Clock::now() + std::chrono::seconds(5);
    std::optional<Connection> session;
    session.emplace(runtime::Descriptor(ours_served.client), static_cast<int>(screen), std::nullopt, deadline);
    Connection& ours = *session;
    std::vector<Connection::Request> asked;
    for (const Planned& request : requests) {
        switch (request.kind) {
            case kInternAtom: asked.push_back(ours.intern_atom("WM_NAME")); break;
            case kGetProperty: asked.push_back(ours.get_property(1, 2, 0, 0, request.asked_length)); break;
            case kAttributes: asked.push_back(ours.get_window_attributes(1)); break;
            case kGeometry: asked.push_back(ours.get_geometry(1)); break;
            case kTranslate: asked.push_back(ours.translate_coordinates(1, 2)); break;
            case kQueryTree: asked.push_back(ours.query_tree(1)); break;
            case kClientIds: asked.push_back(ours.query_client_pids(kResourceOpcode)); break;
            case kClientResources: asked.push_back(ours.query_client_resources(kResourceOpcode, 1)); break;
            default: asked.push_back(ours.query_extension("X-Resource")); break;
        }
    }
    ours.wait();
    // A recorded exchange made over may break any rule: there we hold only what we read whole.
    require(!exchange.planned || ours.broken() == exchange.breaks);
    if (ours.broken()) {
        ours_served.server.join();
        return;
    }

    // xcb, over the same bytes.
    Served xcb_served = start(setup.bytes, stream, false);
    xcb_connection_t* xcb = xcb_connect_to_fd(xcb_served.client, nullptr);
    require(xcb_connection_has_error(xcb) == 0);
    const xcb_setup_t* theirs_setup = xcb_get_setup(xcb);
    std::vector<std::uint32_t> theirs_roots;
    for (auto it = xcb_setup_roots_iterator(theirs_setup); it.rem > 0; xcb_screen_next(&it)) theirs_roots.push_back(it.data->root);
    require((!exchange.planned || theirs_roots == setup.roots) && ours.roots() == theirs_roots);
    require(ours.root() == theirs_roots[screen]);
    require(ours.resource_id_mask() == theirs_setup->resource_id_mask);

    std::vector<unsigned int> cookies;
    for (const Planned& request : requests) {
        switch (request.kind) {
            case kInternAtom: cookies.push_back(xcb_intern_atom(xcb, 1, 7, "WM_NAME").sequence); break;
            case kGetProperty: cookies.push_back(xcb_get_property(xcb, 0, 1, 2, 0, 0, request.asked_length).sequence); break;
            case kAttributes: cookies.push_back(xcb_get_window_attributes(xcb, 1).sequence); break;
            case kGeometry: cookies.push_back(xcb_get_geometry(xcb, 1).sequence); break;
            case kTranslate: cookies.push_back(xcb_translate_coordinates(xcb, 1, 2, 0, 0).sequence); break;
            case kQueryTree: cookies.push_back(xcb_query_tree(xcb, 1).sequence); break;
            case kClientIds: cookies.push_back(ask_client_ids(xcb)); break;
            case kClientResources: cookies.push_back(ask_client_resources(xcb)); break;
            default: cookies.push_back(xcb_query_extension(xcb, 10, "X-Resource").sequence); break;
        }
    }
    xcb_flush(xcb);
    for (std::size_t k = 0; k < requests.size(); ++k) {
        Planned request = requests[k];
        xcb_generic_error_t* error = nullptr;
        void* reply = xcb_wait_for_reply(xcb, cookies[k], &error);
        if (!exchange.planned) {
            require(reply != nullptr || error != nullptr);  // we read it whole, so must xcb
            request.error = error != nullptr;
            request.flawed = reply != nullptr && flawed_reply(request.kind, reply);
        }
        require((reply == nullptr) == request.error && (error != nullptr) == request.error);
        free(error);
        const Connection::Request mine = asked[k];
        if (request.error) {
            require(!ours.atom(mine) && !ours.attributes(mine) && !ours.geometry(mine) && !ours.tree(mine) &&
                    !ours.window_count(mine));
            continue;
        }
        if (request.flawed) {
            // Left out: the property, the tree, or the attributes that came cut short.
            require(!(request.kind == kGetProperty ? ours.property(mine).has_value()
                      : request.kind == kQueryTree ? ours.tree(mine).has_value()
                      : request.kind == kClientResources ? ours.window_count(mine).has_value()
                                                   : ours.attributes(mine).has_value()));
            free(reply);
            continue;
        }
        switch (request.kind) {
            case kInternAtom: require(ours.atom(mine) == static_cast<xcb_intern_atom_reply_t*>(reply)->atom); break;
            case kGetProperty: {
                auto* theirs = static_cast<xcb_get_property_reply_t*>(reply);
                const auto property = ours.property(mine);
                require(property.has_value() && property->type == theirs->type && property->format == theirs->format &&
                        property->bytes_after == theirs->bytes_after);
                if (theirs->type != 0) {
                    const std::string value(static_cast<const char*>(xcb_get_property_value(theirs)),
                                            static_cast<std::size_t>(xcb_get_property_value_length(theirs)));
                    require(property->value == value);
                }
                break;
            }
            case kAttributes: {
                auto* theirs = static_cast<xcb_get_window_attributes_reply_t*>(reply);
                const auto attributes = ours.attributes(mine);
                require(attributes && attributes->map_state == theirs->map_state &&
                        attributes->override_redirect == (theirs->override_redirect != 0) &&
                        attributes->all_event_masks == theirs->all_event_masks);
                break;
            }
            case kGeometry: {
                auto* theirs = static_cast<xcb_get_geometry_reply_t*>(reply);
                const auto geometry = ours.geometry(mine);
                require(geometry && geometry->x == theirs->x && geometry->y == theirs->y &&
                        geometry->width == theirs->width && geometry->height == theirs->height &&
                        geometry->border == theirs->border_width);
                break;
            }
            case kTranslate: {
                auto* theirs = static_cast<xcb_translate_coordinates_reply_t*>(reply);
                const auto translation = ours.translation(mine);
                require(translation.has_value() == (theirs->same_screen != 0));
                if (translation) require(translation->x == theirs->dst_x && translation->y == theirs->dst_y);
                break;
            }
            case kQueryTree: {
                auto* theirs = static_cast<xcb_query_tree_reply_t*>(reply);
                const auto tree = ours.tree(mine);
                const xcb_window_t* children = xcb_query_tree_children(theirs);
                require(tree && tree->parent == theirs->parent &&
                        tree->children == std::vector<std::uint32_t>(children, children + xcb_query_tree_children_length(theirs)));
                break;
            }
            case kClientIds: {
                auto* theirs = static_cast<xcb_res_query_client_ids_reply_t*>(reply);
                std::vector<std::pair<std::uint32_t, std::int32_t>> pids;
                for (auto it = xcb_res_query_client_ids_ids_iterator(theirs); it.rem > 0; xcb_res_client_id_value_next(&it)) {
                    // Each value: which client and what of it, then the value's length.
                    [[maybe_unused]] const auto& [id, length] = *it.data;  // xcb's accessors go by the length
                    const auto& [client, mask] = id;
                    if (mask == XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID && xcb_res_client_id_value_value_length(it.data) == 1) {
                        pids.emplace_back(client, static_cast<std::int32_t>(*xcb_res_client_id_value_value(it.data)));
                    }
                }
                require(ours.client_pids(mine) == pids);
                break;
            }
            case kClientResources: {
                auto* theirs = static_cast<xcb_res_query_client_resources_reply_t*>(reply);
                std::uint32_t windows = 0;
                for (auto it = xcb_res_query_client_resources_types_iterator(theirs); it.rem > 0; xcb_res_type_next(&it)) {
                    if (it.data->resource_type == XCB_ATOM_WINDOW) {
                        windows = it.data->count;
                        break;
                    }
                }
                require(ours.window_count(mine) == windows);
                break;
            }
            default: {
                auto* theirs = static_cast<xcb_query_extension_reply_t*>(reply);
                const auto opcode = ours.extension_opcode(mine);
                require(opcode.has_value() == (theirs->present != 0));
                if (opcode) require(*opcode == theirs->major_opcode);
                break;
            }
        }
        free(reply);
    }
    xcb_disconnect(xcb);
    xcb_served.server.join();
    session.reset();
    ours_served.server.join();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (const std::optional<Exchange> exchange = recorded(data, size)) {
        check(*exchange);
    } else {
        FuzzedDataProvider in(data, size);
        check(generate(in));
    }
    return 0;
}
