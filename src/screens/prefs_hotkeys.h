// The Activation hotkey card of the General tab: its rows, presets and warnings, and the storing of
// a chosen chord. For now the card draws nothing and a chord is kept as it was given.
#pragma once

#include <cstdint>

#include "core/hotkeys/hotkeys.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::prefs_view {

// The card's contents, drawn into the card's area; the clicks of this frame are applied after it.
void hotkey_section(toolkit::Ui& ui, App& app);

// Ends the recording and stores the chord for the slot (0 translate, 1 improve, 2 replace).
void assign_hotkey(SettingsView& settings, HotkeyEditor& editor, std::uint8_t slot, const Hotkey& chord);

}  // namespace vellumary::prefs_view
