#pragma once

#include <string>

namespace runtime {

// "{system's text for the error} (os error {code})", the text decoded lossily as UTF-8.
std::string os_error_text(int code);

}  // namespace runtime
