// The lossy UTF-8 decoder against ICU's UTF-8 converter, an independent implementation of the
// same practice: one U+FFFD for each maximal subpart of an ill-formed sequence.

#include <cstdint>
#include <string>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "runtime/utf8.h"

namespace {

std::string icu_lossy(const std::string& bytes) {
    UErrorCode status = U_ZERO_ERROR;
    static UConverter* converter = ucnv_open("UTF-8", &status);
    ucnv_reset(converter);
    std::u16string utf16(bytes.size() + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t units = ucnv_toUChars(converter, reinterpret_cast<UChar*>(utf16.data()),
                                        static_cast<int32_t>(utf16.size()), bytes.data(),
                                        static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) __builtin_trap();
    std::string utf8(static_cast<size_t>(units) * 3 + 1, '\0');
    int32_t length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length,
                reinterpret_cast<const UChar*>(utf16.data()), units, &status);
    if (U_FAILURE(status)) __builtin_trap();
    utf8.resize(static_cast<size_t>(length));
    return utf8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (runtime::utf8_lossy(bytes) != icu_lossy(bytes)) __builtin_trap();
    return 0;
}
