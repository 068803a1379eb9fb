#pragma once
// Text pieces shared by both programs' JSON lines.

#include <string>
#include <string_view>

namespace text {

// Quotes and escapes: \" \\ \b \t \n \f \r, \u00xx (lower-case hex) for the other control
// bytes; everything else, "/", 0x7F and non-ASCII bytes included, is copied unchanged.
void append_json_string(std::string& out, std::string_view text);
// Any bytes as a JSON string: each ill-formed UTF-8 sequence as U+FFFD (utf8_lossy), then quoted.
std::string json_string_of_bytes(std::string_view bytes);

}  // namespace text
