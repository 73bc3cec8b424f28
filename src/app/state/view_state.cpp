/*
 * Compares progress and notices by the fields that count in their current state, and assembles the
 * start-up view state from settings and defaults. The settings view is built first from a
 * `Settings` value, then placed in the whole state.
 */
#include "src/app/state/view_state.h"

namespace vellumary {

bool operator==(const JobProgress& a, const JobProgress& b) {
    if (a.document_batch != b.document_batch || a.scanned_pages != b.scanned_pages) return false;
    // The flags are equal by now, so testing `a` alone suffices. With both flags clear, part 3 and
    // part 5 compare equal.
    if (a.document_batch && (a.part_index != b.part_index || a.part_count != b.part_count)) return false;
    if (a.scanned_pages && (a.page_index != b.page_index || a.page_count != b.page_count)) return false;
    return true;
}

bool operator==(const StatusNotice& a, const StatusNotice& b) {
    if (a.kind != b.kind || a.text != b.text) return false;
    // The kinds already match; outside kind 2 a leftover second text makes no difference.
    return a.kind != 2 || a.second_text == b.second_text;
}

}  // namespace vellumary

namespace vellumary::app {

SettingsView initial_state(const Settings& settings, const catalog::MemoryProbe& memory) {
    SettingsView view;
    view.general = state_from_settings(settings);
    view.prompts = prompts_from_settings(settings);
    view.providers = providers_view(settings, memory);
    view.backup = backup_from_settings(settings);
    view.speech = settings.speech;
    return view;
}

SettingsView initial_state(const catalog::MemoryProbe& memory) { return initial_state(Settings{}, memory); }

ViewState default_view_state(const DefaultView& defaults, const catalog::MemoryProbe& memory) {
    ViewState state;
    // Default settings stand in here.
    state.settings = initial_state(memory);
    state.result_paragraphs = defaults.result_parts;
    state.target_choice = defaults.target_row;
    state.interface_choice = defaults.interface_row;
    return state;
}

}  // namespace vellumary::app
