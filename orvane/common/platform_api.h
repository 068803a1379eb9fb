#pragma once
// The lookup of the frontmost application's front window, behind a narrow interface. Holds no
// platform calls: orvane/mac/platform_api.cpp defines get_active_window beside MacPlatformApi.

#include <cstdint>
#include <optional>
#include <string>

namespace orvane {

// A window's rectangle in the window server's units and coordinate space.
struct WindowBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct FrontWindowInfo {
    std::string title;
    std::string app_name;
    std::string window_id;     // the window number as decimal text
    std::uint64_t process_id;  // the pid widened with its sign, held unsigned
    WindowBounds bounds;
};

class PlatformApi {
public:
    virtual ~PlatformApi() = default;
    // Nothing when no window qualifies; failure carries no detail.
    virtual std::optional<FrontWindowInfo> get_active_window() const = 0;
};

// Asks the macOS implementation (orvane/mac/platform_api.cpp).
std::optional<FrontWindowInfo> get_active_window();

}  // namespace orvane
