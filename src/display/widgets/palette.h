// The two looks of the window: the light Pearl and the dark Graphite palettes, the embedded fonts
// and their families, and the adjustment of the toolkit's two styles from the palettes.
#pragma once
#include <array>
#include <string_view>

#include "src/display/toolkit/context.h"
#include "src/display/toolkit/fonts.h"
#include "src/display/toolkit/geometry.h"

namespace vellumary::widgets {

using toolkit::Rgba;

struct Palette {
    Rgba background;
    Rgba surface;
    Rgba control;
    Rgba control_hover;
    Rgba inset;
    Rgba border;
    Rgba text;
    Rgba text_secondary;
    Rgba text_muted;
    Rgba highlight;
    Rgba brand;
    Rgba accent;
    Rgba accent_hover;
    Rgba accent_rest;
    Rgba on_accent;
    Rgba selected;
    Rgba outline;
    Rgba field;
    Rgba field_border;
    Rgba focus;
    Rgba warning;
    Rgba shadow;
    Rgba shadow_rim;
    Rgba top_highlight;
    Rgba inner_shade;
    Rgba inner_glow;
    Rgba contact_shadow;
    Rgba bottom_shade;
    Rgba accent_shadow;
    Rgba emboss;
    float emboss_offset;
    float raised_lighten;
    float raised_darken;
    float active_lighten;
    float active_darken;
    float inset_darken;
    float inset_lighten;
    Rgba active_outline;
};

namespace detail {
constexpr Rgba hex(std::uint32_t rgb) { return Rgba::opaque(rgb); }
}  // namespace detail

inline constexpr Palette PEARL{
    detail::hex(0xa9aaae), detail::hex(0xb8b9bd), detail::hex(0xc8c9cc), detail::hex(0xd2d3d6),
    detail::hex(0xa2a3a7), detail::hex(0x97989d), detail::hex(0x141518), detail::hex(0x26282c),
    detail::hex(0x36383d), detail::hex(0x4e73df), detail::hex(0x273a70), detail::hex(0x4468d6),
    detail::hex(0x3d5fcb), detail::hex(0x3857bb), detail::hex(0xffffff), detail::hex(0x2346a6),
    detail::hex(0x5c5e63), detail::hex(0xbebfc3), detail::hex(0x4c4e53), detail::hex(0x2346a6),
    detail::hex(0x663300), {22, 23, 25, 107}, {97, 97, 97, 97}, {140, 140, 140, 140},
    {23, 24, 27, 115}, {115, 115, 115, 115}, {16, 16, 18, 77}, {16, 16, 18, 77},
    {16, 32, 72, 128}, {115, 115, 115, 115},
    1.0f, 0.16f, 0.04f, 0.0f, 0.15f, 0.0f, 0.07f, {0, 0, 0, 0}};

inline constexpr Palette GRAPHITE{
    detail::hex(0x222428), detail::hex(0x2b2e33), detail::hex(0x383b42), detail::hex(0x3f4249),
    detail::hex(0x18191c), detail::hex(0x3d4047), detail::hex(0xedeef1), detail::hex(0xc3c6cd),
    detail::hex(0xa8aeb9), detail::hex(0x4e73df), detail::hex(0x839de9), detail::hex(0x4468d6),
    detail::hex(0x3d5fcb), detail::hex(0x3857bb), detail::hex(0xffffff), detail::hex(0x4468d6),
    detail::hex(0x8e9198), detail::hex(0x30343a), detail::hex(0x9498a0), detail::hex(0x8ea8f2),
    detail::hex(0xfbbf24), {0, 0, 0, 204}, {15, 17, 21, 23}, {41, 41, 41, 41},
    {0, 0, 0, 217}, {36, 36, 36, 36}, {0, 0, 0, 179}, {0, 0, 0, 153},
    {39, 58, 112, 128}, {0, 0, 0, 153},
    -1.0f, 0.09f, 0.22f, 0.0f, 0.12f, 0.3f, 0.09f, detail::hex(0x7f9bee)};

// Graphite while the style in force has its dark-mode flag set, Pearl otherwise.
[[nodiscard]] const Palette& current_palette(const toolkit::Style& style);
[[nodiscard]] const Palette& current_palette(const toolkit::Context& context);

// The font names, which are also the names of the families that prefer them.
inline constexpr std::string_view FONT_DISPLAY = "display";
inline constexpr std::string_view FONT_REGULAR = "regular";
inline constexpr std::string_view FONT_STRONG = "strong";
inline constexpr std::string_view FONT_TITLE = "title";

// The family and size of every text style the widgets use.
inline constexpr std::array<std::pair<std::string_view, float>, 10> TEXT_STYLES{{
    {FONT_STRONG, 11}, {FONT_STRONG, 13}, {FONT_STRONG, 14}, {FONT_STRONG, 15},
    {toolkit::proportional_family, 12}, {toolkit::proportional_family, 12.5f},
    {toolkit::proportional_family, 14}, {toolkit::proportional_family, 15},
    {FONT_DISPLAY, 22}, {FONT_TITLE, 23}}};

// Registers the four embedded fonts and the families.
void install_fonts(toolkit::Fonts& fonts);
// Sets the two styles from the palettes, then follows the system with Pearl as its fallback.
void install_styles(toolkit::Context& context);

// The toolkit theme preference for the settings' theme text ("Dark", "Light", else the system).
[[nodiscard]] toolkit::ThemePreference theme_preference(std::string_view theme_variant);
// The frame's clear colour: the palette's background as floats, alpha 1.
[[nodiscard]] std::array<float, 4> clear_colour(const toolkit::Style& style);

}  // namespace vellumary::widgets
