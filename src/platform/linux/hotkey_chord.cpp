// Settings chords as X11 grabs: keysyms and modifier masks.
// Project headers first: X11's macros (None, Bool, ...) would break their declarations.
#include "src/platform/hotkey_registrar.h"

#include <X11/X.h>
#include <X11/keysym.h>

namespace vellumary {

namespace {

std::optional<uint32_t> keysym_of(HotkeyKey key) {
    switch (key.kind) {
        case HotkeyKeyKind::Letter:
            if (key.value < 'A' || key.value > 'Z') return std::nullopt;
            // Letters are expected as capitals and give lower-case keysyms: 'C' is 2 past 'A', so
            // it becomes XK_c. Shift is carried by the mask instead.
            return XK_a + (key.value - 'A');
        case HotkeyKeyKind::Digit:
            if (key.value < '0' || key.value > '9') return std::nullopt;
            return XK_0 + (key.value - '0');
        case HotkeyKeyKind::Function:
            if (key.value < 1 || key.value > 24) return std::nullopt;
            // The function keysyms are consecutive, so 24 gives XK_F1 + 23, which is XK_F24.
            return XK_F1 + (key.value - 1);
        case HotkeyKeyKind::Space: return XK_space;
        case HotkeyKeyKind::Enter: return XK_Return;
        case HotkeyKeyKind::Esc: return XK_Escape;
        case HotkeyKeyKind::Tab: return XK_Tab;
        case HotkeyKeyKind::Backspace: return XK_BackSpace;
        case HotkeyKeyKind::Delete: return XK_Delete;
        case HotkeyKeyKind::Insert: return XK_Insert;
        case HotkeyKeyKind::Home: return XK_Home;
        case HotkeyKeyKind::End: return XK_End;
        case HotkeyKeyKind::PageUp: return XK_Prior;
        case HotkeyKeyKind::PageDown: return XK_Next;
        case HotkeyKeyKind::Up: return XK_Up;
        case HotkeyKeyKind::Down: return XK_Down;
        case HotkeyKeyKind::Left: return XK_Left;
        case HotkeyKeyKind::Right: return XK_Right;
        case HotkeyKeyKind::Minus: return XK_minus;
        case HotkeyKeyKind::Equal: return XK_equal;
        case HotkeyKeyKind::Period: return XK_period;
    }
    // Reached only by a kind that matches no case above.
    return std::nullopt;
}

}  // namespace

// Gives none when the key has no keysym, so a chord is not built from modifiers alone.
std::optional<HotkeyChord> hotkey_chord(const Hotkey& hotkey) {
    const auto key = keysym_of(hotkey.key);
    if (!key) return std::nullopt;
    uint32_t mask = 0;
    if ((hotkey.modifiers & modifier::Ctrl) != 0) mask |= ControlMask;
    if ((hotkey.modifiers & modifier::Shift) != 0) mask |= ShiftMask;
    // X has no fixed modifier for Alt or Super; Mod1 and Mod4 are where they conventionally sit.
    if ((hotkey.modifiers & modifier::Alt) != 0) mask |= Mod1Mask;
    if ((hotkey.modifiers & modifier::Super) != 0) mask |= Mod4Mask;
    // Every keysym used above fits in 16 bits, so the id is unique per chord.
    const uint32_t id = (static_cast<uint32_t>(hotkey.modifiers) << 16) | (*key & 0xFFFFU);
    // In the id the modifiers start at bit 16, above the keysym: modifiers of value 3 with the
    // letter C (0x63) give 0x00030063.
    return HotkeyChord{mask, id, *key};
}

}  // namespace vellumary
