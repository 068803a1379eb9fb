/*
 * Turns bytes into UTF-16 and back to UTF-8 through ICU, aborting on an ICU failure. The one
 * converter is opened on first use, reset for each call and shared, so calls must not overlap.
 */
#include "tests/support/icu_utf8.h"

#include <stdlib.h>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

namespace testing_support {

std::string icu_lossy_utf8(const std::string& bytes) {
    UErrorCode status = U_ZERO_ERROR;
    static UConverter* converter = ucnv_open("UTF-8", &status);
    if (converter == nullptr) abort();
    ucnv_reset(converter);
    std::u16string utf16(bytes.size() + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t units = ucnv_toUChars(converter, reinterpret_cast<UChar*>(utf16.data()),
                                        static_cast<int32_t>(utf16.size()), bytes.data(),
                                        static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) abort();
    // A UTF-16 unit takes at most 3 bytes, a surrogate pair 4 for its two; 1 more holds the
    // terminator, so 5 units get 16.
    std::string utf8(static_cast<size_t>(units) * 3 + 1, '\0');
    int32_t length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &length,
                reinterpret_cast<const UChar*>(utf16.data()), units, &status);
    if (U_FAILURE(status)) abort();
    utf8.resize(static_cast<size_t>(length));
    return utf8;
}

}  // namespace testing_support
