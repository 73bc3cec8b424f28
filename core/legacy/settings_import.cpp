// The former settings carried into the current record, and the start-up step that does it once.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/legacy/legacy.h"

namespace vellumary::legacy {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view dropped_gemini_model = "gemini-2.0-flash";

// Matches exactly the two letters in either case: "EN" and "en" do, "en-US" and "english" do not.
// The size is tested before the letters are indexed.
bool is_two_letter_en(const std::optional<std::string>& language) {
    return language && language->size() == 2 && ((*language)[0] == 'e' || (*language)[0] == 'E') &&
           ((*language)[1] == 'n' || (*language)[1] == 'N');
}

// Has to run before convert, which does not carry settings_version over; the rules for old
// versions could not be applied afterwards.
void normalize(Legacy& legacy) {
    // Only a missing value is filled in: target "EN" gives "fr", while "de" or no target gives
    // "en". A language the file names is kept, even if it equals the target.
    if (!legacy.bidirectional_secondary_language) {
        legacy.bidirectional_secondary_language = is_two_letter_en(legacy.default_target_language) ? "fr" : "en";
    }
    // A file without the member has version 0, so it counts as old, and even a written `false` is
    // overridden.
    if (legacy.settings_version <= 0) legacy.auto_translate_on_clipboard = true;
    // Version 1 and earlier wrote this model as Gemini's default; the provider's own default
    // model is meant.
    if (legacy.settings_version <= 1 && legacy.providers) {
        const auto gemini = legacy.providers->find("Gemini");
        // The middle test guards against a `null` entry, which has no model to compare. At version
        // 1 the model "gemini-2.0-flash" is removed; at version 2 the same text is kept as the
        // user's choice.
        if (gemini != legacy.providers->end() && gemini->second && gemini->second->model == dropped_gemini_model) {
            gemini->second->model.reset();
        }
    }
}

// Only a missing text takes the fallback; an empty one is a value and is kept.
std::string text_or(std::optional<std::string> text, const std::string& fallback) {
    return text ? std::move(*text) : fallback;
}

// The sign is tested before the cast, which would turn -1 into 4294967295. Zero is kept as zero.
uint32_t count_or(int32_t count, uint32_t fallback) { return count >= 0 ? static_cast<uint32_t>(count) : fallback; }

// Not a number and both infinities become no value, which means no position for x and y; for the
// width and height the caller puts in the default.
std::optional<double> finite(double number) {
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::map<std::string, ProviderConfig> providers_of(std::optional<std::map<std::string, std::optional<LegacyProvider>>> former) {
    std::map<std::string, ProviderConfig> providers;
    if (!former) return providers;
    for (auto& [name, entry] : *former) {
        // A `null` entry is left out, so that provider ends up as if the file had not named it.
        if (!entry) continue;
        ProviderConfig config;
        config.model = std::move(entry->model);
        config.is_enabled = entry->is_enabled;
        // Only a claim at this point: the key itself is not in this file, and record_outcome in
        // legacy_secrets later checks the claim against the key store.
        config.has_api_key = entry->has_api_key;
        providers.emplace(name, std::move(config));
    }
    return providers;
}

std::vector<GlossaryEntry> glossary_of(std::optional<std::vector<std::optional<LegacyGlossaryEntry>>> former) {
    std::vector<GlossaryEntry> glossary;
    if (!former) return glossary;
    glossary.reserve(former->size());
    for (auto& entry : *former) {
        if (!entry) continue;
        // A missing term becomes an empty text and the entry stays, so {} gives a pair of empty
        // texts while `null` gives no entry at all.
        glossary.push_back({std::move(entry->source_term).value_or(""), std::move(entry->target_term).value_or("")});
    }
    return glossary;
}

std::optional<std::chrono::year_month_day> day_of(std::optional<std::string> text) {
    if (!text) return std::nullopt;
    // read_day takes a JSON value, so the text is wrapped in one that has no place in a document.
    return json::read_day(json::Value(std::move(*text), {}, {}));
}

// Takes the record by value because its texts and containers are moved out. Members of Settings
// not assigned below, such as legacy_secrets_imported, keep the initial values of a new record.
Settings convert(Legacy legacy) {
    const Settings defaults;
    Settings settings;
    settings.auto_start_with_os = legacy.auto_start_with_os;
    settings.start_minimized = legacy.start_minimized;
    settings.default_target_language = text_or(std::move(legacy.default_target_language), defaults.default_target_language);
    // The former record has no source language, so there is nothing to carry over.
    settings.default_source_language = "auto";
    settings.default_provider = text_or(std::move(legacy.default_provider), defaults.default_provider);
    settings.system_prompt = text_or(std::move(legacy.system_prompt), defaults.system_prompt);
    settings.strip_html_xml_tags = legacy.strip_html_xml_tags;
    settings.auto_translate_on_clipboard = legacy.auto_translate_on_clipboard;
    settings.auto_backup_translations = legacy.auto_backup_translations;
    settings.backup_directory_path = text_or(std::move(legacy.backup_directory_path), defaults.backup_directory_path);
    settings.backup_retention_days = count_or(legacy.backup_retention_days, defaults.backup_retention_days);
    // The former record holds no such confirmation either, so the retention days carried over
    // above count as unconfirmed.
    settings.backup_retention_confirmed = false;
    settings.clipboard_max_size_kb = count_or(legacy.clipboard_max_size_kb, defaults.clipboard_max_size_kb);
    settings.double_copy_threshold_ms = count_or(legacy.double_copy_threshold_ms, defaults.double_copy_threshold_ms);
    // A key code that former_chord_text does not know gives an empty text, whatever the modifiers.
    settings.hotkey = former_chord_text(legacy.hotkey_key_code, legacy.hotkey_modifiers);
    settings.improve_hotkey = former_chord_text(legacy.improve_hotkey_key_code, legacy.improve_hotkey_modifiers);
    settings.replace_hotkey = former_chord_text(legacy.replace_hotkey_key_code, legacy.replace_hotkey_modifiers);
    settings.auto_copy_on_hotkey = legacy.auto_copy_on_hotkey;
    settings.interface_language = text_or(std::move(legacy.interface_language), defaults.interface_language);
    settings.ollama_server_url = text_or(std::move(legacy.ollama_server_url), defaults.ollama_server_url);
    settings.window_x = finite(legacy.window_x);
    settings.window_y = finite(legacy.window_y);
    settings.window_width = finite(legacy.window_width).value_or(defaults.window_width);
    settings.window_height = finite(legacy.window_height).value_or(defaults.window_height);
    settings.improve_prompt = text_or(std::move(legacy.improve_prompt), defaults.improve_prompt);
    settings.auto_speak_after_translation = legacy.auto_speak_after_translation;
    settings.providers = providers_of(std::move(legacy.providers));
    settings.theme_variant = text_or(std::move(legacy.theme_variant), defaults.theme_variant);
    settings.translation_tone = text_or(std::move(legacy.translation_tone), defaults.translation_tone);
    settings.glossary_entries = glossary_of(std::move(legacy.glossary_entries));
    // Has a value by now, because normalize filled in a missing one; convert alone would pass the
    // gap on.
    settings.bidirectional_secondary_language = std::move(legacy.bidirectional_secondary_language);
    settings.auto_copy_translation = legacy.auto_copy_translation;
    settings.update_prompt_last_shown_on = day_of(std::move(legacy.update_prompt_last_shown_on));
    settings.onboarding_offered = legacy.onboarding_offered;
    settings.ollama_vision_model = std::move(legacy.ollama_vision_model);
    settings.image_send_acknowledged = legacy.image_send_acknowledged;
    return settings;
}

// Only a file system that says the current file is not there lets the import run: an existing
// file (even a link that leads nowhere) and every other failure leave the settings to the load.
bool settings_file_absent(const std::filesystem::path& path) {
    struct stat metadata {};
    // lstat looks at the link itself, so a dangling link counts as present. errno is read only
    // after the call has failed, when it holds that call's reason.
    return ::lstat(path.c_str(), &metadata) != 0 && errno == ENOENT;
}

std::optional<std::string> read_former(const std::filesystem::path& path, files::FileSystemCalls& calls) {
    auto content = calls.read_at_most(path, max_former_settings_bytes);
    if (!content) {
        // A missing file gives no warning: it can still vanish after import_at_start has found it,
        // and there is then simply nothing to import.
        if (content.error().kind != IoErrorKind::NotFound) {
            log::warn(log_target, "settings of 1.15 not readable ({}), not imported", content.error().text);
        }
        return std::nullopt;
    }
    // Exactly 16777216 bytes are still accepted; one more is refused before any parsing.
    if (content->size() > max_former_settings_bytes) {
        log::warn(log_target, "settings of 1.15 not readable ({}), not imported",
                  fmt::format("file larger than {} bytes", max_former_settings_bytes));
        return std::nullopt;
    }
    return std::move(*content);
}

}  // namespace

std::expected<Settings, json::Error> import_settings(std::string_view bytes) {
    // Legacy::deserialize expects text without the mark, so it is cut off first. Only one at the
    // very start is removed.
    if (bytes.starts_with(byte_order_mark)) bytes.remove_prefix(byte_order_mark.size());
    auto legacy = Legacy::deserialize(bytes);
    if (!legacy) return std::unexpected(std::move(legacy.error()));
    normalize(*legacy);
    return convert(std::move(*legacy));
}

std::shared_ptr<SettingsStore> import_at_start(const std::filesystem::path& settings_path, files::FileSystemCalls& calls) {
    // This test makes the import a one-time step: once the current file has been written, later
    // starts return here and the former file is no longer looked at.
    if (!settings_file_absent(settings_path)) return nullptr;
    const auto former = paths::existing_file(paths::former_data_folder(), paths::former_settings_file);
    if (!former) return nullptr;
    const auto content = read_former(*former, calls);
    if (!content) return nullptr;
    auto settings = import_settings(*content);
    if (!settings) {
        log::warn(log_target, "settings of 1.15 unparsable ({}), not imported", settings.error().text());
        return nullptr;
    }
    log::info(log_target, "settings of 1.15 imported");
    // The store holds the imported settings before they are on disk, so the program can run with
    // them whether or not the save below works.
    auto store = SettingsStore::carried_over(settings_path, std::move(*settings), calls);
    // A failed save does not undo the import: the store is returned all the same. If no later save
    // succeeds either, the current file is still absent at the next start and the import runs
    // again.
    if (auto saved = store->save(); !saved) {
        log::warn(settings_log_target, "imported settings not written ({}), retried at the next change",
                  saved.error().text);
    }
    return store;
}

}  // namespace vellumary::legacy
