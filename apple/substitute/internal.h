#pragma once
// Shared between the substitute's own files.

namespace substitute {

void reset_preference_controls();
void reset_window_server_controls();

}  // namespace substitute
