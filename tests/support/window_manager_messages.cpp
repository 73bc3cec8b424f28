/*
 * Builds the close request as a client message and sends it straight to the window, without
 * waiting for the window to act on it.
 */
#include "support/window_manager_messages.h"

#include <X11/Xlib.h>

namespace vellumary::test {

bool send_delete_window(std::uint64_t window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, static_cast<Window>(window), False, NoEventMask, &event);
    // Waits until the server has handled the request before the connection closes.
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

}  // namespace vellumary::test
