// The client side of the X11 core protocol, as far as the desktop source needs it: little-
// endian requests, replies matched to their requests by sequence number, errors taken as "no
// answer", events dropped. Every length the peer states is checked against what arrived and
// what was asked for before anything is kept.

#include "x11/x11_wire.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace x11 {
namespace {

using runtime::Descriptor;

constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kReadChunk = 64 * 1024;

std::uint16_t le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(le16(bytes, at)) | static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16;
}
void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}
void pad4(std::string& out) { out.append((4 - out.size() % 4) % 4, '\0'); }

// A request of whole words: its opcode, one data byte, its length in words, then the words.
std::string request_of(std::uint8_t opcode, std::uint8_t data, std::initializer_list<std::uint32_t> words) {
    std::string request;
    request += static_cast<char>(opcode);
    request += static_cast<char>(data);
    put16(request, static_cast<std::uint16_t>(1 + words.size()));
    for (const std::uint32_t word : words) put32(request, word);
    return request;
}

// A request whose body is one name: InternAtom and QueryExtension.
std::string request_naming(std::uint8_t opcode, std::uint8_t data, std::string_view name) {
    std::string request;
    request += static_cast<char>(opcode);
    request += static_cast<char>(data);
    put16(request, static_cast<std::uint16_t>(2 + (name.size() + 3) / 4));
    put16(request, static_cast<std::uint16_t>(name.size()));
    put16(request, 0);
    request += name;
    pad4(request);
    return request;
}

}  // namespace

Connection::Connection(const DisplayName& display, const std::optional<Cookie>& cookie,
                       Clock::time_point deadline, const runtime::TimeSource& time)
    : deadline_(deadline, time) {
    if (!connect_socket(display) || !read_setup(display.screen, cookie)) fail();
}

Connection::Connection(runtime::Descriptor socket, int screen, const std::optional<Cookie>& cookie,
                       Clock::time_point deadline)
    : socket_(std::move(socket)), deadline_(deadline) {
    if (socket_.get() < 0 || fcntl(socket_.get(), F_SETFL, O_NONBLOCK) != 0 || !read_setup(screen, cookie)) fail();
}

void Connection::fail() {
    broken_ = true;
    socket_.reset();
    std::string().swap(outgoing_);
    std::string().swap(incoming_);
    for (Pending& pending : pending_) pending.answer.reset();
    answered_ = pending_.size();
}

bool Connection::connect_socket(const DisplayName& display) {
    // Each address in turn, each within the deadline; the socket is ours alone.
    const auto attempt = [&](int domain, const sockaddr* address, socklen_t length) {
        Descriptor candidate(socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (candidate.get() < 0) return false;
        for (;;) {
            if (connect(candidate.get(), address, length) == 0) break;
            if (errno == EINTR) continue;
            // A full backlog: try again shortly.
            if (errno == EAGAIN && deadline_.pause(std::chrono::milliseconds(10))) continue;
            if (errno != EINPROGRESS) return false;
            pollfd watched{candidate.get(), POLLOUT, 0};
            int ready;
            while ((ready = poll(&watched, 1, deadline_.poll_timeout_ms())) < 0 && errno == EINTR) {
            }
            int error = 0;
            socklen_t size = sizeof error;
            if (ready != 1 || getsockopt(candidate.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
                return false;
            }
            break;
        }
        if (domain != AF_UNIX) {
            const int on = 1;
            (void)setsockopt(candidate.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        socket_ = std::move(candidate);
        return true;
    };
    const auto unix_socket = [&](const std::string& path, bool abstract) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        if (path.size() + offset >= sizeof address.sun_path) return false;
        memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        return attempt(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length);
    };
    switch (display.kind) {
        case DisplayName::Kind::Path: return unix_socket(display.host, false);
        case DisplayName::Kind::Local: {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(display.number);
#ifdef __linux__
            if (unix_socket(path, true)) return true;
#endif
            return unix_socket(path, false);
        }
        case DisplayName::Kind::Tcp: {
            const auto port = htons(static_cast<std::uint16_t>(6000 + display.number));
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            v4.sin_port = port;
            const std::string host = display.host == "localhost" ? "127.0.0.1" : display.host;
            if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
                if (attempt(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4)) return true;
                if (display.host != "localhost") return false;
            }
            sockaddr_in6 v6{};
            v6.sin6_family = AF_INET6;
            v6.sin6_port = port;
            const std::string host6 = display.host == "localhost" ? "::1" : display.host;
            if (inet_pton(AF_INET6, host6.c_str(), &v6.sin6_addr) != 1) return false;
            return attempt(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
        }
    }
    return false;
}

bool Connection::read_setup(int screen, const std::optional<Cookie>& cookie) {
    outgoing_.assign(1, 'l');  // little-endian
    outgoing_ += '\0';
    put16(outgoing_, 11);
    put16(outgoing_, 0);
    const std::string name = cookie ? cookie->name : std::string();
    const std::string data = cookie ? cookie->data : std::string();
    if (name.size() > 0xFFFF || data.size() > 0xFFFF) return false;
    put16(outgoing_, static_cast<std::uint16_t>(name.size()));
    put16(outgoing_, static_cast<std::uint16_t>(data.size()));
    put16(outgoing_, 0);
    outgoing_ += name;
    pad4(outgoing_);
    outgoing_ += data;
    pad4(outgoing_);

    // The setup arrives as 8 bytes that give the length of the rest, in 4-byte units of a 16-bit
    // count: at most 256 KiB, so the length itself is the bound.
    std::size_t wanted = 8;
    bool have_length = false;
    while (incoming_.size() < wanted) {
        pollfd watched{socket_.get(), static_cast<short>(POLLIN | (outgoing_.empty() ? 0 : POLLOUT)), 0};
        const int ready = poll(&watched, 1, deadline_.poll_timeout_ms());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if ((watched.revents & POLLOUT) && !write_some()) return false;
        if ((watched.revents & (POLLIN | POLLHUP | POLLERR)) && !read_some()) return false;
        if (!have_length && incoming_.size() >= 8) {
            have_length = true;
            wanted = 8 + 4 * static_cast<std::size_t>(le16(incoming_, 6));
        }
    }
    const std::string setup = incoming_.substr(0, wanted);
    incoming_.erase(0, wanted);
    if (setup[0] != 1 || setup.size() < 40) return false;  // refused, or too short to be one

    // The rest is walked within the setup's own length: vendor, pixmap formats, screens.
    const std::size_t end = setup.size();
    std::size_t at = 40 + ((static_cast<std::size_t>(le16(setup, 24)) + 3) & ~std::size_t{3});
    at += 8 * static_cast<std::size_t>(static_cast<unsigned char>(setup[29]));
    const std::size_t screens = static_cast<unsigned char>(setup[28]);
    for (std::size_t each = 0; each < screens; ++each) {
        if (at > end || end - at < 40) return false;
        roots_.push_back(le32(setup, at));
        const std::size_t depths = static_cast<unsigned char>(setup[at + 39]);
        at += 40;
        for (std::size_t depth = 0; depth < depths; ++depth) {
            if (at > end || end - at < 8) return false;
            at += 8 + 24 * static_cast<std::size_t>(le16(setup, at + 2));
        }
        if (at > end) return false;
    }
    if (screen < 0 || static_cast<std::size_t>(screen) >= roots_.size()) return false;
    root_ = roots_[static_cast<std::size_t>(screen)];
    resource_id_mask_ = le32(setup, 16);
    session_bytes_ = setup.size();
    return true;
}

bool Connection::write_some() {
    for (;;) {
        // Not write(): a server gone away must not raise SIGPIPE in a host that kept its default.
        const ssize_t n = send(socket_.get(), outgoing_.data() + sent_, outgoing_.size() - sent_, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        sent_ += static_cast<std::size_t>(n);
        if (sent_ == outgoing_.size()) {  // emptied once all is sent, never moved up
            outgoing_.clear();
            sent_ = 0;
        }
        return true;
    }
}

bool Connection::read_some() {
    // Never filled beforehand: a page of it that no read reaches is never touched, and a fresh
    // page costs more than the copy.
    if (!chunk_) chunk_.reset(new char[kReadChunk]);
    for (;;) {
        const ssize_t n = read(socket_.get(), chunk_.get(), kReadChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        incoming_.append(chunk_.get(), static_cast<std::size_t>(n));
        return n > 0;  // 0: the server has gone
    }
}

Connection::Request Connection::queue(const std::string& request, std::size_t most_bytes, bool tree) {
    const Request number = pending_.size();
    // The caps and the deadline are looked at as requests are built, so that a walk the
    // server's replies make long ends here, not after building all of it. The clock is read
    // once every 1,024 requests.
    if (!broken_ && (++session_requests_ > kMaxSessionRequests || outgoing_.size() + request.size() > kMaxQueuedBytes ||
                     (session_requests_ % 1024 == 0 && deadline_.passed()))) {
        fail();
    }
    if (broken_) {
        pending_.push_back({most_bytes, std::nullopt});
        return number;
    }
    outgoing_ += request;
    pending_.push_back({most_bytes, std::nullopt, tree});
    ++next_sequence_;
    return number;
}

// Takes every whole packet at the front of what was read: a reply or error answers the oldest
// request without one (the sequence numbers must agree), an event is dropped, unread.
bool Connection::take_packets() {
    std::size_t at = 0;
    const auto remove_taken = [&] { incoming_.erase(0, at); };
    for (;;) {
        if (skipping_ > 0) {
            const std::size_t dropped = std::min(skipping_, incoming_.size() - at);
            skipping_ -= dropped;
            at += dropped;
            if (skipping_ > 0) break;
        }
        if (incoming_.size() - at < kHeaderBytes) break;
        const auto kind = static_cast<unsigned char>(incoming_[at]);
        if (kind > 1) {  // an event; GenericEvent (35) says how much more follows
            skipping_ = kHeaderBytes;
            if ((kind & 0x7F) == 35) skipping_ += 4 * static_cast<std::size_t>(le32(incoming_, at + 4));
            continue;
        }
        if (answered_ >= pending_.size()) return false;  // an answer nobody asked for
        const std::uint16_t sequence = le16(incoming_, at + 2);
        const auto expected = static_cast<std::uint16_t>(next_sequence_ - (pending_.size() - answered_));
        if (sequence != expected) return false;
        Pending& pending = pending_[answered_];
        if (kind == 0) {  // an error: this request has no answer
            at += kHeaderBytes;
            ++answered_;
            continue;
        }
        const std::size_t total = kHeaderBytes + 4 * static_cast<std::size_t>(le32(incoming_, at + 4));
        if (total > pending.most_bytes || total > kMaxSessionBytes - session_bytes_) return false;
        if (pending.tree && total - kHeaderBytes > kMaxTreeBytes - tree_bytes_) return false;
        if (incoming_.size() - at < total) {
            // Room for the whole reply at once, so a long one is not copied as it grows.
            incoming_.reserve(at + total + kReadChunk);
            break;
        }
        session_bytes_ += total;
        if (pending.tree) tree_bytes_ += total - kHeaderBytes;
        ++answered_;
        if (at == 0 && total > kReadChunk) {
            // A long reply keeps the buffer it was read into; what came after it moves out.
            std::string rest = incoming_.substr(total);
            pending.answer = std::move(incoming_);
            pending.answer->resize(total);
            incoming_ = std::move(rest);
            continue;
        }
        pending.answer = incoming_.substr(at, total);
        at += total;
    }
    remove_taken();
    return true;
}

void Connection::wait() {
    while (!broken_ && (!outgoing_.empty() || answered_ < pending_.size())) {
        pollfd watched{socket_.get(), static_cast<short>(POLLIN | (outgoing_.empty() ? 0 : POLLOUT)), 0};
        const int ready = poll(&watched, 1, deadline_.poll_timeout_ms());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {  // the deadline
            fail();
            return;
        }
        if ((watched.revents & POLLOUT) && !write_some()) {
            fail();
            return;
        }
        if ((watched.revents & (POLLIN | POLLHUP | POLLERR)) && !(read_some() && take_packets())) {
            fail();
            return;
        }
    }
}

void Connection::forget_answers() {
    pending_.clear();
    answered_ = 0;
}

Connection::Request Connection::intern_atom(std::string_view name) {
    // Only if it exists: an atom no client made names no property.
    return queue(request_naming(16, 1, name), kHeaderBytes);
}

Connection::Request Connection::get_property(std::uint32_t window, std::uint32_t property, std::uint32_t type,
                                             std::uint32_t offset, std::uint32_t length) {
    return queue(request_of(20, 0, {window, property, type, offset, length}),
                 kHeaderBytes + 4 * static_cast<std::size_t>(length));
}

Connection::Request Connection::get_window_attributes(std::uint32_t window) {
    return queue(request_of(3, 0, {window}), kHeaderBytes + 12);
}

Connection::Request Connection::get_geometry(std::uint32_t window) {
    return queue(request_of(14, 0, {window}), kHeaderBytes);
}

Connection::Request Connection::translate_coordinates(std::uint32_t from, std::uint32_t to) {
    return queue(request_of(40, 0, {from, to, 0 /* the point (0, 0) */}), kHeaderBytes);
}

Connection::Request Connection::query_tree(std::uint32_t window) {
    return queue(request_of(15, 0, {window}), kHeaderBytes + 4 * kMaxChildren, true);
}

Connection::Request Connection::query_extension(std::string_view name) {
    return queue(request_naming(98, 0, name), kHeaderBytes);
}

Connection::Request Connection::query_client_pids(std::uint8_t major_opcode) {
    // QueryClientIds (minor 4) with one client id to match: every client (0), its process id
    // (mask 2).
    return queue(request_of(major_opcode, 4, {1, 0, 2}), kMaxClientIdBytes);
}

Connection::Request Connection::query_client_resources(std::uint8_t major_opcode, std::uint32_t client) {
    // QueryClientResources (minor 2): a count for each type of resource the client made.
    return queue(request_of(major_opcode, 2, {client}), kMaxClientIdBytes);
}

std::optional<std::uint8_t> Connection::extension_opcode(Request request) const {
    const auto& answer = pending_.at(request).answer;
    if (!answer || (*answer)[8] == 0) return std::nullopt;
    return static_cast<std::uint8_t>((*answer)[9]);
}

std::vector<std::pair<std::uint32_t, std::int32_t>> Connection::client_pids(Request request) const {
    std::vector<std::pair<std::uint32_t, std::int32_t>> found;
    const auto& answer = pending_.at(request).answer;
    if (!answer) return found;
    // Each value: the client's id base, the mask asked for, the value's length in bytes, the value.
    const std::size_t count = le32(*answer, 8);
    std::size_t at = kHeaderBytes;
    for (std::size_t i = 0; i < count; ++i) {
        if (answer->size() - at < 12) break;
        const std::uint32_t client = le32(*answer, at);
        const std::uint32_t mask = le32(*answer, at + 4);
        const std::size_t length = le32(*answer, at + 8);
        at += 12;
        if (answer->size() - at < length) break;
        if (mask == 2 && length == 4) found.emplace_back(client, static_cast<std::int32_t>(le32(*answer, at)));
        at += length;
    }
    return found;
}

std::optional<std::uint32_t> Connection::window_count(Request request) const {
    const auto& answer = pending_.at(request).answer;
    if (!answer) return std::nullopt;
    // Each type: its name's atom and how many the client has; windows are named WINDOW (33).
    constexpr std::uint32_t kWindowType = 33;
    const std::size_t types = le32(*answer, 8);
    if (types > (answer->size() - kHeaderBytes) / 8) return std::nullopt;
    for (std::size_t i = 0; i < types; ++i) {
        if (le32(*answer, kHeaderBytes + 8 * i) == kWindowType) return le32(*answer, kHeaderBytes + 8 * i + 4);
    }
    return 0;
}

std::optional<std::uint32_t> Connection::atom(Request request) const {
    const auto& answer = pending_.at(request).answer;
    if (!answer) return std::nullopt;
    return le32(*answer, 8);
}

std::optional<PropertyReply> Connection::property(Request request) {
    auto& answer = pending_.at(request).answer;
    if (!answer) return std::nullopt;
    PropertyReply found;
    found.format = static_cast<std::uint8_t>((*answer)[1]);
    found.type = le32(*answer, 8);
    found.bytes_after = le32(*answer, 12);
    if (found.type == 0) return found;
    if (found.format != 8 && found.format != 16 && found.format != 32) return std::nullopt;
    // The value's stated length must fit the reply that came.
    const std::size_t bytes = static_cast<std::size_t>(le32(*answer, 16)) * (found.format / 8);
    if (bytes > answer->size() - kHeaderBytes) return std::nullopt;
    found.value = std::move(*answer);
    answer.reset();
    found.value.erase(0, kHeaderBytes);
    found.value.resize(bytes);
    return found;
}

std::optional<Attributes> Connection::attributes(Request request) const {
    const auto& answer = pending_.at(request).answer;
    if (!answer || answer->size() != kHeaderBytes + 12) return std::nullopt;
    return Attributes{static_cast<std::uint8_t>((*answer)[26]), (*answer)[27] != 0, le32(*answer, 32)};
}

std::optional<Geometry> Connection::geometry(Request request) const {
    const auto& answer = pending_.at(request).answer;
    if (!answer) return std::nullopt;
    return Geometry{static_cast<std::int16_t>(le16(*answer, 12)), static_cast<std::int16_t>(le16(*answer, 14)),
                    le16(*answer, 16), le16(*answer, 18), le16(*answer, 20)};
}

std::optional<Translation> Connection::translation(Request request) const {
    const auto& answer = pending_.at(request).answer;
    if (!answer || (*answer)[1] == 0) return std::nullopt;  // not on the same screen
    return Translation{static_cast<std::int16_t>(le16(*answer, 12)), static_cast<std::int16_t>(le16(*answer, 14))};
}

std::optional<Tree> Connection::tree(Request request) const {
    const auto& answer = pending_.at(request).answer;
    if (!answer) return std::nullopt;
    // The children's count must fit the reply that came.
    const std::size_t count = le16(*answer, 16);
    if (count > (answer->size() - kHeaderBytes) / 4) return std::nullopt;
    Tree found;
    found.parent = le32(*answer, 12);
    found.children.resize(count);
    for (std::size_t i = 0; i < count; ++i) found.children[i] = le32(*answer, kHeaderBytes + 4 * i);
    return found;
}

}  // namespace x11
