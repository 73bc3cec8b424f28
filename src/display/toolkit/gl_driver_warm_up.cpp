/*
 * Picks software or OpenGL drawing and, for OpenGL, loads the driver on a background thread. An
 * automatic choice depends on the X server's direct rendering extensions. The display connection
 * moves into the thread, which holds it until the returned plan's thread is stopped.
 */
#include "src/display/toolkit/gl_driver_warm_up.h"

#include <GL/glx.h>

#include <condition_variable>
#include <mutex>

#include "src/platform/linux/x11.h"

namespace vellumary::toolkit {

namespace {

bool renders_gl_directly(Display* display) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(display, "DRI3", &opcode, &event, &error) ||
           XQueryExtension(display, "DRI2", &opcode, &event, &error);
}

// Asking for the screen's frame-buffer configurations makes the GL library pick the screen's
// driver and load it, whichever it is.
void load_driver(Display* display) {
    int count = 0;
    const int wanted[] = {GLX_DOUBLEBUFFER, True, None};
    if (GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count)) XFree(configs);
}

std::jthread warm_up_gl_driver(x11::DisplayPtr display) {
    return std::jthread([display = std::move(display)](const std::stop_token& stop) {
        load_driver(display.get());
        std::mutex mutex;
        std::condition_variable_any ended;
        std::unique_lock lock(mutex);
        // The condition is never true, so only a stop request ends the wait; the destructor of
        // std::jthread makes one and then joins.
        ended.wait(lock, stop, [] { return false; });
    });
}

}  // namespace

RendererPlan plan_renderer(RendererChoice choice) {
    if (choice == RendererChoice::Software) return {RendererKind::Software, {}};
    x11::DisplayPtr display = x11::open_display();
    if (!display) return {};
    // Only the automatic choice is tested; an explicit wish for OpenGL is kept without these
    // extensions.
    if (choice == RendererChoice::Automatic && !renders_gl_directly(display.get())) {
        return {RendererKind::Software, {}};
    }
    return {RendererKind::OpenGL, warm_up_gl_driver(std::move(display))};
}

}  // namespace vellumary::toolkit
