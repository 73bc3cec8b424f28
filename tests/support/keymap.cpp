/*
 * Lends spare key codes to characters that the display's keymap lacks. The constructor saves each
 * code's old keysyms in `taken_` before overwriting them, and the destructor writes those rows
 * back. Each opens a display connection of its own for the work, so none is held in between.
 */
#include "support/keymap.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "src/display/toolkit/text.h"

namespace vellumary::test {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// The keysym X gives a Unicode character: Latin-1 as itself, the rest in the Unicode range.
KeySym keysym_of(char32_t c) { return c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000 | c); }

// Keeps first-seen order and drops ASCII and repeats: "éaé" yields é alone. The loop has no step
// of its own, so decode_utf8 must move `i` on.
std::vector<char32_t> distinct_characters(std::string_view utf8) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t c = toolkit::decode_utf8(utf8, i);
        if (c >= 0x80 && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
}

// Whether a key code may be lent out: one of the highest, which the keyboard's letters, digits,
// modifiers and editing keys never use.
constexpr int lowest_lent_code = 150;

}  // namespace

ExtraKeys::ExtraKeys(std::string_view utf8) {
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) return;
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display.get(), &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display.get(), static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
    if (map == nullptr) return;
    int next = max_code;
    bool enough = true;
    for (const char32_t c : distinct_characters(utf8)) {
        if (XKeysymToKeycode(display.get(), keysym_of(c)) != 0) continue;
        // Codes go out from the top down: with a maximum of 255, the 106 codes from 255 to 150 can
        // be lent. Running out leaves `ok_` false, yet the rows already lent stay recorded for the
        // destructor.
        if (next < std::max(min_code, lowest_lent_code)) {
            enough = false;
            break;
        }
        // The map starts at `min_code`: with a minimum of 8 and 7 keysyms per code, code 255
        // begins at (255 - 8) * 7 = 1729.
        const KeySym* row = map + static_cast<std::ptrdiff_t>(next - min_code) * per_code;
        taken_.push_back({next, std::vector<unsigned long>(row, row + per_code)});
        std::vector<KeySym> lent(static_cast<std::size_t>(per_code), NoSymbol);
        lent[0] = keysym_of(c);
        // The shifted level gets the same character, so a held Shift does not change it.
        if (per_code > 1) lent[1] = keysym_of(c);
        XChangeKeyboardMapping(display.get(), next, per_code, lent.data(), 1);
        --next;
    }
    XFree(map);
    XSync(display.get(), False);
    ok_ = enough;
}

ExtraKeys::~ExtraKeys() {
    DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) return;
    for (auto& t : taken_) {
        std::vector<KeySym> row(t.keysyms.begin(), t.keysyms.end());
        XChangeKeyboardMapping(display.get(), t.code, static_cast<int>(row.size()), row.data(), 1);
    }
    XSync(display.get(), False);
}

}  // namespace vellumary::test
