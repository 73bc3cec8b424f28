/*
 * Builds changes that run later: each edit_ function returns a closure that owns whatever values
 * it needs, so nothing of the caller's is referenced when the closure is finally applied to a
 * Settings record. A closure assigns only its own group of members and leaves the rest of the
 * record as it finds it. Several closures move their captured strings out, so those must be called
 * only once. mark_onboarding_offered instead takes the record itself and writes at once.
 */
#include "src/app/settings/settings_edits.h"

#include <utility>

#include "core/providers/catalog.h"

namespace vellumary::app {

// The catalog is consulted when the change is applied, not when it is built. The null test comes
// first because auth_style is read through the pointer. Between this and edit_assistant_provider,
// an id found in the catalog is accepted by exactly one of the two.
SettingsChange edit_keyless_provider(std::string provider_id) {
    return [provider_id = std::move(provider_id)](Settings& settings) {
        const ProviderInfo* entry = catalog::find(provider_id);
        if (entry == nullptr || catalog::requires_key(entry->auth_style)) return;
        settings.default_provider = provider_id;
    };
}

void mark_onboarding_offered(Settings& settings) { settings.onboarding_offered = true; }

SettingsChange edit_theme(uint8_t variant) {
    return [variant](Settings& settings) { settings.theme_variant = variant == 0 ? "Dark" : "Light"; };
}

// The lambda is mutable so that the captured code can be moved into the record; a second call
// would store a moved-from string.
SettingsChange edit_interface_language(std::string code) {
    return [code = std::move(code)](Settings& settings) mutable { settings.interface_language = std::move(code); };
}

// All four members are written even when just one differs, so a later backup change replaces the
// whole group.
SettingsChange edit_backup(BackupView backup) {
    return [backup = std::move(backup)](Settings& settings) mutable {
        settings.auto_backup_translations = backup.auto_backup_translations;
        settings.backup_directory_path = std::move(backup.backup_directory_path);
        settings.backup_retention_days = backup.backup_retention_days;
        settings.backup_retention_confirmed = backup.backup_retention_confirmed;
    };
}

SettingsChange edit_prompts(PromptSettings prompts) {
    return [prompts = std::move(prompts)](Settings& settings) mutable {
        settings.system_prompt = std::move(prompts.system_prompt);
        settings.improve_prompt = std::move(prompts.improve_prompt);
        settings.translation_tone = std::move(prompts.translation_tone);
        settings.glossary_entries = std::move(prompts.glossary_entries);
    };
}

SettingsChange edit_speech(SpeechSettings speech) {
    return [speech = std::move(speech)](Settings& settings) mutable { settings.speech = std::move(speech); };
}

SettingsChange edit_general(PreferencesView general) {
    return [general = std::move(general)](Settings& settings) mutable {
        settings.auto_start_with_os = general.auto_start_with_os;
        settings.start_minimized = general.start_minimized;
        settings.strip_html_xml_tags = general.strip_html_xml_tags;
        settings.auto_translate_on_clipboard = general.auto_translate_on_clipboard;
        settings.auto_copy_translation = general.auto_copy_translation;
        settings.auto_copy_on_hotkey = general.auto_copy_on_hotkey;
        settings.auto_speak_after_translation = general.auto_speak_after_translation;
        // The three language members are named differently in the view and in the record, so their
        // pairing has to be kept by hand.
        settings.default_source_language = std::move(general.source_language);
        settings.default_target_language = std::move(general.target_language);
        settings.bidirectional_secondary_language = std::move(general.secondary_language);
        settings.clipboard_max_size_kb = general.clipboard_max_size_kb;
        settings.preconnect = general.preconnect;
        settings.translate_while_typing = general.translate_while_typing;
        settings.hotkey = std::move(general.hotkey);
        settings.improve_hotkey = std::move(general.improve_hotkey);
        settings.replace_hotkey = std::move(general.replace_hotkey);
    };
}

SettingsChange edit_window_geometry(main::WindowSize size, std::optional<main::WindowPoint> position) {
    return [size, position](Settings& settings) {
        settings.window_width = static_cast<double>(size.width);
        settings.window_height = static_cast<double>(size.height);
        // Width and height are already stored here, so a change without a position still saves the
        // size.
        if (!position) return;
        settings.window_x = static_cast<double>(position->x);
        settings.window_y = static_cast<double>(position->y);
    };
}

SettingsChange edit_update_prompt_day(std::chrono::year_month_day day) {
    return [day](Settings& settings) { settings.update_prompt_last_shown_on = day; };
}

SettingsChange edit_assistant_provider(std::string provider_id) {
    return [provider_id = std::move(provider_id)](Settings& settings) {
        const ProviderInfo* entry = catalog::find(provider_id);
        if (entry == nullptr || !catalog::requires_key(entry->auth_style)) return;
        // The id is copied rather than moved because it is needed again as the key of the
        // provider's entry.
        settings.default_provider = provider_id;
        settings.providers[provider_id].has_api_key = true;
    };
}

SettingsChange edit_image_send_acknowledged() {
    return [](Settings& settings) { settings.image_send_acknowledged = true; };
}

}  // namespace vellumary::app
