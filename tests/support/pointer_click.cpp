/*
 * Plays the click as synthetic XTest events over a display connection opened for the one call and
 * closed again on every return path. The hold lies between two syncs, so the server has handled
 * the press before it starts.
 */
#include "support/pointer_click.h"

#include <memory>
#include <thread>

// Last: the X headers define names that the others use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vellumary::test {
namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

}  // namespace

bool hold_click(std::uint64_t window, int x, int y, std::chrono::milliseconds hold, const WhileHeld& while_held) {
    const std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) return false;
    Display* d = display.get();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) return false;
    const Window root = DefaultRootWindow(d);
    int root_x = 0, root_y = 0;
    Window child = 0;
    // XTest moves the pointer in root coordinates, so the point is translated from the window
    // first.
    if (!XTranslateCoordinates(d, static_cast<Window>(window), root, x, y, &root_x, &root_y, &child)) return false;
    XTestFakeMotionEvent(d, DefaultScreen(d), root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(d, Button1, True, CurrentTime);
    // Without this sync the press could wait in Xlib's buffer and reach the server together with
    // the release.
    XSync(d, False);
    if (while_held) {
        while_held(hold);
    } else {
        std::this_thread::sleep_for(hold);
    }
    XTestFakeButtonEvent(d, Button1, False, CurrentTime);
    XSync(d, False);
    return true;
}

}  // namespace vellumary::test
