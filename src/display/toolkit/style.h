// The visual style the toolkit keeps per theme, and the theme choice.
#pragma once
#include <cstdint>

#include "src/display/toolkit/geometry.h"
#include "src/display/toolkit/shapes.h"

namespace vellumary::toolkit {

enum class Theme : std::uint8_t { Light, Dark };
enum class ThemePreference : std::uint8_t { Dark, Light, System };

struct Style {
    bool dark_mode = false;
    Rgba panel_fill;
    Rgba window_fill;
    Rgba extreme_background;  // text edits and other recessed areas
    Rgba text_colour;         // every text drawn without a colour of its own
    Rgba selection_fill;
    Stroke selection_stroke;
    Stroke noninteractive_stroke;  // frames and separators
    Vec2 window_shadow_offset{10, 20};
    float window_shadow_blur = 15;
    Rgba window_shadow_colour{0, 0, 0, 96};
    Stroke text_cursor{2.0f, {}};
    bool text_cursor_blinks = true;
    float disabled_opacity = 0.5f;
    Vec2 item_spacing{8, 3};
    float animation_time = 1.0f / 12.0f;  // s

    [[nodiscard]] static Style light();
    [[nodiscard]] static Style dark();
};

}  // namespace vellumary::toolkit
