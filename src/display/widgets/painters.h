// The painted surfaces of the window's controls (raised surfaces with a three-layer shadow, edge
// light and gradient; recessed cards with inner shading; the focus ring) and the hover and press
// animation every interactive widget uses.
#pragma once
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "src/display/toolkit/shapes.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/palette.h"

namespace vellumary::widgets {

using toolkit::Painter;
using toolkit::Rect;
using toolkit::Response;
using toolkit::Rounding;
using toolkit::Shape;
using toolkit::ShapeIdx;

struct HoverState {
    float hover = 0;  // animated hover amount, 0 to 1
    float press = 0;  // press flash, 0 to 1
    bool hovered = false;
};

// Strengths of the inner-shading rings, entry j lying j px inside the edge.
struct InsetTable {
    std::span<const float> top_left;
    std::span<const float> bottom_right;
};
namespace detail {
inline constexpr std::array<float, 7> inset_deep_top_left{1.0f, 0.75f, 0.52f, 0.34f, 0.2f, 0.1f, 0.04f};
inline constexpr std::array<float, 3> inset_deep_bottom_right{0.9f, 0.45f, 0.15f};
inline constexpr std::array<float, 4> inset_shallow_top_left{0.9f, 0.55f, 0.3f, 0.12f};
inline constexpr std::array<float, 2> inset_shallow_bottom_right{0.8f, 0.3f};
}  // namespace detail
inline constexpr InsetTable INSET_DEEP{detail::inset_deep_top_left, detail::inset_deep_bottom_right};
inline constexpr InsetTable INSET_SHALLOW{detail::inset_shallow_top_left, detail::inset_shallow_bottom_right};

// Hover fades in and out over this time.
inline constexpr float HOVER_ANIMATION_SECONDS = 0.12f;
// A press shows fully for this long after the last pressed frame, then fades like hover.
inline constexpr double PRESS_HOLD_SECONDS = 0.14;
inline constexpr double PRESS_FADE_SECONDS = 0.12;

// The focus ring's outer radius: two more than the widget's, at most 255.
[[nodiscard]] constexpr std::uint8_t focus_ring_outer_radius(std::uint8_t radius) {
    return static_cast<std::uint8_t>(radius >= 254 ? 255 : radius + 2);
}

[[nodiscard]] HoverState hover_progress(toolkit::Context& context, const Response& response);
std::optional<ShapeIdx> focus_ring(toolkit::Ui& ui, const Response& response, Rect rect, std::uint8_t radius);

Rect paint_surface(Painter& painter, const Palette& palette, Rect rect, Rounding rounding, Rgba top, Rgba bottom,
                   std::optional<Rgba> shadow, float elevation, float press);
Rect paint_active_surface(Painter& painter, const Palette& palette, Rect rect, Rounding rounding, float hover, float press);
ShapeIdx paint_card(Painter& painter, const Palette& palette, Rect rect, Rounding rounding, const InsetTable& table);
ShapeIdx paint_field_frame(toolkit::Ui& ui, Rect rect, bool focused);
// What paint_field_frame paints, as shapes a widget may keep between frames.
[[nodiscard]] std::vector<Shape> field_frame_shapes(const Palette& palette, Rect rect, bool focused);

[[nodiscard]] std::array<Shape, 3> paint_shadow(const Palette& palette, Rect rect, Rounding rounding, float elevation,
                                                std::optional<Rgba> colour, float opacity);
[[nodiscard]] Shape paint_vertical_gradient(Rect rect, Rounding rounding, Rgba top, Rgba bottom);
[[nodiscard]] Shape paint_top_highlight(const Palette& palette, Rect rect, Rounding rounding, float strength);
[[nodiscard]] std::vector<Shape> inner_shading(const Palette& palette, Rect rect, Rounding rounding, const InsetTable& table,
                                               float strength);
[[nodiscard]] toolkit::Mesh tessellate(toolkit::Context& context, const Shape& shape);

// The raised card: radius 20, a drop shadow, a vertical gradient between the card colour
// lightened and darkened by the palette's factors, and a top highlight of strength 1.
inline constexpr std::uint8_t RAISED_CARD_RADIUS = 20;
// How far past the card its shadow may spill on each side that lies inside the clip.
inline constexpr float SHADOW_SPILL = 24;

// The gradient's ends, each channel rounded.
struct CardColours {
    Rgba top;
    Rgba bottom;
    friend bool operator==(const CardColours&, const CardColours&) = default;
};
[[nodiscard]] CardColours raised_colours(const Palette& palette);
// The clip widened by SHADOW_SPILL on each side that the card lies inside.
[[nodiscard]] Rect shadow_clip(Rect clip, Rect card);
// A painter over the area's list whose clip lets the card's shadow spill past the card.
[[nodiscard]] Painter spill_painter(toolkit::Ui& ui, Rect card);
// The card's layers bottom first: the shadow's three at this elevation, the gradient, the highlight.
[[nodiscard]] std::array<Shape, 5> raised_card_shapes(const Palette& palette, Rect card, float elevation);
// Paints the card's layers now, the shadow free to spill past the card.
void paint_raised_card(toolkit::Ui& ui, Rect card, float elevation);
[[nodiscard]] Shape arc_path(float centre_x, float centre_y, float radius, float start, float end, toolkit::Stroke stroke);

}  // namespace vellumary::widgets
