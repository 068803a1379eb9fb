#include "runtime/error_text.h"

#include <string.h>

#include "text/decimal.h"
#include "text/utf8.h"

namespace runtime {
namespace {

// glibc declares the GNU strerror_r (returning char*) when _GNU_SOURCE is set, macOS only the
// XSI one (returning int); overloads on the result accept whichever the headers declare.
[[maybe_unused]] const char* described(int xsi_result, const char* buffer) {
    return xsi_result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* described(const char* gnu_result, const char*) { return gnu_result; }

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    const char* description = described(strerror_r(code, buffer, sizeof buffer), buffer);
    std::string said;
    if (description != nullptr && description[0] != '\0') {
        said = text::utf8_lossy(description);
    } else {
        said = "Unknown error ";
        text::append_decimal(said, static_cast<long long>(code));
    }
    said += " (os error ";
    text::append_decimal(said, static_cast<long long>(code));
    said += ')';
    return said;
}

}  // namespace runtime
