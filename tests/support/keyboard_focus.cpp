// Project headers before X11: its macros (None, Bool, ...) would break their declarations.
#include "support/keyboard_focus.h"
#include "src/platform/linux/x11.h"

#include <X11/Xlib.h>

namespace vellumary::test {

void focus_root_window() {
    if (auto display = x11::open_display()) {
        XSetInputFocus(display.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(display.get(), False);
    }
}

}  // namespace vellumary::test
