#pragma once

#include <string>
#include <string_view>

namespace text {

// Copies valid UTF-8 unchanged and replaces each maximal ill-formed subsequence with one
// U+FFFD, as the Unicode Standard recommends ("substitution of maximal subparts").
std::string utf8_lossy(std::string_view bytes);

// Whether utf8_lossy would change nothing.
bool is_valid_utf8(std::string_view bytes);

}  // namespace text
