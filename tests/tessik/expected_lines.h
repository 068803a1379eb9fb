#pragma once
// tessik's JSON line when the final verification fails.

#include <string>

namespace tessik_tests {

inline const std::string kVerificationFailedLine =
    R"({"success":false,"previous_value":null,"changed":false,"needs_restart":false,)"
    R"("error":"Failed to verify preference was loaded after setting it",)"
    R"("error_code":"VERIFICATION_FAILED",)"
    R"("error_details":"cfprefsd may not have restarted or preference cache not refreshed"})"
    "\n";

}  // namespace tessik_tests
