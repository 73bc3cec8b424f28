/*
 * Connects the two palettes to the toolkit: it fills the light and dark styles, registers the
 * fonts and maps the theme setting. The dark-mode flag written into each style is what
 * current_palette later reads, so widgets and toolkit defaults agree on the theme in force.
 */
#include "src/display/widgets/palette.h"

#include "embedded/font_display.h"
#include "embedded/font_regular.h"
#include "embedded/font_strong.h"
#include "embedded/font_title.h"

namespace vellumary::widgets {
namespace {

// Accent at 35 % opacity, the same in both themes.
constexpr Rgba selection_fill{24, 36, 75, 89};

// `dark` must match the palette passed in, because current_palette picks the palette from this
// flag alone.
void adjust(toolkit::Style& style, const Palette& p, bool dark) {
    style.dark_mode = dark;
    style.panel_fill = p.background;
    style.window_fill = p.surface;
    style.extreme_background = p.inset;
    style.text_colour = p.text;
    // The channels are already multiplied by the opacity: the accent's red of 68 × 89 / 255 gives
    // 24.
    style.selection_fill = selection_fill;
    style.selection_stroke = {1.5f, p.focus};
    style.noninteractive_stroke = {1.0f, p.border};
    style.window_shadow_offset = {2, 3};
    style.window_shadow_blur = 6;
    style.text_cursor = {2.0f, p.focus};
    style.text_cursor_blinks = false;
    style.disabled_opacity = 0.55f;
    style.item_spacing = {8, 8};
    // The hover fade does not rely on this value, as hover_progress passes its own duration.
    style.animation_time = 0;
}

}  // namespace

const Palette& current_palette(const toolkit::Style& style) { return style.dark_mode ? GRAPHITE : PEARL; }

const Palette& current_palette(const toolkit::Context& context) { return current_palette(context.style()); }

void install_fonts(toolkit::Fonts& fonts) {
    fonts.add_font(std::string(FONT_DISPLAY), embedded::font_display);
    fonts.add_font(std::string(FONT_REGULAR), embedded::font_regular);
    fonts.add_font(std::string(FONT_STRONG), embedded::font_strong);
    fonts.add_font(std::string(FONT_TITLE), embedded::font_title);
    const std::string regular(FONT_REGULAR);
    fonts.set_family(std::string(toolkit::proportional_family), {regular});
    // Monospace text gets the regular font too, as no fixed-width one is registered here.
    fonts.set_family(std::string(toolkit::monospace_family), {regular});
    // Order matters in each list: the named font comes first, and regular follows as the fallback
    // for glyphs it lacks.
    fonts.set_family(std::string(FONT_DISPLAY), {std::string(FONT_DISPLAY), regular});
    fonts.set_family(std::string(FONT_STRONG), {std::string(FONT_STRONG), regular});
    fonts.set_family(std::string(FONT_TITLE), {std::string(FONT_TITLE), regular});
}

void install_styles(toolkit::Context& context) {
    adjust(context.style_of(toolkit::Theme::Light), PEARL, false);
    adjust(context.style_of(toolkit::Theme::Dark), GRAPHITE, true);
    context.set_fallback_theme(toolkit::Theme::Light);
    context.set_theme_preference(toolkit::ThemePreference::System);
}

// The match is exact, so "dark" in lower case or an empty text follows the system.
toolkit::ThemePreference theme_preference(std::string_view theme_variant) {
    if (theme_variant == "Dark") return toolkit::ThemePreference::Dark;
    if (theme_variant == "Light") return toolkit::ThemePreference::Light;
    return toolkit::ThemePreference::System;
}

std::array<float, 4> clear_colour(const toolkit::Style& style) {
    const Rgba c = current_palette(style).background;
    // Pearl's red of 169 becomes about 0.663.
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f};
}

}  // namespace vellumary::widgets
