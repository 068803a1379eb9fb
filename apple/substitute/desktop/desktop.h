#pragma once
// A real window source for the substitute's window server: the desktop of the X server named
// by DISPLAY (x11.cpp), or none where the build has no libxcb (none.cpp).
//
// One session is one connection, opened when the window list is asked for and closed when the
// last object made from it is released. The list's length and the frontmost process come at
// once; each window's visibility and owner are read when the walk first reaches it (with a
// batch of the windows behind it, in one round trip), and everything else about a window only
// when a member that needs it is looked up. So the windows behind the one chosen cost nothing,
// and another process's window in front of it no more than its owner and its visibility. The
// whole exchange, connect included, ends within kDesktopDeadlineMs: after that the session
// answers as an unreachable server would.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace substitute {

inline constexpr int kDesktopDeadlineMs = 1000;

struct DesktopWindow {
    std::uint32_t id = 0;
    std::optional<std::int32_t> pid;
};

struct WindowDetails {
    std::optional<std::string> name;        // UTF-8 as the client wrote it, possibly invalid
    std::optional<std::string> owner_name;  // the class part of WM_CLASS, as UTF-8
    std::optional<double> x, y, width, height;  // the outer frame, in root coordinates
};

class DesktopSession {
public:
    virtual ~DesktopSession() = default;
    // The windows of the stacking list, front to back, whether on screen or not.
    virtual std::size_t window_count() const = 0;
    // The windows from `first` on (at least that one) that one round trip reads: each one's id
    // and owner when it is on screen, nothing when it is not or is gone.
    virtual std::vector<std::optional<DesktopWindow>> windows_from(std::size_t first) = 0;
    virtual std::optional<std::int32_t> active_pid() const = 0;
    // One round trip; nothing once the deadline has passed or the window is gone.
    virtual WindowDetails details(std::uint32_t window) = 0;
};

// Nothing when no display is named or none can be reached in time.
std::shared_ptr<DesktopSession> open_desktop();

}  // namespace substitute
