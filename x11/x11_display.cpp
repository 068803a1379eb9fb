// DISPLAY as Xlib and xcb read it, and the MIT-MAGIC-COOKIE-1 entry of the authority file.

#include "x11/x11_display.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/descriptor.h"

namespace x11 {
namespace {

using runtime::Descriptor;

constexpr off_t kMaxAuthorityBytes = 1 << 20;  // a real one holds a few entries
constexpr std::uint16_t kFamilyInternet = 0, kFamilyInternet6 = 6, kFamilyLocal = 256, kFamilyWild = 65535;
constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";

// Up to nine digits: any number an int holds, whatever a socket's name may carry.
std::optional<int> number_of(std::string_view digits) {
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool is_loopback(const std::string& address) {
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return address == "::1" || address == "localhost";
}

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The authority entry's family and address for this display, as X servers register them.
std::pair<std::uint16_t, std::string> auth_address(const DisplayName& display) {
    if (display.kind != DisplayName::Kind::Tcp || is_loopback(display.host)) return {kFamilyLocal, host_name()};
    in_addr v4;
    if (inet_pton(AF_INET, display.host.c_str(), &v4) == 1) {
        return {kFamilyInternet, std::string(reinterpret_cast<const char*>(&v4), sizeof v4)};
    }
    in6_addr v6;
    if (inet_pton(AF_INET6, display.host.c_str(), &v6) == 1) {
        return {kFamilyInternet6, std::string(reinterpret_cast<const char*>(&v6), sizeof v6)};
    }
    return {kFamilyLocal, host_name()};
}

// A regular file of at most kMaxAuthorityBytes, read without blocking; nothing otherwise.
std::optional<std::string> read_small_regular_file(const char* path) {
    const Descriptor file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kMaxAuthorityBytes) {
        return std::nullopt;
    }
    std::string bytes;
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = read(file.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        if (bytes.size() > static_cast<std::size_t>(kMaxAuthorityBytes)) return std::nullopt;  // it grew
    }
}

// One field of an authority entry: a big-endian length and that many bytes.
bool take_field(const std::string& bytes, std::size_t& at, std::string& field) {
    if (bytes.size() - at < 2) return false;
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) << 8 |
                                                        static_cast<unsigned char>(bytes[at + 1]));
    at += 2;
    if (bytes.size() - at < length) return false;
    field = bytes.substr(at, length);
    at += length;
    return true;
}

}  // namespace

std::optional<DisplayName> parse_display(std::string_view text) {
    DisplayName display;
    std::string_view protocol;
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (!text.empty() && text.front() != '/') {
        const std::size_t slash = text.find('/');
        if (slash != std::string_view::npos && slash < colon) {
            protocol = text.substr(0, slash);
            text.remove_prefix(slash + 1);
        }
    }
    const std::size_t at = text.rfind(':');
    std::string_view host = text.substr(0, at);
    std::string_view number = text.substr(at + 1);
    if (!host.empty() && host.back() == ':') return std::nullopt;  // DECnet
    std::optional<int> screen_number = 0;
    if (const std::size_t dot = number.find('.'); dot != std::string_view::npos) {
        screen_number = number_of(number.substr(dot + 1));
        number = number.substr(0, dot);
    }
    const std::optional<int> display_number = number_of(number);
    if (!display_number || !screen_number) return std::nullopt;
    display.number = *display_number;
    display.screen = *screen_number;
    if (!host.empty() && host.front() == '/') {
        display.kind = DisplayName::Kind::Path;
    } else if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
        if (protocol == "unix" && !host.empty()) return std::nullopt;
        display.kind = DisplayName::Kind::Local;
        host = {};
    } else if (protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6") {
        display.kind = DisplayName::Kind::Tcp;
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        const std::string address(host);
        in_addr v4;
        in6_addr v6;
        if (address != "localhost" && inet_pton(AF_INET, address.c_str(), &v4) != 1 &&
            inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
            return std::nullopt;
        }
        if (*display_number > 65535 - 6000) return std::nullopt;  // only TCP needs port 6000 + N
    } else {
        return std::nullopt;
    }
    display.host = std::string(host);
    return display;
}

std::optional<Cookie> authority_for(const DisplayName& display) {
    std::string path;
    if (const char* named = getenv("XAUTHORITY"); named != nullptr && named[0] != '\0') {
        path = named;
    } else if (const char* home = getenv("HOME"); home != nullptr && home[0] == '/') {
        path = std::string(home) + "/.Xauthority";
    } else {
        return std::nullopt;
    }
    const std::optional<std::string> bytes = read_small_regular_file(path.c_str());
    if (!bytes) return std::nullopt;
    const auto [family, address] = auth_address(display);
    const std::string number = std::to_string(display.number);
    std::size_t at = 0;
    while (bytes->size() - at >= 2) {
        const std::uint16_t entry_family = static_cast<std::uint16_t>(
            static_cast<unsigned char>((*bytes)[at]) << 8 | static_cast<unsigned char>((*bytes)[at + 1]));
        at += 2;
        std::string entry_address, entry_number, name, data;
        if (!take_field(*bytes, at, entry_address) || !take_field(*bytes, at, entry_number) ||
            !take_field(*bytes, at, name) || !take_field(*bytes, at, data)) {
            return std::nullopt;
        }
        const bool here = entry_family == kFamilyWild || (entry_family == family && entry_address == address);
        if (here && (entry_number.empty() || entry_number == number) && name == kCookieName) {
            return Cookie{std::move(name), std::move(data)};
        }
    }
    return std::nullopt;
}

}  // namespace x11
