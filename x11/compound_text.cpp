// COMPOUND_TEXT is ISO 2022 in 8 bits: the left half (GL, 0x21-0x7E) and the right half (GR,
// 0xA0-0xFF) each hold a character set that escape sequences designate. We follow the
// sequences; iconv turns each run of characters of one set into UTF-8. Every step costs a fixed
// amount for each byte it takes, so a title costs time in proportion to its length.

#include "x11/compound_text.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>

namespace x11 {
namespace {

constexpr char kEscape = '\x1B';
constexpr unsigned char kControlSequence = 0x9B;  // CSI: in titles, only directions ("CSI 1 ]")
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A set designated to one half. iconv takes its characters in one form: with the high bit set
// (the ISO 8859 right halves, the EUC forms of the two-byte sets) or clear (ASCII). Each set's
// converter is opened the first time a title uses it and kept for the rest of the run (one
// thread reads titles).
struct Charset {
    Charset(const char* name = nullptr, int bytes = 1, bool high = true, bool joins = false)
        : iconv_name(name), width(bytes), high_bit(high), combines(joins) {}

    const char* iconv_name;  // nothing: a set we cannot turn, each character U+FFFD
    int width;               // bytes a character
    bool high_bit;
    bool combines;  // glibc joins a letter and the accent after it (CP1255, TCVN)
    mutable iconv_t converter = kUnopened;
    // A set of one byte a character that joins nothing is read through a table of its 256
    // characters' UTF-8 (a length, then up to three bytes; 0: refused), made once from iconv:
    // a refused byte then costs a look-up, not a call.
    mutable std::unique_ptr<std::array<std::array<char, 4>, 256>> table;

    static inline const iconv_t kUnopened = reinterpret_cast<iconv_t>(-2);
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

    iconv_t opened() const {
        if (converter == kUnopened) converter = iconv_open("UTF-8", iconv_name);
        return converter;
    }
};
Charset kAscii{"", 1, false};
Charset kKatakana{"", 1, true};  // JIS X 0201's right half: no set of its own in iconv
Charset kUnknown{};
Charset kUnknownWide{nullptr, 2};

// ESC ( F or ESC ) F: sets of 94 characters.
const Charset& set_of_94(char final) {
    static Charset roman{"JIS_C6220-1969-RO", 1, false};  // JIS X 0201 Roman
    switch (final) {
        case 'B': return kAscii;
        case 'J': return roman;
        case 'I': return kKatakana;
        default: return kUnknown;
    }
}

// ESC - F: the right halves of ISO 8859 (their ISO-IR registrations' final bytes; T, Thai, is
// ISO 8859-11's, whose 0xA0 is the no-break space that TIS-620 lacks).
const Charset& set_of_96(char final) {
    static Charset sets[] = {{"ISO-8859-1"},  {"ISO-8859-2"},  {"ISO-8859-3"},  {"ISO-8859-4"},
                             {"ISO-8859-7"},  {"ISO-8859-6"},  {"ISO-8859-8"},  {"ISO-8859-5"},
                             {"ISO-8859-9"},  {"ISO-8859-11"}, {"ISO-8859-10"}, {"ISO-8859-13"},
                             {"ISO-8859-14"}, {"ISO-8859-15"}, {"ISO-8859-16"}};
    constexpr std::string_view kFinals = "ABCDFGHLMTVY_bf";
    const std::size_t at = kFinals.find(final);
    return at == std::string_view::npos ? kUnknown : sets[at];
}

// ESC $ ( F or ESC $ ) F: sets of 94 × 94, in their EUC form.
const Charset& set_of_94x94(char final) {
    static Charset gb2312{"EUC-CN", 2}, jisx0208{"EUC-JP", 2}, ksc5601{"EUC-KR", 2};
    switch (final) {
        case 'A': return gb2312;
        case '@':  // JIS C 6226-1978, which JIS X 0208 extends
        case 'B': return jisx0208;
        case 'C': return ksc5601;
        default: return kUnknownWide;
    }
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// An extended segment's set, by the name libX11's locale tables write it under (its ct_encoding
// entries without a designation of their own, libX11 1.8.4, read 2027-01-03), where glibc has a
// converter that never makes more than three bytes of one byte. Left out: TSCII (a byte makes up
// to four characters), and TATAR-CYR, KOI8-C, NOKHCHI-1, ISCII-DEV and MULELAO-1, which glibc
// 2.36 cannot turn.
const Charset& extended_set(std::string_view name) {
    static struct {
        std::string_view x_name;
        Charset set;
    } sets[] = {
        {"big5-0", {"BIG5", 2}},
        {"gbk-0", {"GBK", 2}},
        {"big5hkscs-0", {"BIG5-HKSCS", 2}},
        {"koi8-r", {"KOI8-R"}},
        {"koi8-u", {"KOI8-U"}},
        {"microsoft-cp1251", {"CP1251"}},
        {"microsoft-cp1255", {"CP1255", 1, true, true}},
        {"microsoft-cp1256", {"CP1256"}},
        {"armscii-8", {"ARMSCII-8"}},
        {"ibm-cp1133", {"IBM1133"}},
        {"viscii1.1-1", {"VISCII"}},
        {"tcvn-5712", {"TCVN5712-1", 1, true, true}},
        {"georgian-academy", {"GEORGIAN-ACADEMY"}},
        {"georgian-ps", {"GEORGIAN-PS"}},
        {"iso8859-9e", {"ISO-8859-9E"}},
        {"isiri-3342", {"ISIRI-3342"}},
    };
    for (auto& known : sets) {
        if (same_letters(known.x_name, name)) return known.set;
    }
    return kUnknown;
}

void append_through_table(const Charset& set, iconv_t converter, std::string_view bytes, std::string& out) {
    if (!set.table) {
        set.table = std::make_unique<std::array<std::array<char, 4>, 256>>();
        for (unsigned byte = 0; byte < 256; ++byte) {
            char one = static_cast<char>(byte);
            char* in = &one;
            std::size_t in_left = 1;
            std::array<char, 4>& entry = (*set.table)[byte];
            char* into = entry.data() + 1;
            std::size_t room = 3;  // more than three bytes from one: refused
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            if (iconv(converter, &in, &in_left, &into, &room) != static_cast<std::size_t>(-1) && in_left == 0) {
                entry[0] = static_cast<char>(3 - room);
            }
        }
    }
    for (const char byte : bytes) {
        const std::array<char, 4>& entry = (*set.table)[static_cast<unsigned char>(byte)];
        if (entry[0] == 0) {
            out += kReplacement;
        } else {
            out.append(entry.data() + 1, static_cast<std::size_t>(entry[0]));
        }
    }
}

// Appends `bytes`, characters of `set` in iconv's form, as UTF-8; a character iconv refuses,
// and a character cut short, each give U+FFFD.
void append_converted(const Charset& set, std::string_view bytes, std::string& out) {
    const std::size_t unit = static_cast<std::size_t>(set.width < 1 ? 1 : set.width);
    const iconv_t converter = set.iconv_name == nullptr ? Charset::kNone : set.opened();
    if (converter == Charset::kNone) {
        for (std::size_t i = 0; i < bytes.size(); i += unit) out += kReplacement;
        return;
    }
    if (set.width == 1 && !set.combines) {
        append_through_table(set, converter, bytes, out);
        return;
    }
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());  // iconv's signature; it only reads
    std::size_t in_left = bytes.size();
    char buffer[4096];
    for (bool flushed = false; !flushed;) {
        char* into = buffer;
        std::size_t room = sizeof buffer;
        // Input used up: flush what a combining set (CP1255, TCVN) holds back.
        flushed = in_left == 0;
        const std::size_t done = flushed ? iconv(converter, nullptr, nullptr, &into, &room)
                                         : iconv(converter, &in, &in_left, &into, &room);
        const int error = errno;
        out.append(buffer, sizeof buffer - room);
        if (done != static_cast<std::size_t>(-1) || flushed) continue;
        if (error == E2BIG) continue;
        out += kReplacement;  // EILSEQ, or EINVAL: cut short at the end
        const std::size_t skipped = error == EINVAL ? in_left : std::min(unit, in_left);
        in += skipped;
        in_left -= skipped;
    }
}

// JIS X 0201's katakana, 0xA1-0xDF, are U+FF61-U+FF9F in order (Unicode's JIS0201.TXT mapping).
void append_katakana(std::string_view bytes, std::string& out) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0xA1 || byte > 0xDF) {
            out += kReplacement;
            continue;
        }
        const unsigned code = 0xFF61 + (byte - 0xA1);
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// An escape sequence's intermediate bytes and final byte; empty when it is cut short.
std::string_view escape_at(std::string_view text, std::size_t at) {
    std::size_t end = at + 1;
    while (end < text.size() && text[end] >= 0x20 && text[end] <= 0x2F) ++end;
    if (end >= text.size() || text[end] < 0x30 || text[end] > 0x7E) return {};
    return text.substr(at + 1, end - at);
}

bool in_left_half(unsigned char byte) { return byte >= 0x21 && byte <= 0x7E; }
bool in_right_half(unsigned char byte) { return byte >= 0xA0; }

}  // namespace

std::string compound_text_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const Charset* left = &kAscii;
    const Charset* right = &set_of_96('A');
    std::string run;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == static_cast<unsigned char>(kEscape)) {
            const std::string_view sequence = escape_at(text, i);
            if (sequence.empty()) {  // cut short: nothing it could mean
                out += kReplacement;
                ++i;
                continue;
            }
            i += 1 + sequence.size();
            const char final = sequence.back();
            const std::string_view intermediates = sequence.substr(0, sequence.size() - 1);
            if (intermediates == "(") {
                left = &set_of_94(final);
            } else if (intermediates == ")") {
                right = &set_of_94(final);
            } else if (intermediates == "-") {
                right = &set_of_96(final);
            } else if (intermediates == "$(" || (intermediates == "$" && final >= '@' && final <= 'B')) {
                left = &set_of_94x94(final);
            } else if (intermediates == "$)") {
                right = &set_of_94x94(final);
            } else if (sequence == "%G") {  // UTF-8 up to ESC % @
                const std::size_t end = text.find("\x1B%@", i);
                out += text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
                i = end == std::string_view::npos ? text.size() : end + 3;
            } else if (intermediates == "%/" && final >= '0' && final <= '4') {
                // An extended segment: two bytes of length, then the set's name, STX, the text.
                if (text.size() - i < 2) {
                    out += kReplacement;
                    i = text.size();
                    continue;
                }
                const std::size_t length = (static_cast<std::size_t>(text[i] & 0x7F) << 7) |
                                           static_cast<std::size_t>(text[i + 1] & 0x7F);
                const std::string_view segment = text.substr(i + 2, length);
                i += 2 + segment.size();
                const std::size_t stx = segment.find('\x02');
                const Charset* set = stx == std::string_view::npos ? &kUnknown : &extended_set(segment.substr(0, stx));
                // The final byte gives the bytes a character (0: varying); a set of the other
                // width is not the one named.
                const int width = final == '0' ? 1 : final - '0';
                if (set->width != width) set = width == 2 ? &kUnknownWide : &kUnknown;
                append_converted(*set, stx == std::string_view::npos ? segment : segment.substr(stx + 1), out);
            } else if (sequence != "%@") {  // a UTF-8 segment's end alone changes nothing
                out += kReplacement;  // a sequence of no set we know: it stands for something we cannot draw
            }
            continue;
        }
        if (byte == kControlSequence) {
            const std::size_t start = ++i;
            while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x3F) ++i;  // parameters, intermediates
            const std::string_view parameters = text.substr(start, i - start);
            if (i < text.size() && text[i] == ']' && (parameters.empty() || parameters == "1" || parameters == "2")) {
                ++i;  // a direction: nothing to draw
                continue;
            }
            // Any other control sequence, or one cut short, stands for what we cannot draw.
            if (i < text.size() && text[i] >= 0x40 && text[i] <= 0x7E) ++i;
            out += kReplacement;
            continue;
        }
        if (byte <= 0x20 || byte == 0x7F) {  // controls and the space stand for themselves
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        if (byte >= 0x80 && byte < 0xA0) {  // C1 controls: nothing a title holds
            out += kReplacement;
            ++i;
            continue;
        }
        // A run of characters in one half, in the form iconv takes for its set.
        const bool right_half = in_right_half(byte);
        const Charset& set = right_half ? *right : *left;
        const std::size_t start = i;
        while (i < text.size() && (right_half ? in_right_half(static_cast<unsigned char>(text[i]))
                                              : in_left_half(static_cast<unsigned char>(text[i])))) {
            ++i;
        }
        std::string_view characters = text.substr(start, i - start);
        if (set.high_bit != right_half) {  // into the form iconv takes
            run.assign(characters);
            for (char& c : run) c = static_cast<char>(set.high_bit ? (c | 0x80) : (c & 0x7F));
            characters = run;
        }
        if (&set == &kAscii) {
            out += characters;
        } else if (&set == &kKatakana) {
            append_katakana(characters, out);
        } else {
            append_converted(set, characters, out);
        }
    }
    return out;
}

}  // namespace x11
