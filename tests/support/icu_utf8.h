#pragma once
// ICU's UTF-8 decoding with substitution: one U+FFFD for each maximal subpart of an ill-formed
// sequence. An implementation independent of ours, for checking text::utf8_lossy's output.

#include <string>

namespace testing_support {

std::string icu_lossy_utf8(const std::string& bytes);

}  // namespace testing_support
