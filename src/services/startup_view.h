// What the start-up derives from the settings before the window exists: the theme, the rows of
// the interface and target languages, the window's size and position; and the first start's
// choices from the system's preferred language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/i18n/i18n.h"
#include "core/settings/settings.h"

namespace vellumary::main {

// The 29 languages of the pickers (code, native name): the interface-text table itself.
inline constexpr const auto& LANGUAGES = i18n::LANGUAGE_ROWS;

enum class ThemeChoice : uint8_t { Dark = 0, Light = 1, System = 2 };

struct WindowPoint {
    float x = 0;
    float y = 0;
    friend bool operator==(const WindowPoint&, const WindowPoint&) = default;
};

struct WindowSize {
    float width = 0;
    float height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct StartupView {
    std::size_t interface_row = 0;
    std::size_t target_row = 0;
    WindowSize inner_size;
    std::optional<WindowPoint> position;
    ThemeChoice theme = ThemeChoice::System;
    friend bool operator==(const StartupView&, const StartupView&) = default;
};

inline constexpr WindowSize min_inner_size{420, 380};
inline constexpr WindowSize first_start_size{800, 640};
// A saved coordinate this far out is the parking place of a minimized window, not a position.
inline constexpr float max_position_magnitude = 30000;

// The row of a code, compared byte for byte, or nothing.
[[nodiscard]] std::optional<std::size_t> language_row(std::string_view code);

[[nodiscard]] StartupView startup_view(const Settings& settings);

// The tag's leading ASCII letters in lower case, with the old and regional codes replaced
// ("nb", "nn" -> "no", "iw" -> "he", "in" -> "id"); empty when the tag starts otherwise.
[[nodiscard]] std::string language_prefix(std::string_view tag);

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
[[nodiscard]] std::optional<std::string> process_environment(std::string_view name);

// The system's first preferred interface language: the first entry of LANGUAGE, else the first
// set one of LC_ALL, LC_MESSAGES and LANG; nothing for the "C" and "POSIX" locales.
[[nodiscard]] std::optional<std::string> preferred_language_tag(const EnvironmentLookup& environment =
                                                                    process_environment);

// The first start's adjustment of the fresh default settings, from that language tag.
void apply_first_start(Settings& settings, const std::optional<std::string>& preferred_tag);

// The same choices as an edit for the settings writer, made from the adjusted record's values.
[[nodiscard]] std::move_only_function<void(Settings&)> edit_first_start(std::string target_language,
                                                                        std::string interface_language,
                                                                        std::string theme_variant, WindowSize size);

}  // namespace vellumary::main
