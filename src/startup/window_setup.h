// What the start-up asks the toolkit for: the window's options from the start-up view, and the
// options of the context its frames run in. Every copy the window makes goes to the program's
// own clipboard owner.
#pragma once

#include "src/services/startup_view.h"
#include "src/display/toolkit/context.h"
#include "src/display/toolkit/window.h"

namespace vellumary::main {

struct WindowSetup {
    toolkit::WindowOptions window;
    toolkit::ContextOptions context;
};

// A minimized start opens the window unmapped and parked far off screen, so that no window
// manager pulls it into view before it is shown.
[[nodiscard]] WindowSetup window_setup(const StartupView& view, bool minimized);

}  // namespace vellumary::main
