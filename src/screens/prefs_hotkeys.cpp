#include "src/screens/prefs_hotkeys.h"

#include <iterator>
#include <string>

namespace vellumary::prefs_view {

// Stand-ins until the card is built: nothing drawn, and a chord stored without its checks.

void hotkey_section(toolkit::Ui& /*ui*/, App& /*app*/) {}

void assign_hotkey(SettingsView& settings, HotkeyEditor& editor, std::uint8_t slot, const Hotkey& chord) {
    settings.recording_slot = no_recording_slot;
    editor.conflict_slot.reset();
    editor.warning_slot.reset();
    std::string* slots[] = {&settings.general.hotkey, &settings.general.improve_hotkey, &settings.general.replace_hotkey};
    if (slot < std::size(slots)) *slots[slot] = chord.to_text();
}

}  // namespace vellumary::prefs_view
