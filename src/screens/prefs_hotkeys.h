// The Activation hotkey card of the General tab: its rows, presets and warnings, and the storing of
// a chosen chord with its refusals (copy and paste, another slot's chord) and known conflicts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/hotkeys/hotkeys.h"
#include "src/app/hotkeys/hotkey_registration.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::prefs_view {

// A shortcut that other programs commonly use, by its settings text.
struct KnownShortcut {
    std::string_view chord;
    std::string_view description;
};

// Compared in this order with the text of every chord taken. The last row can never match, since
// no chord is written that way; it stays with the rest of the list.
inline constexpr std::array<KnownShortcut, 11> KnownShortcutConflicts = {{
    {"Ctrl+Shift+Q", "Chrome: Quit browser"},
    {"Ctrl+Shift+C", "Chrome: Inspector / DevTools"},
    {"Ctrl+Shift+T", "Chrome: Reopen closed tab"},
    {"Ctrl+Shift+N", "Chrome: Incognito window"},
    {"Ctrl+Shift+I", "Chrome: DevTools"},
    {"Ctrl+Shift+J", "Chrome: Console"},
    {"Ctrl+Shift+P", "VS Code: Command palette"},
    {"Ctrl+Shift+E", "VS Code: Explorer / File manager"},
    {"Ctrl+Shift+F", "VS Code/Chrome: Find in files / Find on page"},
    {"Ctrl+Shift+V", "Paste without formatting"},
    {"Ctrl+C+C", "Linux terminal: SIGINT x2"},
}};

// The Translate slot's quick choices, in button order: F9, Ctrl+Alt+V, Ctrl+Shift+., Ctrl+Alt+Space.
inline constexpr std::array<Hotkey, 4> HOTKEY_PRESETS = {{
    {{HotkeyKeyKind::Function, 9}, 0},
    {{HotkeyKeyKind::Letter, 'V'}, modifier::Ctrl | modifier::Alt},
    {{HotkeyKeyKind::Period, 0}, modifier::Ctrl | modifier::Shift},
    {{HotkeyKeyKind::Space, 0}, modifier::Ctrl | modifier::Alt},
}};

inline constexpr uint8_t HOTKEY_SLOTS = 3;  // 0 translate, 1 improve, 2 replace

// Which button of a slot's row was clicked.
enum class HotkeyRowClick : uint8_t { Chord, Clear };

// What the card's buttons asked for in one frame, applied after the card is drawn.
struct HotkeyClicks {
    std::optional<uint8_t> chord;  // the slot whose chord button was clicked
    std::optional<uint8_t> clear;  // the slot whose Clear button was clicked
    std::optional<Hotkey> preset;
    friend bool operator==(const HotkeyClicks&, const HotkeyClicks&) = default;
};

// The card's contents, drawn into the card's area; the clicks of this frame are applied after it.
void hotkey_section(toolkit::Ui& ui, App& app);

// One slot's row: the chord button with `button_text` and, for Improve and Replace while `chord`
// holds one, the Clear button.
[[nodiscard]] std::optional<HotkeyRowClick> hotkey_row(toolkit::Ui& ui, uint8_t slot, std::string_view button_text,
                                                       const std::optional<Hotkey>& chord);

// The wrapping row of preset buttons; the chord of the one clicked.
[[nodiscard]] std::optional<Hotkey> hotkey_presets(toolkit::Ui& ui);

// Ends the recording and stores the chord for the slot (0 translate, 1 improve, 2 replace), unless
// it is kept for copy and paste or another slot holds it; the outcome goes into `editor`.
void assign_hotkey(SettingsView& settings, HotkeyEditor& editor, std::uint8_t slot, const Hotkey& chord);

// The chord text of a slot's settings member.
[[nodiscard]] const std::string& slot_chord(const PreferencesView& general, uint8_t slot);
[[nodiscard]] std::string& slot_chord(PreferencesView& general, uint8_t slot);
// The slot's label: "Translate", "Improve", "Translate and replace".
[[nodiscard]] std::string_view slot_label(uint8_t slot);
// "Press a combination…" while the slot records, else its chord's display text or "Not assigned".
[[nodiscard]] std::string hotkey_button_text(const SettingsView& settings, uint8_t slot);
// The registration's warnings that concern every slot, in list order.
[[nodiscard]] std::vector<std::string> card_warnings(std::span<const app::HotkeyProblem> problems);
// The lines under a slot's row: its refusal, its conflict, then its registration problems.
[[nodiscard]] std::vector<std::string> slot_warnings(const HotkeyEditor& editor,
                                                     std::span<const app::HotkeyProblem> problems, uint8_t slot);
// Carries out a frame's clicks in their order: a chord button, a Clear button, a preset.
void apply_clicks(SettingsView& settings, HotkeyEditor& editor, const HotkeyClicks& clicks);

}  // namespace vellumary::prefs_view
