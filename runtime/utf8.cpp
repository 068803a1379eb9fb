#include "runtime/utf8.h"

#include <cstdint>

namespace runtime {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadByte {
    int length;            // bytes in the whole sequence; 0 when the byte cannot start one
    std::uint8_t low;      // allowed range of the second byte
    std::uint8_t high;
};

// Table 3-7 of the Unicode Standard: the second byte's range depends on the lead byte, which
// excludes overlong forms, surrogates and values above U+10FFFF.
LeadByte classify(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

bool is_continuation(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t size = bytes.size();
    size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            size_t run_end = i + 1;
            while (run_end < size && static_cast<std::uint8_t>(bytes[run_end]) < 0x80) ++run_end;
            out.append(bytes.substr(i, run_end - i));
            i = run_end;
            continue;
        }
        const LeadByte kind = classify(lead);
        // Length of the longest prefix that could still begin a valid sequence.
        size_t valid = 0;
        if (kind.length != 0) {
            valid = 1;
            if (i + 1 < size) {
                const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
                if (second >= kind.low && second <= kind.high) {
                    valid = 2;
                    while (valid < static_cast<size_t>(kind.length) && i + valid < size &&
                           is_continuation(static_cast<std::uint8_t>(bytes[i + valid]))) {
                        ++valid;
                    }
                }
            }
        }
        if (kind.length != 0 && valid == static_cast<size_t>(kind.length)) {
            out.append(bytes.substr(i, valid));
            i += valid;
        } else {
            out.append(kReplacement);
            i += valid == 0 ? 1 : valid;
        }
    }
    return out;
}

}  // namespace runtime
