// A window manager on the private display for the tests where a window's frame matters (its
// placement, its title bar): openbox for the test's duration, and the frame read back from X.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "support/process.h"

namespace vellumary::test {

// Starts openbox unless a window manager already runs on the display, and waits until it
// manages the screen; stops the one it started when it goes.
class WindowManager {
public:
    WindowManager();
    [[nodiscard]] bool running() const { return running_; }

private:
    std::unique_ptr<ChildProcess> openbox_;
    bool running_ = false;
};

// Whether a window manager names itself on the root window (_NET_SUPPORTING_WM_CHECK).
[[nodiscard]] bool window_manager_running();

// The widths of the frame around a top-level window: left, right, top, bottom
// (_NET_FRAME_EXTENTS); none before the manager framed it.
[[nodiscard]] std::optional<std::array<int, 4>> frame_extents(std::uint64_t window);

// The screen position of the frame's top-left corner: the client area's less the left and top
// extents; none while the window is not framed.
[[nodiscard]] std::optional<std::array<int, 2>> frame_corner(std::uint64_t window);

}  // namespace vellumary::test
