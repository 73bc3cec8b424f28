/*
 * Checks how saved settings, or the system's language on a first start, become the values the
 * first window opens with. One path goes from Settings straight through startup_view; the other
 * goes from environment variables through preferred_language_tag and apply_first_start into
 * Settings, and then through startup_view. Languages are expected as row numbers of the LANGUAGES
 * table, so the first test pins down the table's size and order for the others. Unusable input is
 * expected to fall back to a default and not to fail.
 */
#include "src/services/startup_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "src/app/state/default_view.h"

namespace vellumary {
namespace {

using main::ThemeChoice;
using main::WindowPoint;
using main::WindowSize;

// Row numbers count from 0 and depend on the table's order: a language inserted before "en" or
// "fr" shifts these and the bare numbers in the cases below.
constexpr std::size_t en_row = 5;
constexpr std::size_t fr_row = 8;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(StartupView, TheLanguageTableHasItsTwentyNineRowsInCodeOrder) {
    ASSERT_EQ(main::LANGUAGES.size(), 29U);
    EXPECT_EQ(main::LANGUAGES[en_row].code, "en");
    EXPECT_EQ(main::LANGUAGES[fr_row].code, "fr");
    EXPECT_EQ(main::LANGUAGES[18].native_name, "Norsk");
    for (std::size_t row = 1; row < main::LANGUAGES.size(); ++row) {
        // Strictly less, so the check rules out duplicate codes as well as wrong order.
        EXPECT_LT(main::LANGUAGES[row - 1].code, main::LANGUAGES[row].code);
    }
    EXPECT_EQ(main::language_row("en"), en_row);
    // The lookup is exact: capitals or a trailing space give no row. Cleaning up a tag is the job
    // of language_prefix.
    EXPECT_EQ(main::language_row("EN"), std::nullopt);
    EXPECT_EQ(main::language_row("en "), std::nullopt);
}

// One settings input and the view expected from it. The defaults describe an ordinary saved state,
// so each case names only the fields that differ, in the order they are declared here.
struct ViewCase {
    std::string_view name;
    std::string theme = "Auto";
    std::string interface_language = "en";
    std::string target_language = "fr";
    // Both coordinates have to be present and usable; with only one of them, the expected position
    // stays empty.
    std::optional<double> x{};
    std::optional<double> y{};
    double width = 560, height = 520;
    ThemeChoice want_theme = ThemeChoice::System;
    std::size_t want_interface = en_row;
    std::size_t want_target = fr_row;
    WindowSize want_size{560, 520};
    std::optional<WindowPoint> want_position{};
};

TEST(StartupView, DerivesThemeRowsSizeAndPositionFromTheSettings) {
    // Finite positive sizes below the minimum are raised to it, so 300 x 200 becomes 420 x 380. A
    // zero, negative, non-finite or too large value is replaced by 800 for the width or 640 for
    // the height. Each side is judged alone: a width of 900 with an infinite height gives 900 x
    // 640.
    const ViewCase cases[] = {
        {.name = "defaults"},
        {.name = "dark", .theme = "Dark", .want_theme = ThemeChoice::Dark},
        {.name = "light", .theme = "Light", .want_theme = ThemeChoice::Light},
        {.name = "dark in lower case", .theme = "dark", .want_theme = ThemeChoice::System},
        {.name = "languages", .interface_language = "ja", .target_language = "de", .want_interface = 14, .want_target = 3},
        {.name = "unknown languages", .interface_language = "xx", .target_language = "EN", .want_interface = en_row,
         .want_target = fr_row},
        {.name = "too small", .width = 300, .height = 200, .want_size = {420, 380}},
        {.name = "zero width", .width = 0, .height = 600, .want_size = {800, 600}},
        {.name = "negative width", .width = -10, .height = 600, .want_size = {800, 600}},
        {.name = "width not a number", .width = nan, .height = 600, .want_size = {800, 600}},
        {.name = "infinite height", .width = 900, .height = infinity, .want_size = {900, 640}},
        {.name = "width past the float range", .width = 1e300, .height = 600, .want_size = {800, 600}},
        {.name = "position", .x = 100.25, .y = -50, .want_position = WindowPoint{100.25F, -50}},
        {.name = "just inside", .x = 29999.5, .y = 0, .want_position = WindowPoint{29999.5F, 0}},
        {.name = "parked minimized", .x = -32000, .y = -32000},
        {.name = "only x", .x = 10},
        {.name = "only y", .y = 10},
        {.name = "x not a number", .x = nan, .y = 10},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.theme_variant = c.theme;
        settings.interface_language = c.interface_language;
        settings.default_target_language = c.target_language;
        // The coordinates are doubles here and floats in the view. Values such as 100.25 and
        // 29999.5 are exact in both, so the comparison below needs no tolerance.
        settings.window_x = c.x;
        settings.window_y = c.y;
        settings.window_width = c.width;
        settings.window_height = c.height;
        const auto view = main::startup_view(settings);
        EXPECT_EQ(view.theme, c.want_theme) << c.name;
        EXPECT_EQ(view.interface_row, c.want_interface) << c.name;
        EXPECT_EQ(view.target_row, c.want_target) << c.name;
        EXPECT_EQ(view.inner_size, c.want_size) << c.name;
        EXPECT_EQ(view.position, c.want_position) << c.name;
    }
}

TEST(StartupView, LanguagePrefixTakesTheLeadingLettersInLowerCase) {
    // Surrounding white space is dropped and letters are read up to the first other character, so
    // " nb-NO " gives "nb", which then maps to "no". A tag that starts with a digit or a hyphen
    // gives an empty prefix.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"fr-FR", "fr"},   {" nb-NO ", "no"}, {"nn", "no"},  {"iw", "he"},     {"in-ID", "id"},
        {"EN_us", "en"},   {"123", ""},       {"-x", ""},    {"", ""},         {"zh-Hant-TW", "zh"},
        {"pt_BR.UTF-8", "pt"}, {"xx_YY", "xx"}, {"\tde\n", "de"}, {"C", "c"},
    };
    for (const auto& [tag, code] : cases) EXPECT_EQ(main::language_prefix(tag), code) << '"' << tag << '"';
}

struct EnvironmentCase {
    std::string_view name;
    // A variable missing from the map is unset, while one mapped to "" is set but empty; both have
    // cases of their own.
    std::map<std::string, std::string> environment;
    std::size_t want_interface;
    std::size_t want_target;
};

// A first start: the system's language picks the interface and target rows of the first window.
TEST(StartupView, TheSystemLanguageOfAFirstStartGivesTheRows) {
    // The first variable with a usable value decides. "de:fr" in LANGUAGE gives German (row 3)
    // although LANG says French, and ":it" skips its empty entry and gives Italian (row 6). POSIX
    // in LC_ALL still hides the German LANG, so the result is English with French as target.
    const EnvironmentCase cases[] = {
        {"nothing set", {}, en_row, fr_row},
        {"all empty", {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}}, en_row, fr_row},
        {"Brazilian Portuguese", {{"LANG", "pt_BR.UTF-8"}}, 20, 20},
        {"Chinese", {{"LANG", "zh_CN"}}, 28, 28},
        {"C locale", {{"LANG", "C"}}, en_row, fr_row},
        {"C.UTF-8 locale", {{"LANG", "C.UTF-8"}}, en_row, fr_row},
        {"POSIX", {{"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}}, en_row, fr_row},
        {"unknown code", {{"LANG", "xx_YY.UTF-8"}}, en_row, fr_row},
        {"English keeps the French target", {{"LANG", "en_GB.UTF-8"}}, en_row, fr_row},
        {"Norwegian Bokmål", {{"LANG", "nb_NO.UTF-8"}}, 18, 18},
        {"LANGUAGE list first", {{"LANGUAGE", "de:fr"}, {"LANG", "fr_FR.UTF-8"}}, 3, 3},
        {"empty LANGUAGE entry", {{"LANGUAGE", ":it"}, {"LANG", "es_ES.UTF-8"}}, 6, 6},
        {"LC_ALL before LANG", {{"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "ko_KR.UTF-8"}}, 14, 14},
        {"LC_MESSAGES before LANG", {{"LC_MESSAGES", "sv_SE"}, {"LANG", "ko_KR.UTF-8"}}, 23, 23},
    };
    for (const auto& c : cases) {
        // Stands in for the process environment, so the result does not depend on the machine that
        // runs the test.
        const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            const auto found = c.environment.find(std::string(name));
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        };
        Settings settings;
        // Order matters: the first-start choices must be written into the settings before
        // startup_view reads them.
        main::apply_first_start(settings, main::preferred_language_tag(lookup));
        const auto view = main::startup_view(settings);
        EXPECT_EQ(view.interface_row, c.want_interface) << c.name;
        EXPECT_EQ(view.target_row, c.want_target) << c.name;
        EXPECT_EQ(view.theme, ThemeChoice::Light) << c.name;
        // Theme and size do not depend on the environment, so each case expects the same light
        // theme and 800 x 640 window.
        EXPECT_EQ(view.inner_size, (WindowSize{800, 640})) << c.name;
    }
}

TEST(StartupView, AFirstStartChangesOnlyItsFourChoices) {
    Settings settings;
    main::apply_first_start(settings, "de_AT.UTF-8");
    // Starts from the same defaults as `settings`, so a further change made by apply_first_start
    // to a field that eq compares would show up. The size counts as one choice although it fills
    // two fields.
    Settings expected;
    expected.interface_language = "de";
    expected.default_target_language = "de";
    expected.theme_variant = "Light";
    expected.window_width = 800;
    expected.window_height = 640;
    EXPECT_TRUE(Settings::eq(settings, expected));
}

TEST(StartupView, TheDefaultViewStartsAtEnglishAndFrench) {
    // A fixed date keeps the test independent of the clock; the view has to hand back the date it
    // was given.
    const std::chrono::year_month_day today{std::chrono::year(2026), std::chrono::December, std::chrono::day(15)};
    const auto view = app::default_view(today);
    EXPECT_EQ(view.interface_row, en_row);
    EXPECT_EQ(view.target_row, fr_row);
    EXPECT_EQ(view.today, today);
    EXPECT_TRUE(view.result_parts.empty());
}

}  // namespace
}  // namespace vellumary
