#include "text/json_text.h"

#include "text/utf8.h"

namespace text {
namespace {

// The escape for each byte below 0x20, or 0 where \u00xx is used.
constexpr char kShortEscape[0x20] = {0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r'};

bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Room for the escaped text at once: a long title is not copied as the text grows.
    size_t escaped = text.size() + 2;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_escape(byte)) escaped += byte == '"' || byte == '\\' || kShortEscape[byte] != 0 ? 1 : 5;
    }
    out.reserve(out.size() + escaped);
    out += '"';
    size_t run_start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!needs_escape(byte)) continue;
        out.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        out += '\\';
        if (byte == '"' || byte == '\\') {
            out += static_cast<char>(byte);
        } else if (kShortEscape[byte] != 0) {
            out += kShortEscape[byte];
        } else {
            out += "u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    out.append(text.substr(run_start));
    out += '"';
}

std::string json_string_of_bytes(std::string_view bytes) {
    std::string out;
    append_json_string(out, utf8_lossy(bytes));
    return out;
}

}  // namespace text
