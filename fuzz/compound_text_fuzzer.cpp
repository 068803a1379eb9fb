// COMPOUND_TEXT titles come from any client on the desktop: any bytes turn into a text, never
// more than three bytes for each byte in, whatever sequences, sets and cut-short characters
// they hold.

#include <cstdint>
#include <string_view>

#include "apple/substitute/desktop/compound_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (substitute::x11::compound_text_to_utf8(text).size() > 3 * size) __builtin_trap();
    return 0;
}
