/*
 * Answers the platform-neutral front-window query by forwarding to a temporary MacPlatformApi.
 */
#include "orvane/common/platform_api.h"

#include "orvane/mac/platform_api.h"

namespace orvane {

std::optional<FrontWindowInfo> get_active_window() { return MacPlatformApi().get_active_window(); }

}  // namespace orvane
