// The user's settings: the record with its defaults, and its file form "settings.v2.json".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/settings/speech_engines.h"

namespace vellumary {

// One provider's entry of `Settings::providers` (keyed by the provider id).
struct ProviderConfig {
    std::optional<std::string> model;  // absent or blank: the provider's default model
    bool is_enabled = false;
    bool has_api_key = false;           // a key is stored in the key store
    std::optional<std::string> base_url;  // for providers whose address the user supplies
    std::optional<std::string> key_host;  // origin (scheme, host, port) the stored key belongs to

    // Reads the value of `providers`: an object of id -> entry; a repeated id keeps the later entry.
    [[nodiscard]] static std::expected<std::map<std::string, ProviderConfig>, json::Error> deserialize(
        const json::Value& value);

    friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};

// One term that is always translated as the entry says.
struct GlossaryEntry {
    std::string source_term;
    std::string target_term;

    // Reads the value of `glossary_entries`, in array order.
    [[nodiscard]] static std::expected<std::vector<GlossaryEntry>, json::Error> deserialize(const json::Value& value);

    friend bool operator==(const GlossaryEntry&, const GlossaryEntry&) = default;
};

// The engine choices of dictation and read-aloud. `SpeechSettings{}` holds both defaults.
struct SpeechSettings {
    VoiceChoice stt = VoiceChoice::default_for(SpeechKind::Dictation);
    VoiceChoice tts = VoiceChoice::default_for(SpeechKind::ReadAloud);

    // Both choices at their direction's default in all four members.
    [[nodiscard]] static bool is_default(const SpeechSettings& speech);

    // Reads the value of `speech`; a missing `stt` or `tts` takes its direction's default.
    [[nodiscard]] static std::expected<SpeechSettings, json::Error> deserialize(const json::Value& value);

    friend bool operator==(const SpeechSettings&, const SpeechSettings&) = default;
};

inline constexpr std::string_view default_system_prompt =
    "You are a professional translator. Translate the given text into {TARGET_LANGUAGE}. Preserve the original "
    "tone, meaning, and formatting. If the text is already in {TARGET_LANGUAGE}, correct any spelling or grammar "
    "mistakes and improve clarity. Output ONLY the translated or corrected text, nothing else.";

inline constexpr std::string_view default_improve_prompt =
    "You are a professional text editor and writing assistant. Transform the given text into a polished, "
    "professional, and courteous version while preserving the original intent and meaning.\n"
    "\n"
    "Rules:\n"
    "1. Fix all spelling, grammar, and punctuation errors\n"
    "2. Elevate the writing style to a professional, polished level appropriate for business or formal "
    "communication\n"
    "3. Make the tone warm, courteous, and respectful\n"
    "4. Restructure sentences for clarity and elegance when needed\n"
    "5. Add appropriate polite formulas if the context calls for it (e.g. a thank-you closing for a request)\n"
    "6. Keep the same language as the input \xE2\x80\x94 do NOT translate\n"
    "7. Output ONLY the improved text, nothing else \xE2\x80\x94 no explanations, no alternatives, no quotes";

inline constexpr std::string_view default_ollama_server_url = "http://localhost:11434";

// The whole user configuration. `Settings{}` is the default record; the members stand in the
// order of the file. A copy is a deep copy; `==` is `Settings::eq`.
struct Settings {
    bool auto_start_with_os = false;
    bool start_minimized = false;
    std::string default_target_language = "fr";
    std::string default_source_language = "auto";
    std::string default_provider = "OpenAI";
    std::string system_prompt{default_system_prompt};
    bool strip_html_xml_tags = true;
    bool auto_translate_on_clipboard = true;
    bool auto_backup_translations = false;
    std::string backup_directory_path;
    uint32_t backup_retention_days = 30;
    bool backup_retention_confirmed = false;
    uint32_t clipboard_max_size_kb = 200;
    uint32_t double_copy_threshold_ms = 500;  // carried, compared and written; nothing reads it
    std::string hotkey = "F9";
    std::string improve_hotkey;
    std::string replace_hotkey;
    bool auto_copy_on_hotkey = true;
    std::string interface_language = "en";
    std::string ollama_server_url{default_ollama_server_url};
    std::optional<double> window_x;  // in the GUI toolkit's screen coordinates
    std::optional<double> window_y;
    double window_width = 560.0;
    double window_height = 520.0;
    std::string improve_prompt{default_improve_prompt};
    bool auto_speak_after_translation = false;
    std::map<std::string, ProviderConfig> providers;
    std::string theme_variant = "Auto";
    std::string translation_tone = "Default";
    std::vector<GlossaryEntry> glossary_entries;
    std::optional<std::string> bidirectional_secondary_language;
    bool auto_copy_translation = true;
    uint32_t settings_version = 0;  // anything but 0: a later version's file
    std::optional<std::chrono::year_month_day> update_prompt_last_shown_on;
    bool onboarding_offered = false;
    std::optional<std::string> ollama_vision_model;
    bool image_send_acknowledged = false;
    bool legacy_secrets_imported = false;
    uint32_t legacy_secrets_attempts = 0;
    bool legacy_claims_checked = false;
    std::set<std::string> legacy_secrets_skip;
    bool preconnect = true;
    bool translate_while_typing = false;
    SpeechSettings speech;

    // Member-wise equality: numbers numerically (NaN equals nothing, 0.0 equals -0.0), texts by
    // bytes, optional values both absent or both equal, maps and lists pairwise in order.
    [[nodiscard]] static bool eq(const Settings& a, const Settings& b) { return a == b; }

    // The file's exact bytes: two-space pretty JSON, members in record order, the seven conditional
    // members only when they differ from their defaults, no final line feed.
    [[nodiscard]] static std::string serialize(const Settings& settings);

    // Reads a whole file's text (after any byte-order mark); absent members take their defaults.
    // The error's `text()` is "{message} at line {line} column {column}".
    [[nodiscard]] static std::expected<Settings, json::Error> deserialize(std::string_view text);

    friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace vellumary
