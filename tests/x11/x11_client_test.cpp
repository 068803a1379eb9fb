// The X11 client's own parts, held apart from any desktop: the one pause of its exchange, the
// display names it accepts, and the COMPOUND_TEXT titles it turns into UTF-8.

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/descriptor.h"
#include "tests/support/counting_time.h"
#include "tests/support/temp_dir.h"
#include "x11/compound_text.h"
#include "x11/x11_display.h"
#include "x11/x11_wire.h"

namespace {

using testing_support::CountingTime;
using testing_support::TempDir;

// The X exchange's one pause: a server whose backlog is full is tried again every 10 ms, until
// the one-second deadline and not past it.
TEST(X11Exchange, FullBacklogIsTriedAgainEveryTenMsUntilTheDeadline) {
    TempDir folder;
    const std::string path = folder.file("server");
    runtime::Descriptor server(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server.get(), 0), 0);
    std::vector<runtime::Descriptor> waiting;  // clients the server never accepts, up to the backlog
    for (;;) {
        runtime::Descriptor client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        waiting.push_back(std::move(client));
        ASSERT_LT(waiting.size(), 100u);
    }
    const CountingTime time;
    const x11::Connection session(*x11::parse_display(path + ":0"), std::nullopt,
                                              time.now() + std::chrono::seconds(1), time);
    EXPECT_TRUE(session.broken());
    EXPECT_EQ(time.pauses, std::vector<long long>(100, 10000));
}

// DISPLAY is outside input: each form a client accepts, and everything else refused (a host
// name would need a resolver, which may wait far beyond the deadline).
TEST(X11DisplayNames, EachAcceptedFormAndNothingElse) {
    using Kind = x11::DisplayName::Kind;
    const struct {
        const char* text;
        std::optional<x11::DisplayName> parsed;
    } cases[] = {
        {":0", {{Kind::Local, "", 0, 0}}},
        {":12.3", {{Kind::Local, "", 12, 3}}},
        {"unix:4", {{Kind::Local, "", 4, 0}}},
        {"unix/:5.1", {{Kind::Local, "", 5, 1}}},
        {"/tmp/launch-x/org.x:0", {{Kind::Path, "/tmp/launch-x/org.x", 0, 0}}},
        {"localhost:10.0", {{Kind::Tcp, "localhost", 10, 0}}},
        {"127.0.0.1:3", {{Kind::Tcp, "127.0.0.1", 3, 0}}},
        {"tcp/10.1.2.3:7", {{Kind::Tcp, "10.1.2.3", 7, 0}}},
        {"[::1]:2", {{Kind::Tcp, "::1", 2, 0}}},
        {"example.com:0", std::nullopt},
        {"decnet::0", std::nullopt},
        {"unix/somehost:0", std::nullopt},
        {"bogus/:0", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {":x", std::nullopt},
        {":1.", std::nullopt},
        {":60000", {{Kind::Local, "", 60000, 0}}},  // a local socket names any number
        {":123456", {{Kind::Local, "", 123456, 0}}},
        {"localhost:59535", {{Kind::Tcp, "localhost", 59535, 0}}},
        {"localhost:59536", std::nullopt},  // beyond TCP's last port
        {":1234567890", std::nullopt},
        {"0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = x11::parse_display(c.text);
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->kind, c.parsed->kind);
        EXPECT_EQ(parsed->host, c.parsed->host);
        EXPECT_EQ(parsed->number, c.parsed->number);
        EXPECT_EQ(parsed->screen, c.parsed->screen);
    }
}

// COMPOUND_TEXT as Xlib and the standard write it, each character set once, with the character
// each code stands for in Unicode's own charts; and what cannot be turned, each as U+FFFD.
TEST(CompoundText, EachCharacterSetAndWhatCannotBeTurned) {
    const struct {
        const char* name;
        std::string text;
        std::string utf8;
    } cases[] = {
        // Recorded from xmessage -title (libX11 1.8.4, Debian 12, in C.UTF-8), December 2026.
        {"what Xlib writes", "\x1B-F\xD9mega \x1B$(BF|K\\\x1B(B \x1B%G\xE2\x80\x93\x1B%@ ok",
         "\xCE\xA9mega \xE6\x97\xA5\xE6\x9C\xAC \xE2\x80\x93 ok"},
        {"ASCII and Latin-1 at the start", "caf\xE9", "caf\xC3\xA9"},
        {"Latin-2", "\x1B-B\xA1", "\xC4\x84"},                    // U+0104
        {"Cyrillic", "\x1B-L\xB0", "\xD0\x90"},                   // U+0410
        {"JIS X 0208 on the right", "\x1B$)B\xB0\xA1", "\xE4\xBA\x9C"},  // U+4E9C
        {"GB 2312", "\x1B$(A\x30\x21", "\xE5\x95\x8A"},         // U+554A
        {"KS C 5601", "\x1B$(C\x30\x21", "\xEA\xB0\x80"},       // U+AC00
        {"JIS X 0201 Katakana", "\x1B)I\xB1", "\xEF\xBD\xB1"},   // U+FF71
        {"JIS X 0201 Roman", "\x1B(J\x5C", "\xC2\xA5"},          // U+00A5
        // Extended segments, for the sets libX11's locale tables write in them, in any case.
        {"an extended segment naming its set", std::string("\x1B%/1\x80\x88koi8-r\x02\xC1"), "\xD0\xB0"},
        {"a two-byte one, its name in capitals", std::string("\x1B%/2\x80\x89" "BIG5-0\x02\xA4\x40"),
         "\xE4\xB8\x80"},                                                  // U+4E00
        {"a combining set's last character", std::string("\x1B%/1\x80\x92microsoft-cp1255\x02\xE0"),
         "\xD7\x90"},                                                       // U+05D0
        {"a set written with a designation of its own", std::string("\x1B%/1\x80\x8Biso8859-7\x02\xC1"),
         "\xEF\xBF\xBD"},
        {"a set whose bytes make more than three bytes each", std::string("\x1B%/1\x80\x89tscii-0\x02\xAA"),
         "\xEF\xBF\xBD"},
        {"a one-byte set in a two-byte segment", std::string("\x1B%/2\x80\x89koi8-r\x02\xC1\xC2"),
         "\xEF\xBF\xBD"},
        {"JIS X 0201 Katakana's lead bytes alone", "\x1B)I\xE0\xA1", "\xEF\xBF\xBD\xEF\xBD\xA1"},
        {"a direction sequence", "a\x9B" "1]b\x9B]", "ab"},
        {"an escape cut short", "ab\x1B", "ab\xEF\xBF\xBD"},
        {"a direction cut short", "ab\x9B" "1", "ab\xEF\xBF\xBD"},
        {"a sequence of no set", "a\x1B.:b", "a\xEF\xBF\xBD" "b"},
        {"a control sequence other than a direction", "a\x9B;Db", "a\xEF\xBF\xBD" "b"},
        {"a two-byte character cut short", "\x1B$(B\x30", "\xEF\xBF\xBD"},
        {"a code outside its set", "\x1B$(B\x7E\x7E", "\xEF\xBF\xBD"},
        {"a C1 control", "a\x85" "b", "a\xEF\xBF\xBD" "b"},
        {"a set nobody knows", "\x1B-Z\xC1\xC2", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(x11::compound_text_to_utf8(c.text), c.utf8);
    }
}

}  // namespace
