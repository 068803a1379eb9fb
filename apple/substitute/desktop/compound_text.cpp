// COMPOUND_TEXT is ISO 2022 in 8 bits: the left half (GL, 0x21-0x7E) and the right half (GR,
// 0xA0-0xFF) each hold a character set that escape sequences designate. We follow the
// sequences; iconv turns each run of characters of one set into UTF-8.

#include "apple/substitute/desktop/compound_text.h"

#include <errno.h>
#include <iconv.h>

#include <cstddef>
#include <map>
#include <string>

namespace substitute::x11 {
namespace {

constexpr char kEscape = '\x1B';
constexpr unsigned char kControlSequence = 0x9B;  // CSI: only directions ("CSI 1 ]") in titles
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A set designated to one half. iconv takes its characters in one form: with the high bit set
// (the ISO 8859 right halves, the EUC forms of the two-byte sets) or clear (ASCII).
struct Charset {
    const char* iconv_name = nullptr;  // nothing: a set we cannot turn, each character U+FFFD
    int width = 1;                     // bytes a character
    bool high_bit = true;
};
constexpr Charset kAscii{"", 1, false};
constexpr Charset kUnknown{};

// ESC ( F or ESC ) F: sets of 94 characters.
Charset set_of_94(char final) {
    switch (final) {
        case 'B': return kAscii;
        case 'J': return {"JIS_C6220-1969-RO", 1, false};  // JIS X 0201 Roman
        case 'I': return {"SHIFT_JIS", 1, true};  // JIS X 0201 Katakana, Shift JIS's single bytes
        default: return kUnknown;
    }
}

// ESC - F: the right halves of ISO 8859 (their ISO-IR registrations' final bytes).
Charset set_of_96(char final) {
    switch (final) {
        case 'A': return {"ISO-8859-1"};
        case 'B': return {"ISO-8859-2"};
        case 'C': return {"ISO-8859-3"};
        case 'D': return {"ISO-8859-4"};
        case 'F': return {"ISO-8859-7"};
        case 'G': return {"ISO-8859-6"};
        case 'H': return {"ISO-8859-8"};
        case 'L': return {"ISO-8859-5"};
        case 'M': return {"ISO-8859-9"};
        case 'T': return {"TIS-620"};
        case 'V': return {"ISO-8859-10"};
        case 'Y': return {"ISO-8859-13"};
        case '_': return {"ISO-8859-14"};
        case 'b': return {"ISO-8859-15"};
        case 'f': return {"ISO-8859-16"};
        default: return kUnknown;
    }
}

// ESC $ ( F or ESC $ ) F: sets of 94 × 94, in their EUC form.
Charset set_of_94x94(char final) {
    switch (final) {
        case 'A': return {"EUC-CN", 2};  // GB 2312
        case '@':                        // JIS C 6226-1978, which JIS X 0208 extends
        case 'B': return {"EUC-JP", 2};  // JIS X 0208
        case 'C': return {"EUC-KR", 2};  // KS C 5601
        default: return {nullptr, 2};
    }
}

// The converters one text needs, each opened once; closed with the text.
class Converters {
public:
    Converters() = default;
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;
    ~Converters() {
        for (auto& [name, converter] : opened_) {
            if (converter != kNone) iconv_close(converter);
        }
    }

    // Nothing when iconv knows no such set.
    iconv_t get(const std::string& name) {
        auto found = opened_.find(name);
        if (found == opened_.end()) found = opened_.emplace(name, iconv_open("UTF-8", name.c_str())).first;
        return found->second;
    }
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

private:
    std::map<std::string, iconv_t> opened_;
};

// Appends `bytes`, characters of `width` bytes each in iconv's form of `name`, as UTF-8; a
// character iconv refuses, and a character cut short, each give U+FFFD.
void append_converted(Converters& converters, const char* name, int width, std::string bytes, std::string& out) {
    const iconv_t converter = name == nullptr ? Converters::kNone : converters.get(name);
    const std::size_t unit = static_cast<std::size_t>(width < 1 ? 1 : width);
    if (converter == Converters::kNone) {
        for (std::size_t i = 0; i < bytes.size(); i += unit) out += kReplacement;
        return;
    }
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = bytes.data();
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        const std::size_t had = out.size();
        out.resize(had + 3 * in_left + 4);
        char* into = out.data() + had;
        std::size_t room = out.size() - had;
        const std::size_t done = iconv(converter, &in, &in_left, &into, &room);
        const int error = errno;
        out.resize(out.size() - room);
        if (done != static_cast<std::size_t>(-1)) break;
        if (error == E2BIG) continue;
        out += kReplacement;  // EILSEQ, or EINVAL: cut short at the end
        const std::size_t skipped = error == EINVAL ? in_left : std::min(unit, in_left);
        in += skipped;
        in_left -= skipped;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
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
    Converters converters;
    Charset left = kAscii, right = set_of_96('A');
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
                left = set_of_94(final);
            } else if (intermediates == ")") {
                right = set_of_94(final);
            } else if (intermediates == "-") {
                right = set_of_96(final);
            } else if (intermediates == "$(" || (intermediates == "$" && final >= '@' && final <= 'B')) {
                left = set_of_94x94(final);
            } else if (intermediates == "$)") {
                right = set_of_94x94(final);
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
                std::string name(segment.substr(0, stx == std::string_view::npos ? 0 : stx));
                const std::string_view characters =
                    stx == std::string_view::npos ? segment : segment.substr(stx + 1);
                // X names a set as registry-encoding ("big5-0"); iconv knows the registry.
                if (!name.empty() && converters.get(name) == Converters::kNone && name.size() > 2 &&
                    name[name.size() - 2] == '-') {
                    name.resize(name.size() - 2);
                }
                append_converted(converters, name.empty() ? nullptr : name.c_str(), final == '0' ? 1 : final - '0',
                                 std::string(characters), out);
            }
            continue;  // any other sequence changes nothing we draw
        }
        if (byte == kControlSequence) {
            ++i;
            while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x3F) ++i;  // parameters, intermediates
            if (i < text.size() && text[i] >= 0x40 && text[i] <= 0x7E) ++i;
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
        const Charset& set = right_half ? right : left;
        std::string run;
        for (; i < text.size(); ++i) {
            const auto next = static_cast<unsigned char>(text[i]);
            if (right_half ? !in_right_half(next) : !in_left_half(next)) break;
            run += static_cast<char>(set.high_bit ? (next | 0x80) : (next & 0x7F));
        }
        if (set.iconv_name != nullptr && set.iconv_name[0] == '\0') {
            out += run;  // ASCII
        } else {
            append_converted(converters, set.iconv_name, set.width, std::move(run), out);
        }
    }
    return out;
}

}  // namespace substitute::x11
