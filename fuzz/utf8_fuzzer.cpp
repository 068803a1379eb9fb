// The lossy UTF-8 decoder against ICU's UTF-8 converter, an independent implementation of the
// same practice: one U+FFFD for each maximal subpart of an ill-formed sequence.

#include <cstdint>
#include <string>

#include "text/utf8.h"
#include "tests/support/icu_utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (text::utf8_lossy(bytes) != testing_support::icu_lossy_utf8(bytes)) __builtin_trap();
    return 0;
}
