#include "src/display/toolkit/gl_driver_warm_up.h"

#include <GL/glx.h>

#include <condition_variable>
#include <mutex>

#include "src/platform/linux/x11.h"

namespace vellumary::toolkit {

namespace {

// Asking for the screen's frame-buffer configurations makes the GL library pick the screen's
// driver and load it, whichever it is.
void load_driver(Display* display) {
    int count = 0;
    const int wanted[] = {GLX_DOUBLEBUFFER, True, None};
    if (GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count)) XFree(configs);
}

}  // namespace

std::jthread warm_up_gl_driver() {
    x11::DisplayPtr display = x11::open_display();
    if (!display) return {};
    return std::jthread([display = std::move(display)](const std::stop_token& stop) {
        load_driver(display.get());
        std::mutex mutex;
        std::condition_variable_any ended;
        std::unique_lock lock(mutex);
        ended.wait(lock, stop, [] { return false; });
    });
}

}  // namespace vellumary::toolkit
