// The App's editable copies of the settings that the preferences and the prompt editor change,
// and their way back into settings values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/settings.h"

namespace vellumary {

// The general settings as the preferences edit them, in the order the settings writer copies them.
struct PreferencesView {
    std::string source_language;
    std::string target_language;
    std::string hotkey;
    std::string improve_hotkey;
    std::string replace_hotkey;
    std::optional<std::string> secondary_language;
    uint32_t clipboard_max_size_kb = 0;
    bool auto_start_with_os = false;
    bool start_minimized = false;
    bool auto_translate_on_clipboard = false;
    bool strip_html_xml_tags = false;
    bool auto_copy_translation = false;
    bool auto_copy_on_hotkey = false;
    bool auto_speak_after_translation = false;
    bool preconnect = false;
    bool translate_while_typing = false;

    friend bool operator==(const PreferencesView&, const PreferencesView&) = default;
};

struct GlossaryRow {
    std::string source_term;
    std::string target_term;
    uint64_t position = 0;  // counted from 0 in settings order; new rows from `PromptsView::next_row`

    friend bool operator==(const GlossaryRow&, const GlossaryRow&) = default;
};

// Tone indices: Default 0, Formal 1, Casual 2, Technical 3, Literary 4.
inline constexpr std::string_view TONE_NAMES[] = {"Default", "Formal", "Casual", "Technical", "Literary"};

// The prompt editor: rows stay as typed, blank ones included, until they are saved.
struct PromptsView {
    std::string system_prompt;
    std::string improve_prompt;
    std::vector<GlossaryRow> rows;
    uint64_t tone = 0;
    uint64_t next_row = 0;

    friend bool operator==(const PromptsView&, const PromptsView&) = default;
};

// What the prompt editor writes into the settings.
struct PromptSettings {
    std::string system_prompt;
    std::string improve_prompt;
    std::string translation_tone;
    std::vector<GlossaryEntry> glossary_entries;

    friend bool operator==(const PromptSettings&, const PromptSettings&) = default;
};

// The backup part of the preferences.
struct BackupView {
    bool auto_backup_translations = false;
    std::string backup_directory_path;
    uint32_t backup_retention_days = 0;
    bool backup_retention_confirmed = false;

    friend bool operator==(const BackupView&, const BackupView&) = default;
};

}  // namespace vellumary

namespace vellumary::app {

[[nodiscard]] PreferencesView state_from_settings(const Settings& settings);

// An unknown tone name (compared exactly, so "literary" too) is the default tone.
[[nodiscard]] PromptsView prompts_from_settings(const Settings& settings);

// Keeps only glossary rows with both terms non-blank, both trimmed.
[[nodiscard]] PromptSettings prompts_to_settings(const PromptsView& prompts);

[[nodiscard]] BackupView backup_from_settings(const Settings& settings);

}  // namespace vellumary::app
