// The process's X error handler, without Xlib's names: the window's set-up puts it in before the
// video layer starts.
#pragma once

namespace vellumary::x11 {

// Puts in the process's X error handler, once: it records the errors of the connections opened
// by `open_display` (see take_error) and logs and ignores every other connection's, instead of
// ending the process as Xlib's default handler does. Called before the window's video layer
// starts, which then keeps it and passes on to it the errors it does not handle itself; it never
// calls another handler, so none can call back into it for ever.
void install_error_handler();

}  // namespace vellumary::x11
