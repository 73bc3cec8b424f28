// One-shot settings edits that the application hands to the settings writer; each writes only
// the members of its group.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/settings/settings.h"
#include "src/app/settings/preferences_view.h"
#include "src/app/settings/settings_bridge.h"
#include "src/services/startup_view.h"

namespace vellumary::app {

// Makes a provider that needs no key (the local server, a compatible endpoint) the provider of
// translations; an unknown id or one that needs a key changes nothing.
[[nodiscard]] SettingsChange edit_keyless_provider(std::string provider_id);

// Remembers that the first-launch assistant was offered.
void mark_onboarding_offered(Settings& settings);

// "Dark" for 0, "Light" for any other byte.
[[nodiscard]] SettingsChange edit_theme(uint8_t variant);
[[nodiscard]] SettingsChange edit_interface_language(std::string code);
[[nodiscard]] SettingsChange edit_backup(BackupView backup);
[[nodiscard]] SettingsChange edit_prompts(PromptSettings prompts);
[[nodiscard]] SettingsChange edit_speech(SpeechSettings speech);
[[nodiscard]] SettingsChange edit_general(PreferencesView general);
// Without a position the saved one stays, even when there is none.
[[nodiscard]] SettingsChange edit_window_geometry(main::WindowSize size, std::optional<main::WindowPoint> position);
[[nodiscard]] SettingsChange edit_update_prompt_day(std::chrono::year_month_day day);
// Only a provider that needs a key becomes the default with `has_api_key` set; others change nothing.
[[nodiscard]] SettingsChange edit_assistant_provider(std::string provider_id);
[[nodiscard]] SettingsChange edit_image_send_acknowledged();

}  // namespace vellumary::app
