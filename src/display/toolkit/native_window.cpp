/*
 * Reads X11 details through SDL: a window's id from its window-manager info, and the stage of a
 * file drag from the type of raw client messages.
 */
#include "src/display/toolkit/native_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace vellumary::toolkit {

std::uint64_t x11_window_id(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads the version first to know which layout the caller expects, so it must be set
    // before the query.
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<std::uint64_t>(info.info.x11.window);
}

DragSignal drag_signal(const SDL_Event& event) {
    // SDL sends these events only once SDL_SYSWMEVENT is enabled. The subsystem is checked before
    // the message's union is read as X11.
    if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr || event.syswm.msg->subsystem != SDL_SYSWM_X11) {
        return DragSignal::Nothing;
    }
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type != ClientMessage) return DragSignal::Nothing;
    Display* display = x.xclient.display;
    // Looked up without creating: an atom nobody made is no drag message.
    const Atom type = x.xclient.message_type;
    if (type == XInternAtom(display, "XdndEnter", True)) return DragSignal::Entered;
    if (type == XInternAtom(display, "XdndLeave", True)) return DragSignal::Left;
    if (type == XInternAtom(display, "XdndDrop", True)) return DragSignal::Dropped;
    return DragSignal::Nothing;
}

}  // namespace vellumary::toolkit
