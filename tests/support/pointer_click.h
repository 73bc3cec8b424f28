// A click made as a person makes one, through XTest on the test's own connection: the pointer goes
// to a point of a window, the primary button goes down, stays down a while, and comes up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vellumary::test {

// About as long as a person holds the button; much longer than a frame.
inline constexpr std::chrono::milliseconds default_click_hold{100};

// What passes while the button is down: the frames of a window the test drives itself, or, for a
// program that runs its own loop, nothing but the time.
using WhileHeld = std::function<void(std::chrono::milliseconds)>;

// Moves the pointer to (x, y) inside `window`, presses the primary button, lets `while_held` pass
// the hold (a sleep when it is empty) and releases it. False when the display or XTest is missing.
[[nodiscard]] bool hold_click(std::uint64_t window, int x, int y, std::chrono::milliseconds hold = default_click_hold,
                              const WhileHeld& while_held = {});

}  // namespace vellumary::test
