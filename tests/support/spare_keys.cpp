// Project headers before X11: its macros (None, Bool, ...) would break their declarations.
#include "support/spare_keys.h"
#include "src/platform/linux/x11.h"
#include "src/display/toolkit/text.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <set>

namespace vellumary::test {
namespace {

// Keys at or above this code (media and launcher keys) may be lent; the letters, digits,
// modifiers and editing keys lie below it.
constexpr int lowest_lent_keycode = 150;

// The keysym xdotool looks for: Latin-1 as itself, everything else as a Unicode keysym.
KeySym keysym_of(char32_t c) { return c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000u | c); }

}  // namespace

// The missing characters go to the highest keys in one change of the keymap, so that the
// window hears of a single change rather than one per character.
SpareKeys::SpareKeys(std::string_view text) {
    auto display = x11::open_display();
    if (!display) return;
    std::vector<KeySym> missing;
    std::set<KeySym> seen;
    for (std::size_t i = 0; i < text.size();) {
        const KeySym sym = keysym_of(toolkit::decode_utf8(text, i));
        if (seen.insert(sym).second && XKeysymToKeycode(display.get(), sym) == 0) missing.push_back(sym);
    }
    int min = 0;
    int max = 0;
    XDisplayKeycodes(display.get(), &min, &max);
    const int count = static_cast<int>(missing.size());
    complete_ = count <= max - std::max(min, lowest_lent_keycode) + 1;
    if (count == 0 || !complete_) return;
    first_keycode_ = max - count + 1;
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display.get(), static_cast<KeyCode>(first_keycode_), count, &per);
    before_.assign(map, map + static_cast<std::ptrdiff_t>(count) * per);
    per_keycode_ = per;
    XFree(map);
    std::vector<KeySym> lent;
    for (const KeySym sym : missing) lent.insert(lent.end(), {sym, sym});
    XChangeKeyboardMapping(display.get(), first_keycode_, 2, lent.data(), count);
    XSync(display.get(), False);
}

SpareKeys::~SpareKeys() {
    if (before_.empty()) return;
    auto display = x11::open_display();
    if (!display) return;
    std::vector<KeySym> syms(before_.begin(), before_.end());
    XChangeKeyboardMapping(display.get(), first_keycode_, per_keycode_, syms.data(),
                           static_cast<int>(syms.size()) / per_keycode_);
    XSync(display.get(), False);
}

}  // namespace vellumary::test
