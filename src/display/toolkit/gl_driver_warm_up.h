// Chooses what the window draws with and, for OpenGL, loads the display's driver on a thread of its
// own while the window system starts. The software driver's libraries take most of a window's
// start to load; once they are in memory, the window's context finds them there instead of loading
// them after the window system is up. A display that does not render GL directly (a virtual or
// remote one) would draw it with that software driver, whose load and memory (tens of
// milliseconds, some 60 MB) the toolkit's own rasteriser does not need.
#pragma once

#include <thread>

#include "src/display/toolkit/renderer.h"

namespace vellumary::toolkit {

struct RendererPlan {
    RendererKind kind = RendererKind::OpenGL;
    // For OpenGL: keep it until the window's context holds the driver, so that the driver is never
    // unloaded in between. It holds its own connection to the display, opened before the window
    // system starts so that its error handling is in place before the window system sets its own.
    std::jthread warm_up;
};

// Without a connection to the display: OpenGL, and the window system fails with its own words.
[[nodiscard]] RendererPlan plan_renderer(RendererChoice choice);

}  // namespace vellumary::toolkit
