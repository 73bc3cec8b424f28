// Hotkey chords and their text forms ("Ctrl+Shift+F9").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary {

// The 21 key kinds, in the order of the chord grammar.
enum class HotkeyKeyKind : uint8_t {
    Letter, Digit, Function, Space, Enter, Esc, Tab, Backspace, Delete, Insert,
    Home, End, PageUp, PageDown, Up, Down, Left, Right, Minus, Equal, Period,
};

// One key of a chord. `value` is the letter 'A'-'Z', the digit '0'-'9' or the function
// number 1-24; zero for the other kinds.
struct HotkeyKey {
    HotkeyKeyKind kind = HotkeyKeyKind::Space;
    uint8_t value = 0;

    static HotkeyKey letter(char c) { return {HotkeyKeyKind::Letter, static_cast<uint8_t>(c)}; }
    static HotkeyKey digit(char c) { return {HotkeyKeyKind::Digit, static_cast<uint8_t>(c)}; }
    static HotkeyKey function(uint8_t number) { return {HotkeyKeyKind::Function, number}; }
    static HotkeyKey named(HotkeyKeyKind kind) { return {kind, 0}; }

    friend bool operator==(const HotkeyKey&, const HotkeyKey&) = default;
};

namespace modifier {
inline constexpr uint8_t Ctrl = 1;
inline constexpr uint8_t Shift = 2;
inline constexpr uint8_t Alt = 4;
inline constexpr uint8_t Super = 8;
}  // namespace modifier

struct Hotkey {
    HotkeyKey key;
    uint8_t modifiers = 0;

    // The settings form: Ctrl, Shift, Alt, Super in this order, then the key, joined by "+".
    [[nodiscard]] std::string to_text() const;
    // The form shown to the user: as to_text, with "Win" for Super.
    [[nodiscard]] std::string display_text() const;

    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// What a hotkey (or "--action") asks for.
enum class HotkeyAction : uint8_t { Translate, Improve, TranslateAndReplace };

}  // namespace vellumary

namespace vellumary::hotkeys {

[[nodiscard]] std::optional<Hotkey> parse(std::string_view text);
[[nodiscard]] std::string key_name(HotkeyKey key);

// The action's word on the command line and in "instance.action".
[[nodiscard]] std::string_view action_word(HotkeyAction action);
[[nodiscard]] std::optional<HotkeyAction> action_from_word(std::string_view word);

}  // namespace vellumary::hotkeys
