#pragma once
// Shared between the substitute's own files.

namespace substitute {

// Each part's share of reset(); reset() itself lives apart (control.cpp), so that a program
// links only the parts it calls.
void reset_object_controls();
void reset_preference_controls();
void reset_window_server_controls();

}  // namespace substitute
