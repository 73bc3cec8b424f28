// The preferences take the next key press of the window as the chord of the hot key being
// recorded, before anything of the screen is laid out, so that no widget sees those keys.
#pragma once

#include <functional>
#include <optional>
#include <variant>

#include "core/hotkeys/hotkeys.h"
#include "src/app/state/view_state.h"
#include "src/platform/keys.h"
#include "src/display/toolkit/input.h"

namespace vellumary {
class App;
}

namespace vellumary::hotkey_capture {

// A key press, or the key that a copy, cut or paste event stands for, with its modifiers.
struct Press {
    toolkit::Key key = toolkit::Key::None;
    toolkit::Modifiers modifiers;
    friend bool operator==(const Press&, const Press&) = default;
};

// Removes every key press and every copy, cut and paste event of the frame; gives the first
// press that is not an auto-repeat, or the first of those events. `paste_modifiers` stand for
// the paste and image events, which carry none of their own.
[[nodiscard]] std::optional<Press> take_press(toolkit::InputLog& input, toolkit::Modifiers paste_modifiers);

// The chord's key for a key of the window's keyboard; none for a key a chord cannot hold.
[[nodiscard]] std::optional<HotkeyKey> chord_key(toolkit::Key key);

struct Cancel {
    friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct Ignore {
    friend bool operator==(const Ignore&, const Ignore&) = default;
};
using Decision = std::variant<Cancel, Ignore, Hotkey>;

// What a press means to the recording. `super_held` is asked only once Escape alone is ruled out.
[[nodiscard]] Decision decide(const Press& press, const std::function<bool()>& super_held);

// Whether a Super key is held down now, on the desktop's keyboard.
[[nodiscard]] bool super_keys_held(keys::KeyBackend& backend);

// The capture step of every drawing of the preferences: takes the paste chord's modifiers and,
// while a slot is being recorded, the frame's keys.
void run(toolkit::InputLog& input, App& app);

}  // namespace vellumary::hotkey_capture
