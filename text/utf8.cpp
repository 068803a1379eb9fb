#include "text/utf8.h"

#include <cstdint>

namespace text {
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

// The sequence starting at a non-ASCII byte: its length and whether it is well-formed. An
// ill-formed one spans its maximal subpart (at least one byte).
struct Sequence {
    size_t length;
    bool valid;
};

Sequence sequence_at(std::string_view bytes, size_t i) {
    const LeadByte kind = classify(static_cast<std::uint8_t>(bytes[i]));
    if (kind.length == 0) return {1, false};
    // Length of the longest prefix that could still begin a valid sequence.
    size_t valid = 1;
    if (i + 1 < bytes.size()) {
        const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        if (second >= kind.low && second <= kind.high) {
            valid = 2;
            while (valid < static_cast<size_t>(kind.length) && i + valid < bytes.size() &&
                   is_continuation(static_cast<std::uint8_t>(bytes[i + valid]))) {
                ++valid;
            }
        }
    }
    return {valid, valid == static_cast<size_t>(kind.length)};
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t size = bytes.size();
    size_t i = 0;
    while (i < size) {
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            size_t run_end = i + 1;
            while (run_end < size && static_cast<std::uint8_t>(bytes[run_end]) < 0x80) ++run_end;
            out.append(bytes.substr(i, run_end - i));
            i = run_end;
            continue;
        }
        const Sequence sequence = sequence_at(bytes, i);
        out.append(sequence.valid ? bytes.substr(i, sequence.length) : kReplacement);
        i += sequence.length;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Sequence sequence = sequence_at(bytes, i);
        if (!sequence.valid) return false;
        i += sequence.length;
    }
    return true;
}

}  // namespace text
