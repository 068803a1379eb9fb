#pragma once
// Shared between the substitute's own files.

namespace substitute {

void reset_preference_controls();

}  // namespace substitute
