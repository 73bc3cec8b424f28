/*
 * Compares the working settings with the copy last handed over and turns each differing part into
 * a change. The copy is advanced as the changes are built, so the caller has to send every change
 * returned: a dropped one is not produced again until that part changes once more.
 */
#include "src/app/settings/settings_handoff.h"

#include "src/app/settings/settings_edits.h"
#include "src/services/startup_view.h"

namespace vellumary::app {

SentSettings sent_from_bridge(const SettingsBridge& bridge) {
    SentSettings sent;
    sent.language = bridge.language_index;
    sent.per_setting = bridge.view;
    // These values are matched by position, so swapping two of the same type, such as two prompt
    // strings, would still compile.
    sent.backup = BackupView{bridge.auto_backup_translations, bridge.backup_directory_path,
                             bridge.backup_retention_days, bridge.backup_retention_confirmed};
    sent.prompts = PromptSettings{bridge.system_prompt, bridge.improve_prompt, bridge.translation_tone,
                                  bridge.glossary_entries};
    sent.speech = bridge.speech;
    return sent;
}

std::vector<PartChange> changed_parts(SentSettings& sent, const WorkingSettings& working) {
    std::vector<PartChange> changes;
    if (working.language != sent.language) {
        sent.language = working.language;
        // The index is remembered before this check, so index 29 sends nothing and is not examined
        // again next frame. The second bound protects the array access below.
        if (working.language < interface_language_rows && working.language < main::LANGUAGES.size()) {
            changes.push_back({SettingsPart::InterfaceLanguage,
                               edit_interface_language(std::string(main::LANGUAGES[working.language].code))});
        }
    }
    if (working.per_setting != sent.per_setting) {
        sent.per_setting = working.per_setting;
        changes.push_back({SettingsPart::PerSetting, edit_general(working.per_setting)});
    }
    if (working.backup != sent.backup) {
        sent.backup = working.backup;
        changes.push_back({SettingsPart::Backup, edit_backup(working.backup)});
    }
    if (working.prompts != nullptr) {
        // Converted first, so the comparison is made in the form that gets saved.
        PromptSettings prompts = prompts_to_settings(*working.prompts);
        if (prompts != sent.prompts) {
            sent.prompts = prompts;
            changes.push_back({SettingsPart::Prompts, edit_prompts(std::move(prompts))});
        }
    }
    if (working.speech != sent.speech) {
        sent.speech = working.speech;
        changes.push_back({SettingsPart::Speech, edit_speech(working.speech)});
    }
    return changes;
}

}  // namespace vellumary::app
