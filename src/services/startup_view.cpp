/*
 * Derives the first window's look from the settings and fills in those settings on a first start.
 * For a first start, preferred_language_tag picks a tag from the environment, apply_first_start
 * reduces it with language_prefix and writes the choices into the record, and edit_first_start
 * packs such values for a later write. startup_view then only reads a record, replacing unusable
 * values with defaults instead of failing.
 */
#include "src/services/startup_view.h"

#include <cmath>
#include <cstdlib>

#include "core/base/unicode.h"

namespace vellumary::main {

namespace {

constexpr std::string_view english = "en";
constexpr std::string_view french = "fr";

struct CodeReplacement {
    std::string_view from;
    std::string_view to;
};

constexpr CodeReplacement code_replacements[] = {{"nb", "no"}, {"nn", "no"}, {"iw", "he"}, {"in", "id"}};

// The locale variables that name the language of messages, strongest first.
constexpr std::string_view locale_variables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

// An unknown code takes the fallback's row, and row 0 if the fallback has none either, so the
// caller always gets a row number.
std::size_t row_or(std::string_view code, std::string_view fallback) {
    return language_row(code).value_or(language_row(fallback).value_or(0));
}

// The match is exact: "dark" in lower case gives System, as any other unknown variant does.
ThemeChoice theme_of(std::string_view variant) {
    if (variant == "Dark") return ThemeChoice::Dark;
    if (variant == "Light") return ThemeChoice::Light;
    return ThemeChoice::System;
}

std::optional<WindowPoint> position_of(const Settings& settings) {
    if (!settings.window_x || !settings.window_y) return std::nullopt;
    const auto x = static_cast<float>(*settings.window_x);
    const auto y = static_cast<float>(*settings.window_y);
    // NaN fails both comparisons and so gives no position.
    if (!(std::fabs(x) < max_position_magnitude) || !(std::fabs(y) < max_position_magnitude)) return std::nullopt;
    return WindowPoint{x, y};
}

// With a minimum of 420 and a fallback of 800, a saved 300 becomes 420, while 0, -5 or NaN becomes
// 800.
float dimension(double saved, float minimum, float fallback) {
    const auto value = static_cast<float>(saved);
    if (!std::isfinite(value) || !(value > 0)) return fallback;
    return std::fmax(value, minimum);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Cuts the encoding off first, so "C.UTF-8" counts as "C"; without a dot the whole value is
// compared.
bool names_no_language(std::string_view value) {
    const auto name = value.substr(0, value.find('.'));
    return name == "C" || name == "POSIX";
}

}  // namespace

std::optional<std::size_t> language_row(std::string_view code) {
    for (std::size_t row = 0; row < LANGUAGES.size(); ++row) {
        if (LANGUAGES[row].code == code) return row;
    }
    return std::nullopt;
}

StartupView startup_view(const Settings& settings) {
    StartupView view;
    view.theme = theme_of(settings.theme_variant);
    view.interface_row = row_or(settings.interface_language, english);
    view.target_row = row_or(settings.default_target_language, french);
    view.position = position_of(settings);
    view.inner_size = {dimension(settings.window_width, min_inner_size.width, first_start_size.width),
                       dimension(settings.window_height, min_inner_size.height, first_start_size.height)};
    return view;
}

// "nb_NO.UTF-8" stops at the underscore, giving "nb" and then "no". Lowering the case comes before
// the replacements, so "NB" ends as "no" too.
std::string language_prefix(std::string_view tag) {
    const auto trimmed = unicode::trim(tag);
    std::string code;
    for (const char c : trimmed) {
        if (!is_ascii_letter(c)) break;
        code.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    for (const auto& replacement : code_replacements) {
        if (code == replacement.from) return std::string(replacement.to);
    }
    return code;
}

std::optional<std::string> process_environment(std::string_view name) {
    // getenv needs a terminated string, which a view does not promise. A variable set to nothing
    // comes back as an empty string, not as none.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> preferred_language_tag(const EnvironmentLookup& environment) {
    if (const auto list = environment("LANGUAGE")) {
        const auto first = std::string_view(*list).substr(0, list->find(':'));
        // "de:fr" gives "de"; an empty first entry, as in ":fr", falls through to the locale
        // variables.
        if (!first.empty()) return std::string(first);
    }
    for (const auto variable : locale_variables) {
        const auto value = environment(variable);
        if (!value || value->empty()) continue;
        // The strongest non-empty variable decides alone: LC_ALL=C ends the search even when LANG
        // names a language.
        if (names_no_language(*value)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

void apply_first_start(Settings& settings, const std::optional<std::string>& preferred_tag) {
    const auto code = language_prefix(preferred_tag.value_or(std::string(english)));
    const bool known = language_row(code).has_value();
    settings.interface_language = known ? code : std::string(english);
    // A known language other than English becomes the target as well as the interface language.
    // For English or an unknown code, the target already in the settings stays.
    if (known && code != english) settings.default_target_language = code;
    settings.theme_variant = "Light";
    settings.window_width = first_start_size.width;
    settings.window_height = first_start_size.height;
}

std::move_only_function<void(Settings&)> edit_first_start(std::string target_language, std::string interface_language,
                                                          std::string theme_variant, WindowSize size) {
    // The edit owns its strings, so it can outlive the record they came from. It moves them out
    // when it runs and is therefore good for one call only.
    return [target_language = std::move(target_language), interface_language = std::move(interface_language),
            theme_variant = std::move(theme_variant), size](Settings& settings) mutable {
        settings.default_target_language = std::move(target_language);
        settings.interface_language = std::move(interface_language);
        settings.theme_variant = std::move(theme_variant);
        settings.window_width = static_cast<double>(size.width);
        settings.window_height = static_cast<double>(size.height);
    };
}

}  // namespace vellumary::main
