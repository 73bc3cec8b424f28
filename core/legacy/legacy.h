// The former major version's "settings.json": its record as this program reads it, the former
// hot-key codes as chord texts, and its one-time import into the current settings at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/files.h"
#include "core/json/json.h"
#include "core/settings/settings.h"
#include "core/settings/settings_store.h"

namespace vellumary {

// One entry of the former provider map.
struct LegacyProvider {
    std::optional<std::string> model;
    bool is_enabled = false;
    bool has_api_key = false;

    // An object or a positional array of at most three elements.
    [[nodiscard]] static std::expected<LegacyProvider, json::Error> deserialize(const json::Value& value);

    friend bool operator==(const LegacyProvider&, const LegacyProvider&) = default;
};

// One element of the former glossary list.
struct LegacyGlossaryEntry {
    std::optional<std::string> source_term;
    std::optional<std::string> target_term;

    // An object or a positional array of at most two elements.
    [[nodiscard]] static std::expected<LegacyGlossaryEntry, json::Error> deserialize(const json::Value& value);

    friend bool operator==(const LegacyGlossaryEntry&, const LegacyGlossaryEntry&) = default;
};

// The former settings document, member by member in the former order (which the array form
// follows). A `null` provider or glossary element is kept as an entry without data.
struct Legacy {
    bool auto_start_with_os = false;
    bool start_minimized = false;
    std::optional<std::string> default_target_language;
    std::optional<std::string> default_provider;
    std::optional<std::string> system_prompt;
    bool strip_html_xml_tags = true;
    bool auto_translate_on_clipboard = true;
    bool auto_backup_translations = false;
    std::optional<std::string> backup_directory_path;
    int32_t backup_retention_days = 30;
    int32_t clipboard_max_size_kb = 200;
    int32_t double_copy_threshold_ms = 500;
    uint16_t hotkey_key_code = 120;  // F9
    uint16_t hotkey_modifiers = 0;
    uint16_t improve_hotkey_key_code = 0;
    uint16_t improve_hotkey_modifiers = 0;
    uint16_t replace_hotkey_key_code = 0;
    uint16_t replace_hotkey_modifiers = 0;
    bool auto_copy_on_hotkey = true;
    std::optional<std::string> interface_language;
    std::optional<std::string> ollama_server_url;
    double window_x = std::numeric_limits<double>::quiet_NaN();  // not a number: no position
    double window_y = std::numeric_limits<double>::quiet_NaN();
    double window_width = 560.0;
    double window_height = 520.0;
    std::optional<std::string> improve_prompt;
    bool auto_speak_after_translation = false;
    std::optional<std::map<std::string, std::optional<LegacyProvider>>> providers;
    std::optional<std::string> theme_variant;
    std::optional<std::string> translation_tone;
    std::optional<std::vector<std::optional<LegacyGlossaryEntry>>> glossary_entries;
    std::optional<std::string> bidirectional_secondary_language;
    bool auto_copy_translation = true;
    int32_t settings_version = 0;
    std::optional<std::string> update_prompt_last_shown_on;
    bool onboarding_offered = false;
    std::optional<std::string> ollama_vision_model;
    bool image_send_acknowledged = false;

    // The record of an empty document: the ten flags and the window size from `Settings{}`, the
    // rest as initialised above.
    [[nodiscard]] static Legacy defaults();

    // The document's text (without a byte-order mark): an object, a positional array of at most
    // 38 elements or `null`, then only white space. The error's `text()` ends with its position.
    [[nodiscard]] static std::expected<Legacy, json::Error> deserialize(std::string_view text);
};

}  // namespace vellumary

namespace vellumary::legacy {

inline constexpr std::string_view log_target = "vellumary_core::legacy";
// Far above any settings file the former version wrote; a larger one is not read.
inline constexpr uint64_t max_former_settings_bytes = uint64_t{16} << 20;

struct FormerModifier {
    uint16_t mask;
    std::string_view word;
};

// Tested in this order, so the words always come as Ctrl, Shift, Alt, Super.
inline constexpr std::array<FormerModifier, 4> former_modifiers = {{
    {0x22, "Ctrl"},
    {0x11, "Shift"},
    {0x88, "Alt"},
    {0x44, "Super"},
}};

struct FormerNamedKey {
    uint16_t code;
    std::string_view text;
};

inline constexpr std::array<FormerNamedKey, 18> former_named_keys = {{
    {8, "Backspace"}, {9, "Tab"},      {10, "Enter"},  {27, "Esc"},   {32, "Space"},   {33, "PageUp"},
    {34, "PageDown"}, {35, "End"},     {36, "Home"},   {37, "Left"},  {38, "Up"},      {39, "Right"},
    {40, "Down"},     {45, "-"},       {46, "."},      {61, "="},     {127, "Delete"}, {155, "Insert"},
}};

// The chord text of one former hot key ("Ctrl+Shift+A"); empty for a key code it does not know,
// whatever the mask.
[[nodiscard]] std::string former_chord_text(uint16_t key_code, uint16_t modifiers);

// The former file's bytes as current settings: a byte-order mark at the start skipped, the
// document read, normalised and converted. Pure.
[[nodiscard]] std::expected<Settings, json::Error> import_settings(std::string_view bytes);

// The start-up's settings step when `settings_path` ("settings.v2.json") does not exist at all:
// the former "settings.json" imported and written at once. None when there is nothing to import
// or it could not be read or parsed (logged); then the caller loads the settings the usual way.
[[nodiscard]] std::shared_ptr<SettingsStore> import_at_start(const std::filesystem::path& settings_path,
                                                             files::FileSystemCalls& calls = files::real_calls());

}  // namespace vellumary::legacy
