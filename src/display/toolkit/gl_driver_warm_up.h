// Loads the display's OpenGL driver on a thread of its own while the window system starts. The
// software driver's libraries take most of a window's start to load; once they are in memory, the
// window's context finds them there instead of loading them after the window system is up.
#pragma once

#include <thread>

namespace vellumary::toolkit {

// The thread holds its own connection to the display, opened here so that its error handling is
// in place before the window system sets its own. Keep the thread until the window's context
// holds the driver, so that the driver is never unloaded in between: its end closes the
// connection. None when the display cannot be reached.
[[nodiscard]] std::jthread warm_up_gl_driver();

}  // namespace vellumary::toolkit
