#pragma once
// Killing the preferences daemon so that it serves the new value.

#include <string>

#include "runtime/child_process.h"

namespace tessik {

void restart_preferences_daemon();

// The warning line for how killall went, or empty text when it exited with code 0.
std::string child_warning(const runtime::ChildOutcome& outcome);

}  // namespace tessik
