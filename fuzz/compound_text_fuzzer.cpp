// COMPOUND_TEXT titles come from any client on the desktop: any bytes turn into a text, never
// more than three bytes for each byte in, whatever sequences, sets and cut-short characters
// they hold, and for work in proportion to their length. The work is counted, not timed: the
// decoder's time goes to iconv, so each call it makes and each byte of output room it lends
// iconv (room it must have made ready) is counted here, on a long text made of the input, so
// that work growing with the square of the length shows: the first byte says how many of the
// next bytes are a prefix, written once, and the rest is repeated to 16 KiB.

#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "x11/compound_text.h"

namespace {
std::size_t calls = 0, room_lent = 0;
}

// Stands in for the C library's, which it calls.
extern "C" std::size_t iconv(iconv_t converter, char** in, std::size_t* in_left, char** out, std::size_t* out_left) {
    using Iconv = std::size_t (*)(iconv_t, char**, std::size_t*, char**, std::size_t*);
    static const auto real = reinterpret_cast<Iconv>(dlsym(RTLD_NEXT, "iconv"));
    ++calls;
    if (out_left != nullptr) room_lent += *out_left;
    return real(converter, in, in_left, out, out_left);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (x11::compound_text_to_utf8(input).size() > 3 * size) __builtin_trap();
    const std::size_t prefix = size == 0 ? 0 : std::min<std::size_t>(data[0], size - 1);
    const std::string_view body = input.substr(size == 0 ? 0 : 1 + prefix);
    if (body.empty()) return 0;
    std::string text(input.substr(1, prefix));
    while (text.size() < (16u << 10)) text += body;
    calls = room_lent = 0;
    const std::string utf8 = x11::compound_text_to_utf8(text);
    if (utf8.size() > 3 * text.size()) __builtin_trap();
    // At most a refused character and a flush a byte, each lent one 4 KiB buffer.
    constexpr std::size_t kRoomPerCall = 4096;
    if (calls > 2 * text.size() + 2 || room_lent > kRoomPerCall * (2 * text.size() + 2)) __builtin_trap();
    return 0;
}
