#pragma once
// Text pieces shared by both programs' JSON lines.

#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

// Quotes and escapes: \" \\ \b \t \n \f \r, \u00xx (lower-case hex) for the other control
// bytes; everything else, "/", 0x7F and non-ASCII bytes included, is copied unchanged.
void append_json_string(std::string& out, std::string_view text);

void append_decimal(std::string& out, unsigned long long value);
void append_decimal(std::string& out, long long value);

}  // namespace runtime
