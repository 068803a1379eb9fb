// Our COMPOUND_TEXT decoder held to libX11's, written by other hands: the same bytes, made of
// what X clients write (ASCII, the ISO 8859 right halves, JIS X 0201, JIS X 0208, GB 2312,
// KS C 5601, UTF-8 segments and the extended segments libX11 reads back, long ones included,
// so that both length bytes matter), go to both, and where libX11 turns every character, the
// two agree character for character. Where it refuses some, ours has a character for each,
// U+FFFD or one glibc's tables know, and never an empty title.
//
// Where the two may differ, by design:
// - Big5's codes that every table maps its own way (the cent and pound signs plain or
//   fullwidth, the reverse solidus fullwidth or small, …), and the HKSCS codes one table has
//   and the other lacks, or gives as a letter and its accent: with Big5 in the text, ours has
//   at least as many characters as libX11's, not always the same ones;
// - a character refused: libX11 drops it (and counts it), ours writes U+FFFD, or the
//   character where glibc's tables have one that libX11's lack (Big5's user-defined areas);
// - a direction sequence (CSI ... ]): libX11 counts it as refused, ours drops it, as it
//   draws nothing;
// - NUL: libX11 ends a text there and starts the next of its list; ours keeps one title;
// - Big5 codes outside the standard set (the user-defined areas, HKSCS's additions below
//   0xA140): libX11's tables give characters of Unicode's Private Use Area, where glibc's
//   refuse them (ours: U+FFFD) or give the characters Unicode has since assigned them;
// - the short designations ESC $ @, ESC $ A and ESC $ B (ISO 2022's own for these three sets of
//   94 × 94): libX11 passes the sequence and the bytes after it through as they are, ours
//   reads them in the set;
// - JIS C 6226-1978 (final byte @), which libX11 does not know: it reads the bytes as ASCII,
//   ours as JIS X 0208, which extends that set.
// - KS C 5601 on the left (ESC $ ( C): libX11 in a UTF-8 locale refuses its characters, and
//   drops the rest of the text with them; ours reads them, as on the right;
// - a control (HT, NL) while a set of 94 × 94 is on the left: libX11 reads it as half of a
//   two-byte character, and loses it and what comes with it; ours keeps it, as ISO 2022 has
//   controls stand apart from every set;
// - a character beyond U+FFFF in a UTF-8 segment: libX11 refuses it and every character after
//   it; ours keeps them all;
// - an escape sequence of no set: libX11 counts it as refused, ours writes U+FFFD;
// - ISO 8859-7's characters of 2003 (0xA4, 0xA5, 0xAA): glibc's table has them, libX11's not
//   (these are not generated).
// Raw bytes (C1 controls, escapes of no set, cut-short characters) are generated too; a text
// with them, or with a piece named above, is only decoded by both (libX11 passes what it does
// not know through as it is, so even an empty title of ours may be right there).
//
// An input that starts with T is a title itself, as a client wrote it: the seeds are titles
// that Xlib (xmessage, and Xutf8TextListToTextProperty in C.UTF-8) wrote, read as raw ones,
// since the fuzzer mutates them into anything.
//
// libX11 needs a display for its atoms: an Xvfb of the fuzzer's own, started at first use.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <string_view>
#include <vector>

#include "x11/compound_text.h"

namespace {

std::string hex(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

int last_refused = 0;

// On a difference, what each side made of the text, before the fuzzer stops.
void require(bool holds, std::string_view text, std::string_view ours, const char* theirs) {
    if (holds) return;
    fprintf(stderr, "text   %s\nours   %s\nlibX11 %s (%d refused)\n", hex(text).c_str(), hex(ours).c_str(),
            theirs == nullptr ? "(none)" : hex(theirs).c_str(), last_refused);
    __builtin_trap();
}

pid_t xvfb = 0;
Display* display = nullptr;
Atom compound_text = 0;

void stop_xvfb() {
    if (display != nullptr) XCloseDisplay(display);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
}

Display* start_xvfb() {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return nullptr;
    const pid_t fuzzer = getpid();
    xvfb = fork();
    if (xvfb == 0) {
        // The server ends with the fuzzer, however the fuzzer ends (a found input ends it by a
        // signal, with no exit handlers run).
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != fuzzer) _exit(127);
        dup2(pipe_fds[1], 3);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "64x64x24", nullptr);
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string number;
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipe_fds[0]);
    atexit(stop_xvfb);
    if (number.empty()) return nullptr;
    return XOpenDisplay((":" + number).c_str());
}

// A run of `n` bytes each within [low, high].
void run_of(FuzzedDataProvider& in, std::string& out, int low, int high, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(in.ConsumeIntegralInRange<int>(low, high));
}

void utf8_of(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A text as X clients write it; `raw` when it holds bytes of no piece, or a piece libX11 reads
// otherwise by design (then only the loose rule holds).
std::string generated(FuzzedDataProvider& in, bool& raw, bool& direction, bool& big5) {
    std::string text;
    raw = direction = big5 = false;
    constexpr std::string_view kFinals96 = "ABCDFGHLMTVY_bf";
    bool two_bytes_on_the_left = false;
    while (in.remaining_bytes() > 0 && text.size() < 8192) {
        const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, in.ConsumeBool() ? 8 : 300);
        switch (in.ConsumeIntegralInRange<int>(0, 11)) {
            case 0:  // ASCII on the left, as every text starts
                two_bytes_on_the_left = false;
                text += "\x1B(B";
                run_of(in, text, 0x20, 0x7E, n);
                break;
            case 1:  // Latin-1 on the right
                text += "\x1B-A";
                run_of(in, text, 0xA0, 0xFF, n);
                break;
            case 2: {  // another ISO 8859 right half
                const char final = kFinals96[in.ConsumeIntegralInRange<std::size_t>(0, kFinals96.size() - 1)];
                text += "\x1B-";
                text += final;
                const std::size_t start = text.size();
                run_of(in, text, 0xA0, 0xFF, n);
                // Greek's additions of 2003 (the euro, the drachma, the ypogegrammeni), which
                // libX11's table lacks and glibc's has.
                for (std::size_t i = start; final == 'F' && i < text.size(); ++i) {
                    const auto byte = static_cast<unsigned char>(text[i]);
                    if (byte == 0xA4 || byte == 0xA5 || byte == 0xAA) text[i] = '\xA0';
                }
                break;
            }
            case 3: {  // a set of 94 × 94, on the left or the right, in its long or short designation
                const char final = "ABC@"[in.ConsumeIntegralInRange<int>(0, 3)];
                const bool right = in.ConsumeBool();
                if (final == '@') raw = true;  // libX11 knows no such set
                if (final == 'C' && !right) raw = true;  // libX11 refuses it on the left
                if (!right) two_bytes_on_the_left = true;
                if (!right && final != 'C' && in.ConsumeBool()) {
                    text += std::string("\x1B$") + final;
                    raw = true;  // libX11 knows no such sequence
                } else {
                    text += std::string(right ? "\x1B$)" : "\x1B$(") + final;
                }
                for (std::size_t i = 0; i < n; ++i) {
                    run_of(in, text, right ? 0xA1 : 0x21, right ? 0xFE : 0x7E, 2);
                }
                break;
            }
            case 4:  // JIS X 0201: Roman on the left, Katakana on the right
                if (in.ConsumeBool()) {
                    two_bytes_on_the_left = false;
                    text += "\x1B(J";
                    run_of(in, text, 0x21, 0x7E, n);
                } else {
                    text += "\x1B)I";
                    run_of(in, text, 0xA1, 0xDF, n);
                }
                break;
            case 5: {  // a UTF-8 segment
                text += "\x1B%G";
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint32_t code = in.ConsumeIntegralInRange<std::uint32_t>(0x20, in.ConsumeBool() ? 0xFFFD : 0x10FFFF);
                    if ((code >= 0xD800 && code <= 0xDFFF) || (code >= 0x7F && code < 0xA0)) code = 0x41;
                    if (code > 0xFFFF) raw = true;  // libX11 refuses these, and the rest with them
                    utf8_of(text, code);
                }
                text += "\x1B%@";
                break;
            }
            case 6: {  // an extended segment of a two-byte set libX11 reads back
                static const char* const kNames[] = {"big5-0", "gbk-0", "big5hkscs-0"};
                const int set = in.ConsumeIntegralInRange<int>(0, 2);
                std::string segment = kNames[set];
                if (set != 1) big5 = true;
                segment += '\x02';
                for (std::size_t i = 0; i < n; ++i) {
                    run_of(in, segment, 0x81, 0xFE, 1);
                    run_of(in, segment, 0x40, 0xFE, 1);
                }
                text += "\x1B%/2";
                text += static_cast<char>(0x80 | (segment.size() >> 7));
                text += static_cast<char>(0x80 | (segment.size() & 0x7F));
                text += segment;
                break;
            }
            case 7:  // the controls a text may hold
                text += in.ConsumeBool() ? '\t' : '\n';
                if (two_bytes_on_the_left) raw = true;
                break;
            case 8:  // a direction
                text += in.ConsumeBool() ? "\x9B" "1]" : "\x9B]";
                direction = true;
                break;
            default:  // raw bytes
                run_of(in, text, 0x01, 0xFF, n);
                raw = true;
                break;
        }
    }
    return text;
}

// The code points of valid UTF-8.
std::vector<std::uint32_t> code_points(std::string_view utf8) {
    std::vector<std::uint32_t> codes;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
            code = code << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        codes.push_back(code);
        i += length;
    }
    return codes;
}

// The same text, character for character, but where libX11 gave one of the Private Use Area;
// with Big5 in the text, at least as many characters.
bool agree(std::string_view ours, std::string_view theirs, bool big5) {
    const std::vector<std::uint32_t> a = code_points(ours), b = code_points(theirs);
    if (big5) return a.size() >= b.size();  // glibc gives some HKSCS codes as two characters
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool private_use = b[i] >= 0xE000 && b[i] <= 0xF8FF;
        if (a[i] != b[i] && !private_use) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (display == nullptr) {
        setlocale(LC_ALL, "C.UTF-8");
        display = start_xvfb();
        if (display == nullptr || !XSupportsLocale()) __builtin_trap();
        compound_text = XInternAtom(display, "COMPOUND_TEXT", False);
    }
    bool raw = false, direction = false, big5 = false;
    std::string text;
    if (size > 0 && data[0] == 'T') {  // a title as a client wrote it (the seeds)
        text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
        raw = true;
    } else {
        FuzzedDataProvider in(data, size);
        text = generated(in, raw, direction, big5);
    }
    if (text.find('\0') != std::string::npos) return 0;  // libX11 would make a list of it
    const std::string ours = x11::compound_text_to_utf8(text);

    XTextProperty property{reinterpret_cast<unsigned char*>(text.data()), compound_text, 8, text.size()};
    char** list = nullptr;
    int count = 0;
    const int refused = XmbTextPropertyToTextList(display, &property, &list, &count);
    last_refused = refused;
    if (refused == 0 && count == 1 && !raw) {
        require(agree(ours, list[0], big5), text, ours, list[0]);
    } else if (refused > 0 && count == 1 && !direction && !raw) {
        // A character for each libX11 refused: U+FFFD, or one glibc's tables know.
        require(code_points(ours).size() >= code_points(list[0]).size() + static_cast<std::size_t>(refused), text,
                ours, list[0]);
    }
    if (!raw && refused >= 0 && count >= 1 && list[0][0] != '\0') require(!ours.empty(), text, ours, list[0]);
    if (list != nullptr) XFreeStringList(list);
    return 0;
}
