#pragma once
// orvane's run: look the window up, print it as one JSON line, or the failure object on
// standard error with status 1.

#include <string>

#include "orvane/common/platform_api.h"

namespace orvane {

// The success line's text without its line feed: members sorted by key.
std::string render_window_report(const FrontWindowInfo& window);

// The whole run; returns the exit status.
int run_orvane();

}  // namespace orvane
