#include "src/screens/prefs_view.h"

namespace vellumary::prefs_view {

// Stand-ins until the tab bodies are built: an empty body, and a chord stored without its checks.

void panel(toolkit::Ui& /*ui*/, float /*width*/, App& /*app*/, std::vector<UiMessage>& /*messages*/) {}

void assign_hotkey(SettingsView& settings, HotkeyEditor& editor, std::uint8_t slot, const Hotkey& chord) {
    settings.recording_slot = no_recording_slot;
    editor.conflict_slot.reset();
    editor.warning_slot.reset();
    std::string* slots[] = {&settings.general.hotkey, &settings.general.improve_hotkey, &settings.general.replace_hotkey};
    if (slot < std::size(slots)) *slots[slot] = chord.to_text();
}

}  // namespace vellumary::prefs_view
