/*
 * Checks that the installed styles carry the colours of the light and the dark palette, and that
 * the theme in force decides the current palette and the clear colour. The tests that read styles
 * first install them into a headless context. An explicit preference picks the theme; otherwise
 * the theme the system reports does, with light when it reports none.
 */
#include "src/ui/widgets/palette.h"

#include <gtest/gtest.h>

#include "src/ui/toolkit/headless.h"

namespace vellumary::widgets {
namespace {

using toolkit::Theme;
using toolkit::ThemePreference;

TEST(Palette, SettingTextChoosesThePreference) {
    // Case matters: "dark" and the empty text fall back to the system's theme, the same result as
    // "Auto".
    const std::pair<const char*, ThemePreference> table[] = {
        {"Dark", ThemePreference::Dark}, {"Light", ThemePreference::Light}, {"Auto", ThemePreference::System},
        {"dark", ThemePreference::System}, {"", ThemePreference::System}};
    for (auto [text, want] : table) EXPECT_EQ(theme_preference(text), want) << text;
}

TEST(Palette, StylesFollowThePalettesAndTheFallbackIsPearl) {
    toolkit::Headless headless;
    auto& ctx = headless.context();
    install_styles(ctx);
    EXPECT_EQ(ctx.theme(), Theme::Light) << "following a system that reports no theme";
    // Addresses are compared, so the result has to be the shared palette itself and not an equal
    // copy.
    EXPECT_EQ(&current_palette(ctx), &PEARL);

    const struct {
        Theme theme;
        const Palette& palette;
    } themes[] = {{Theme::Light, PEARL}, {Theme::Dark, GRAPHITE}};
    for (const auto& [theme, p] : themes) {
        // Reads the style of either theme without switching the context to it.
        const toolkit::Style& s = ctx.style_of(theme);
        EXPECT_EQ(s.dark_mode, theme == Theme::Dark);
        EXPECT_EQ(s.panel_fill, p.background);
        EXPECT_EQ(s.window_fill, p.surface);
        EXPECT_EQ(s.extreme_background, p.inset);
        EXPECT_EQ(s.text_colour, p.text);
        // The selection fill is one fixed colour for both themes, unlike the colours compared with
        // `p`.
        EXPECT_EQ(s.selection_fill, (Rgba{24, 36, 75, 89}));
        EXPECT_EQ(s.selection_stroke.colour, p.focus);
        EXPECT_FLOAT_EQ(s.selection_stroke.width, 1.5f);
        EXPECT_EQ(s.noninteractive_stroke.colour, p.border);
        EXPECT_EQ(s.text_cursor.colour, p.focus);
        EXPECT_FALSE(s.text_cursor_blinks);
        EXPECT_FLOAT_EQ(s.disabled_opacity, 0.55f);
        EXPECT_EQ(s.item_spacing, (toolkit::Vec2{8, 8}));
        EXPECT_EQ(s.animation_time, 0.0f);
    }
    // The loop compares styles with palettes and would miss a changed palette entry, so the focus
    // colours are also pinned by value.
    EXPECT_EQ(PEARL.focus, Rgba::opaque(0x2346a6));
    EXPECT_EQ(GRAPHITE.focus, Rgba::opaque(0x8ea8f2));
}

TEST(Palette, SwitchingTheThemeChangesClearColourAndPalette) {
    toolkit::Headless headless;
    auto& ctx = headless.context();
    install_styles(ctx);
    // No frame runs between this and the checks: the new preference has to take effect at once.
    ctx.set_theme_preference(ThemePreference::Dark);
    EXPECT_EQ(&current_palette(ctx), &GRAPHITE);
    auto dark = clear_colour(ctx.style());
    // Channels are bytes divided by 255, so 34 becomes about 0.133.
    EXPECT_FLOAT_EQ(dark[0], 34 / 255.0f);
    EXPECT_FLOAT_EQ(dark[1], 36 / 255.0f);
    EXPECT_FLOAT_EQ(dark[2], 40 / 255.0f);
    EXPECT_FLOAT_EQ(dark[3], 1.0f);
    ctx.set_theme_preference(ThemePreference::Light);
    auto light = clear_colour(ctx.style());
    EXPECT_FLOAT_EQ(light[0], 169 / 255.0f);
    EXPECT_FLOAT_EQ(light[2], 174 / 255.0f);
}

TEST(Palette, SystemThemeIsFollowedWhenReported) {
    toolkit::ContextOptions options;
    // No preference is set in this test, so the reported dark theme decides.
    options.system_theme = [] { return std::optional(Theme::Dark); };
    toolkit::Headless headless(std::move(options));
    install_styles(headless.context());
    EXPECT_TRUE(headless.context().dark_mode());
}

}  // namespace
}  // namespace vellumary::widgets
