// Interface texts: the language table, the `key = value` text syntax, the lookup by key with its
// English fallback, the filling of "{0}" markers and the per-thread and process-wide language.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vellumary::i18n {

struct LanguageRow {
    std::string_view code;
    std::string_view native_name;
};

// The 29 interface languages in code order; the index is the language's number everywhere.
inline constexpr std::array<LanguageRow, 29> LANGUAGE_ROWS{{
    {"ar", "العربية"},  {"cs", "Čeština"},  {"da", "Dansk"},      {"de", "Deutsch"},
    {"el", "Ελληνικά"}, {"en", "English"},  {"es", "Español"},    {"fi", "Suomi"},
    {"fr", "Français"}, {"he", "עברית"},    {"hi", "हिन्दी"},       {"hu", "Magyar"},
    {"id", "Bahasa Indonesia"},             {"it", "Italiano"},   {"ja", "日本語"},
    {"ko", "한국어"},   {"ms", "Bahasa Melayu"},                  {"nl", "Nederlands"},
    {"no", "Norsk"},    {"pl", "Polski"},   {"pt", "Português"},  {"ro", "Română"},
    {"ru", "Русский"},  {"sv", "Svenska"},  {"th", "ไทย"},         {"tr", "Türkçe"},
    {"uk", "Українська"},                   {"vi", "Tiếng Việt"}, {"zh", "中文"},
}};

inline constexpr uint8_t english_index = 5;
inline constexpr uint8_t last_index = LANGUAGE_ROWS.size() - 1;
// A thread's language before it chose one: it follows the process-wide language.
inline constexpr uint8_t unset_language = 255;

// One language's texts by key. Keys are views into the text they were read from.
using TextTable = std::unordered_map<std::string_view, std::string>;

// Reads `key = value` lines: trimmed, "#" comments and lines without "=" skipped, split at the
// first "=", "\n" and "\\" resolved in the value; a later key replaces an earlier one.
[[nodiscard]] TextTable parse_text(std::string_view text);

// The base text's entries, then the added text's, which win where a key stands in both.
[[nodiscard]] TextTable build_table(std::string_view base_text, std::string_view added_text);

// The row of a language code (trimmed, ASCII case ignored), or English for an unknown code.
[[nodiscard]] uint8_t language_index(std::string_view code);

// The language the calling thread shows: its own choice, else the process-wide one.
[[nodiscard]] uint8_t current_language();

// The key's text in the current language, else in English, else the key itself.
// The view lives as long as the process when it comes from a table.
[[nodiscard]] std::string_view tr(std::string_view key);

// Replaces the markers "{0}", "{1:N0}", "{+2}" ... of `text` by the arguments; invalid markers
// and markers past the arguments stay as written. Arguments are never scanned.
[[nodiscard]] std::string fill_markers(std::string_view text, std::span<const std::string_view> arguments);

// `fill_markers` of the key's text as `tr` gives it.
[[nodiscard]] std::string tr_args(std::string_view key, std::span<const std::string_view> arguments);
[[nodiscard]] std::string tr_args(std::string_view key, std::initializer_list<std::string_view> arguments);

// Makes the language of `code` current for the calling thread and for the process.
void set_language(std::string_view code);

}  // namespace vellumary::i18n
