// The text button in its three looks, the square show-or-hide icon button, the width of a
// segmented control's segments and the heading over a group of settings.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "src/display/toolkit/ui.h"
#include "src/display/widgets/palette.h"

namespace vellumary::widgets {

enum class ButtonStyle : std::uint8_t { Primary = 0, Secondary = 1, Quiet = 2 };

inline constexpr float BUTTON_HEIGHT = 34;
inline constexpr std::uint8_t BUTTON_RADIUS = 10;
inline constexpr float ICON_BUTTON_SIDE = 34;
inline constexpr std::uint8_t ICON_BUTTON_RADIUS = 7;

struct SurfaceColours {
    Rgba top;
    Rgba bottom;
};

// ceil(max(label width + 2 × padding, minimum)); a NaN part counts as 0.
[[nodiscard]] float button_width(float label_width, float padding, float min_width);
// The neutral raised surface at hover h, shared by secondary buttons, boxes and steppers.
[[nodiscard]] SurfaceColours secondary_surface(const Palette& palette, float hover);
[[nodiscard]] Rgba primary_bottom(const Palette& palette, float hover);
[[nodiscard]] Rgba quiet_label(const Palette& palette, float hover);

toolkit::Response button(toolkit::Ui& ui, std::string_view label, std::string_view accessible_label, ButtonStyle style,
                         float min_width, float padding);
toolkit::Response icon_button(toolkit::Ui& ui, bool revealed, std::string_view accessible_label);
[[nodiscard]] float segment_width(toolkit::Fonts& fonts, std::span<const std::string_view> texts);
toolkit::Response section_heading(toolkit::Ui& ui, std::string_view text);

}  // namespace vellumary::widgets
