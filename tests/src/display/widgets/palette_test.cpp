/*
 * Checks the two colour tables and what becomes of them: a settings text turns into a theme
 * preference, the preference and the reported system theme pick a palette, and the style and the
 * window's clear colour take their values from it. Tests that need a context build a headless one
 * and call install_styles before they read a style or palette. One test compares the palettes
 * member by member with literal values, so the style test can use PEARL and GRAPHITE themselves as
 * the expected side.
 */
#include "src/display/widgets/palette.h"

#include <gtest/gtest.h>

#include "src/display/toolkit/headless.h"

namespace vellumary::widgets {
namespace {

using toolkit::Theme;
using toolkit::ThemePreference;

// Matching is exact and case-sensitive: "Dark" gives Dark, but "dark" falls through to System, as
// does the empty text. A text that is not matched therefore means following the system and is no
// error.
TEST(Palette, SettingTextChoosesThePreference) {
    const std::pair<const char*, ThemePreference> table[] = {
        {"Dark", ThemePreference::Dark}, {"Light", ThemePreference::Light}, {"Auto", ThemePreference::System},
        {"dark", ThemePreference::System}, {"", ThemePreference::System}};
    // The text goes into the message because three rows expect System, so the enum values alone
    // would not tell which row failed.
    for (auto [text, want] : table) EXPECT_EQ(theme_preference(text), want) << text;
}

TEST(Palette, StylesFollowThePalettesAndTheFallbackIsPearl) {
    toolkit::Headless headless;
    auto& ctx = headless.context();
    install_styles(ctx);
    EXPECT_EQ(ctx.theme(), Theme::Light) << "following a system that reports no theme";
    // Addresses are compared, so current_palette has to return the shared PEARL object and not an
    // equal copy.
    EXPECT_EQ(&current_palette(ctx), &PEARL);

    // The palettes are held by reference, so the loop compares with the objects themselves.
    // style_of gives a style by theme, which lets both be checked without a switch in between.
    const struct {
        Theme theme;
        const Palette& palette;
    } themes[] = {{Theme::Light, PEARL}, {Theme::Dark, GRAPHITE}};
    for (const auto& [theme, p] : themes) {
        const toolkit::Style& s = ctx.style_of(theme);
        EXPECT_EQ(s.dark_mode, theme == Theme::Dark);
        EXPECT_EQ(s.panel_fill, p.background);
        EXPECT_EQ(s.window_fill, p.surface);
        EXPECT_EQ(s.extreme_background, p.inset);
        EXPECT_EQ(s.text_colour, p.text);
        // The same fill is expected in both themes. It equals the accent 0x4468d6, that is 68,
        // 104, 214, multiplied by an alpha of 89 / 255: 23.7, 36.3 and 74.7 round to 24, 36 and
        // 75.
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
    // Literals are needed here because the loop only shows that the styles agree with the
    // palettes, which would also hold if a palette were wrong.
    EXPECT_EQ(PEARL.focus, Rgba::opaque(0x2346a6));
    EXPECT_EQ(GRAPHITE.focus, Rgba::opaque(0x8ea8f2));
}

// Every member of both palettes, in declared order, as the theme tables give them.
TEST(Palette, EveryMemberOfBothPalettesIsAsTheTablesSay) {
    // Opaque colours are given as hex, the translucent ones as four channels with alpha last. In
    // those rows no colour channel exceeds its alpha, as in {22, 23, 25, 107}, which is how a
    // colour already multiplied by its alpha looks.
    const auto hex = [](std::uint32_t rgb) { return Rgba::opaque(rgb); };
    // Pointers to members let one loop read the same member from both palettes. A member added to
    // Palette needs a row here, since the loop cannot notice one that is absent.
    const struct {
        const char* name;
        Rgba Palette::*member;
        Rgba pearl;
        Rgba graphite;
    } colours[] = {
        {"background", &Palette::background, hex(0xa9aaae), hex(0x222428)},
        {"surface", &Palette::surface, hex(0xb8b9bd), hex(0x2b2e33)},
        {"control", &Palette::control, hex(0xc8c9cc), hex(0x383b42)},
        {"control_hover", &Palette::control_hover, hex(0xd2d3d6), hex(0x3f4249)},
        {"inset", &Palette::inset, hex(0xa2a3a7), hex(0x18191c)},
        {"border", &Palette::border, hex(0x97989d), hex(0x3d4047)},
        {"text", &Palette::text, hex(0x141518), hex(0xedeef1)},
        {"text_secondary", &Palette::text_secondary, hex(0x26282c), hex(0xc3c6cd)},
        {"text_muted", &Palette::text_muted, hex(0x36383d), hex(0xa8aeb9)},
        {"highlight", &Palette::highlight, hex(0x4e73df), hex(0x4e73df)},
        {"brand", &Palette::brand, hex(0x273a70), hex(0x839de9)},
        {"accent", &Palette::accent, hex(0x4468d6), hex(0x4468d6)},
        {"accent_hover", &Palette::accent_hover, hex(0x3d5fcb), hex(0x3d5fcb)},
        {"accent_rest", &Palette::accent_rest, hex(0x3857bb), hex(0x3857bb)},
        {"on_accent", &Palette::on_accent, hex(0xffffff), hex(0xffffff)},
        {"selected", &Palette::selected, hex(0x2346a6), hex(0x4468d6)},
        {"outline", &Palette::outline, hex(0x5c5e63), hex(0x8e9198)},
        {"field", &Palette::field, hex(0xbebfc3), hex(0x30343a)},
        {"field_border", &Palette::field_border, hex(0x4c4e53), hex(0x9498a0)},
        {"focus", &Palette::focus, hex(0x2346a6), hex(0x8ea8f2)},
        {"warning", &Palette::warning, hex(0x663300), hex(0xfbbf24)},
        {"shadow", &Palette::shadow, Rgba{22, 23, 25, 107}, Rgba{0, 0, 0, 204}},
        {"shadow_rim", &Palette::shadow_rim, Rgba{97, 97, 97, 97}, Rgba{15, 17, 21, 23}},
        {"top_highlight", &Palette::top_highlight, Rgba{140, 140, 140, 140}, Rgba{41, 41, 41, 41}},
        {"inner_shade", &Palette::inner_shade, Rgba{23, 24, 27, 115}, Rgba{0, 0, 0, 217}},
        {"inner_glow", &Palette::inner_glow, Rgba{115, 115, 115, 115}, Rgba{36, 36, 36, 36}},
        {"contact_shadow", &Palette::contact_shadow, Rgba{16, 16, 18, 77}, Rgba{0, 0, 0, 179}},
        {"bottom_shade", &Palette::bottom_shade, Rgba{16, 16, 18, 77}, Rgba{0, 0, 0, 153}},
        {"accent_shadow", &Palette::accent_shadow, Rgba{16, 32, 72, 128}, Rgba{39, 58, 112, 128}},
        {"emboss", &Palette::emboss, Rgba{115, 115, 115, 115}, Rgba{0, 0, 0, 153}},
        {"active_outline", &Palette::active_outline, Rgba{0, 0, 0, 0}, hex(0x7f9bee)},
    };
    for (const auto& c : colours) {
        EXPECT_EQ(PEARL.*c.member, c.pearl) << "Pearl " << c.name;
        EXPECT_EQ(GRAPHITE.*c.member, c.graphite) << "Graphite " << c.name;
    }
    const struct {
        const char* name;
        float Palette::*member;
        float pearl;
        float graphite;
    } numbers[] = {
        {"emboss_offset", &Palette::emboss_offset, 1.0f, -1.0f},
        {"raised_lighten", &Palette::raised_lighten, 0.16f, 0.09f},
        {"raised_darken", &Palette::raised_darken, 0.04f, 0.22f},
        {"active_lighten", &Palette::active_lighten, 0.0f, 0.0f},
        {"active_darken", &Palette::active_darken, 0.15f, 0.12f},
        {"inset_darken", &Palette::inset_darken, 0.0f, 0.3f},
        {"inset_lighten", &Palette::inset_lighten, 0.07f, 0.09f},
    };
    // Exact comparison suits these floats: nothing is computed, so the stored value must be the
    // very float that the literal gives.
    for (const auto& n : numbers) {
        EXPECT_EQ(PEARL.*n.member, n.pearl) << "Pearl " << n.name;
        EXPECT_EQ(GRAPHITE.*n.member, n.graphite) << "Graphite " << n.name;
    }
}

// The expected 34, 36 and 40 are the bytes of the Graphite background 0x222428, and 169 and 174
// are the first and last bytes of the Pearl background 0xa9aaae, each divided by 255.
TEST(Palette, SwitchingTheThemeChangesClearColourAndPalette) {
    toolkit::Headless headless;
    auto& ctx = headless.context();
    install_styles(ctx);
    ctx.set_theme_preference(ThemePreference::Dark);
    EXPECT_EQ(&current_palette(ctx), &GRAPHITE);
    // No frame runs after the preference is set, so the change has to show in ctx.style() at once.
    // The colour is computed from the style passed in and must be asked for again after each
    // switch.
    auto dark = clear_colour(ctx.style());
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
    // The callback returns an optional, so a system can also report no theme, the case in which
    // the style falls back to Light. No preference is set in this test, so the default one has to
    // follow the system.
    options.system_theme = [] { return std::optional(Theme::Dark); };
    toolkit::Headless headless(std::move(options));
    install_styles(headless.context());
    EXPECT_TRUE(headless.context().dark_mode());
}

}  // namespace
}  // namespace vellumary::widgets
