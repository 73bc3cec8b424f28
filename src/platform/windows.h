// The window in front, and bringing the program's own window to the front.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "src/platform/replace_platform.h"
#include "src/platform/sleeper.h"

namespace vellumary::windows {

// The active window (the window manager's, else the input focus) and its owner's process id;
// none when there is no such window.
[[nodiscard]] std::optional<ForegroundWindow> foreground_window();

inline constexpr std::chrono::milliseconds front_check_pause{10};

// Shows, raises and activates the window; true when it had to fall back to keeping the window
// above the others (the caller ends that state later with unpin).
[[nodiscard]] bool bring_to_front(uint64_t window, Sleeper& sleeper = thread_sleeper());

// Ends the keep-above state that bring_to_front may have set.
void unpin(uint64_t window);

}  // namespace vellumary::windows
