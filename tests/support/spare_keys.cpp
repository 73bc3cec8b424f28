// Project headers before X11: its macros (None, Bool, ...) would break their declarations.
#include "support/spare_keys.h"
#include "src/platform/linux/x11.h"
#include "src/display/toolkit/text.h"

#include <X11/Xlib.h>

#include <set>

namespace vellumary::test {
namespace {

// The keysym xdotool looks for: Latin-1 as itself, everything else as a Unicode keysym.
KeySym keysym_of(char32_t c) { return c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000u | c); }

void bind(Display* display, int keycode, KeySym sym) {
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(display, keycode, 2, syms, 1);
}

}  // namespace

SpareKeys::SpareKeys(std::string_view text) {
    auto display = x11::open_display();
    if (!display) return;
    int min = 0;
    int max = 0;
    XDisplayKeycodes(display.get(), &min, &max);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display.get(), static_cast<KeyCode>(min), max - min + 1, &per);
    std::vector<int> empty;
    for (int code = min; code <= max; ++code) {
        bool unused = true;
        for (int i = 0; i < per; ++i) unused = unused && map[(code - min) * per + i] == NoSymbol;
        if (unused) empty.push_back(code);
    }
    XFree(map);
    std::set<KeySym> seen;
    for (std::size_t i = 0; i < text.size() && keycodes_.size() < empty.size();) {
        const KeySym sym = keysym_of(toolkit::decode_utf8(text, i));
        if (!seen.insert(sym).second || XKeysymToKeycode(display.get(), sym) != 0) continue;
        const int code = empty[keycodes_.size()];
        bind(display.get(), code, sym);
        keycodes_.push_back(code);
        XSync(display.get(), False);
    }
}

SpareKeys::~SpareKeys() {
    auto display = x11::open_display();
    if (!display) return;
    for (const int code : keycodes_) bind(display.get(), code, NoSymbol);
    XSync(display.get(), False);
}

}  // namespace vellumary::test
