// The preferences' tab bodies and the storing of a recorded hot-key chord. Both are still to come:
// for now the body draws nothing and a chord is kept as it was given.
#pragma once

#include <cstdint>
#include <vector>

#include "core/hotkeys/hotkeys.h"
#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::prefs_view {

// The body of the preferences' scroll area at this content width: the tab `prefs_tab`, whose
// controls queue their messages into `messages`.
void panel(toolkit::Ui& ui, float width, App& app, std::vector<UiMessage>& messages);

// Ends the recording and stores the chord for the slot (0 translate, 1 improve, 2 replace).
void assign_hotkey(SettingsView& settings, HotkeyEditor& editor, std::uint8_t slot, const Hotkey& chord);

}  // namespace vellumary::prefs_view
