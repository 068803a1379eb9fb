#pragma once
// COMPOUND_TEXT, the encoding Xlib and Xt write a title in when the locale's text does not fit
// Latin-1: ISO 2022 that starts with ASCII on the left half and Latin-1's right half, switched
// by escape sequences to other ISO 8859 right halves, to JIS X 0208, GB 2312 or KS C 5601, or
// to a UTF-8 segment, or to an extended segment in one of the sets libX11 names there (Big5,
// GBK, KOI8, the Microsoft code pages and the like). The character sets themselves are the C
// library's (iconv); the escape sequences are ours to follow.

#include <string>
#include <string_view>

namespace x11 {

// Always a text: each byte that cannot be turned (a set iconv does not know, a code outside its
// set, a sequence cut short) becomes U+FFFD, so one odd character never costs the whole title.
// At most three bytes out for each byte in, for time in proportion to the length.
std::string compound_text_to_utf8(std::string_view text);

}  // namespace x11
