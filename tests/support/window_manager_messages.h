// What a window manager sends a top-level window, for a display without one: the close request
// of the title bar's close button.
#pragma once

#include <cstdint>

namespace vellumary::test {

// Sends WM_PROTOCOLS with WM_DELETE_WINDOW to the window from a connection of its own; false
// when the display could not be opened.
bool send_delete_window(std::uint64_t window);

}  // namespace vellumary::test
