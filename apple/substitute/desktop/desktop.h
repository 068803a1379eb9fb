#pragma once
// A real window source for the substitute's window server: the desktop of the X server named
// by DISPLAY (x11.cpp), or none where the build has no libxcb (none.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace substitute {

struct DesktopWindow {
    std::uint32_t id = 0;
    std::optional<std::int32_t> pid;
    std::optional<std::string> name;        // UTF-8 as the client wrote it, possibly invalid
    std::optional<std::string> owner_name;  // the class part of WM_CLASS, as UTF-8
    std::optional<double> x, y, width, height;  // the outer frame, in root coordinates
};

struct DesktopSnapshot {
    std::vector<DesktopWindow> windows;   // on screen, front to back
    std::optional<std::int32_t> active_pid;
};

// Nothing when no display is named or none can be reached.
std::optional<DesktopSnapshot> read_desktop();

}  // namespace substitute
