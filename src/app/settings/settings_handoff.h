// The frame's hand-off of the working settings: each part that differs from the copy last handed
// to the settings writer becomes one change, and that copy follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/settings/settings.h"
#include "src/app/settings/preferences_view.h"
#include "src/app/settings/settings_bridge.h"

namespace vellumary::app {

// Rows of the interface-language table; a larger index is remembered and sends nothing.
inline constexpr std::size_t interface_language_rows = 29;

enum class SettingsPart : uint8_t { InterfaceLanguage, PerSetting, Backup, Prompts, Speech };

struct PartChange {
    SettingsPart part;
    SettingsChange change;
};

// What was last handed over of each part; starts from the bridge's copies of the loaded settings.
struct SentSettings {
    std::size_t language = 0;
    PreferencesView per_setting;
    BackupView backup;
    PromptSettings prompts;
    SpeechSettings speech;
};

[[nodiscard]] SentSettings sent_from_bridge(const SettingsBridge& bridge);

// The App's working copies; `prompts` only while the preferences are shown.
struct WorkingSettings {
    std::size_t language = 0;
    const PreferencesView& per_setting;
    const BackupView& backup;
    const PromptsView* prompts = nullptr;
    const SpeechSettings& speech;
};

// The changes of this frame in sending order, with `sent` brought up to date.
[[nodiscard]] std::vector<PartChange> changed_parts(SentSettings& sent, const WorkingSettings& working);

}  // namespace vellumary::app
