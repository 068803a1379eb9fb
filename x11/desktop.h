#pragma once
// A real window source for the substitute's window server: the desktop of the X server named
// by DISPLAY (desktop.cpp, over x11_wire).
//
// One session is one connection, opened when the window list is asked for and closed when the
// last object made from it is released. The list's length and the frontmost process come at
// once. Then the walk reads from the front: the client each top-level stands for and its
// owner, a batch of top-levels a round trip or two, and everything else only for the frontmost
// process's windows, one at a time as the walk reaches them: whether it is on screen, and its
// name, class and frame, in one more round trip. Such a window is complete or not in the list
// at all. So another process's window in front costs its frame's tree and its client's state
// (nothing where the server tells each connection's process and the window manager does not
// frame it), and the windows behind the one chosen cost nothing. The whole
// exchange, connect included, ends within kDesktopDeadlineMs: after that the session answers
// nothing more.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace x11 {

inline constexpr int kDesktopDeadlineMs = 1000;

struct WindowDetails {
    std::optional<std::string> name;        // UTF-8 as the client wrote it, possibly invalid
    std::optional<std::string> owner_name;  // the class part of WM_CLASS, as UTF-8
    std::optional<double> x, y, width, height;  // the frame as painted, in root coordinates
};

struct DesktopWindow {
    std::uint32_t id = 0;
    std::int32_t pid = 0;
    // Read with it for the frontmost process's windows; others' on demand (details()). Held
    // apart, so that a walk past thousands of other windows fills a few pages, not a hundred.
    std::unique_ptr<WindowDetails> details;
};

class DesktopSession {
public:
    virtual ~DesktopSession() = default;
    // The top-levels, front to back (where the hint orders, its windows), on screen or not.
    virtual std::size_t window_count() const = 0;
    // The windows from `first` on (at least that one), up to and including the next window of
    // the frontmost process (or a batch, when none comes): each one with its owner, nothing for
    // a window without one, and the frontmost process's window complete, or nothing when it is
    // not on screen, is gone, or could not be read whole.
    virtual std::vector<std::optional<DesktopWindow>> windows_from(std::size_t first) = 0;
    // The active window's owner; the walk looks for this process's windows (0 without one).
    virtual std::optional<std::int32_t> active_pid() const = 0;
    // One round trip; nothing once the deadline has passed or the window is gone.
    virtual std::optional<WindowDetails> details(std::uint32_t window) = 0;
};

// Nothing when no display is named or none can be reached in time.
std::shared_ptr<DesktopSession> open_desktop();

}  // namespace x11
