/*
 * Copies settings into the plain values that the preferences and the prompt editor work on, and
 * turns the edited prompts back into settings. The copies share nothing with the `Settings` they
 * came from, so edits take effect only once they are handed back. Blank glossary rows survive in
 * the editor and are dropped on the way back.
 */
#include "src/app/settings/preferences_view.h"

#include <algorithm>
#include <ranges>

#include "src/app/settings/settings_bridge.h"

namespace vellumary::app {

PreferencesView state_from_settings(const Settings& settings) {
    // Designated initialisers must follow the member order of `PreferencesView`; a member left out
    // here would silently take its default.
    return PreferencesView{
        .source_language = settings.default_source_language,
        .target_language = settings.default_target_language,
        .hotkey = settings.hotkey,
        .improve_hotkey = settings.improve_hotkey,
        .replace_hotkey = settings.replace_hotkey,
        .secondary_language = settings.bidirectional_secondary_language,
        .clipboard_max_size_kb = settings.clipboard_max_size_kb,
        .auto_start_with_os = settings.auto_start_with_os,
        .start_minimized = settings.start_minimized,
        .auto_translate_on_clipboard = settings.auto_translate_on_clipboard,
        .strip_html_xml_tags = settings.strip_html_xml_tags,
        .auto_copy_translation = settings.auto_copy_translation,
        .auto_copy_on_hotkey = settings.auto_copy_on_hotkey,
        .auto_speak_after_translation = settings.auto_speak_after_translation,
        .preconnect = settings.preconnect,
        .translate_while_typing = settings.translate_while_typing,
    };
}

PromptsView prompts_from_settings(const Settings& settings) {
    // `next_row` starts at the number of entries: three entries take positions 0 to 2, and the
    // first new row gets 3.
    PromptsView prompts{settings.system_prompt, settings.improve_prompt, {}, 0, settings.glossary_entries.size()};
    prompts.rows.reserve(settings.glossary_entries.size());
    for (const auto& entry : settings.glossary_entries) {
        // The size is read before the row is added, so it is the new row's own index.
        prompts.rows.push_back({entry.source_term, entry.target_term, prompts.rows.size()});
    }
    // Index 0 is the default and is also what any other name gives.
    const auto tone = std::ranges::find(TONE_NAMES, settings.translation_tone);
    if (tone != std::ranges::end(TONE_NAMES)) prompts.tone = static_cast<uint64_t>(tone - std::ranges::begin(TONE_NAMES));
    return prompts;
}

PromptSettings prompts_to_settings(const PromptsView& prompts) {
    std::vector<GlossaryEntry> entries;
    entries.reserve(prompts.rows.size());
    for (const auto& row : prompts.rows) entries.push_back({row.source_term, row.target_term});
    // An index past the table, 5 or more, is written as "Default".
    const auto tone = prompts.tone < std::size(TONE_NAMES) ? TONE_NAMES[prompts.tone] : TONE_NAMES[0];
    // Positions are not written; the order of the rows alone carries over.
    return PromptSettings{prompts.system_prompt, prompts.improve_prompt, std::string(tone),
                          settings_bridge::usable_glossary(entries)};
}

BackupView backup_from_settings(const Settings& settings) {
    return BackupView{settings.auto_backup_translations, settings.backup_directory_path,
                      settings.backup_retention_days, settings.backup_retention_confirmed};
}

}  // namespace vellumary::app
