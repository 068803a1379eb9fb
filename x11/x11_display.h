#pragma once
// Where the X server is and how to prove we may talk to it: the DISPLAY name and the
// authority file. Kept apart from the protocol (x11_wire), as a display name's parsing has
// nothing to do with what is said over the connection.

#include <optional>
#include <string>
#include <string_view>

namespace x11 {

// Where DISPLAY says the server is: "[unix/]:N[.S]" (the local socket), "/path/to/socket:N[.S]",
// "[tcp/]address:N[.S]" with a numeric address or localhost (names are not looked up: a
// resolver may wait far beyond the deadline).
struct DisplayName {
    enum class Kind { Local, Path, Tcp } kind = Kind::Local;
    std::string host;  // the socket's path, or the address
    int number = 0;
    int screen = 0;
};
std::optional<DisplayName> parse_display(std::string_view display);

struct Cookie {
    std::string name;  // "MIT-MAGIC-COOKIE-1"
    std::string data;
};
// From XAUTHORITY, else ~/.Xauthority: only a regular file, up to a bound.
std::optional<Cookie> authority_for(const DisplayName& display);

}  // namespace x11
