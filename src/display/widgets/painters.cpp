/*
 * Builds the layered look of raised and recessed controls from toolkit shapes, and turns a
 * widget's response into the hover and press amounts that the surface painters take. Gradients,
 * highlights and inner rings pair a plain shape with a Shading record and a function that works
 * out the colour from a pixel's position. The each_ templates hand shapes out bottom first, so
 * painting at once and collecting into a vector share one order. Between frames only the hover
 * animation and the press deadline persist, both held by the context under ids derived from the
 * response's id.
 */
#include "src/display/widgets/painters.h"

#include <algorithm>
#include <cmath>

#include "src/display/widgets/colour.h"

namespace vellumary::widgets {
namespace {

using toolkit::RectShape;
using toolkit::ShadedRectShape;
using toolkit::Shading;
using toolkit::Stroke;
using toolkit::StrokeKind;
using toolkit::Vec2;

// Checked to one part in a million, so a deadline set this frame is never taken as a stale one.
constexpr double press_deadline_tolerance = 0.000001;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The subtraction runs in int and stops at 0 before the cast; a radius of 3 shrunk by 5 gives 0
// instead of wrapping round to 254.
Rounding shrink_rounding(Rounding r, int by) {
    auto s = [by](std::uint8_t v) { return static_cast<std::uint8_t>(std::max(0, v - by)); };
    return {s(r.nw), s(r.ne), s(r.sw), s(r.se)};
}

// Limits each corner to half the shorter side: radius 20 on a 46 × 30 rectangle becomes 15. The
// inner max keeps the clamp's upper bound from falling below its lower one when the rectangle has
// a negative size.
Rounding fitted_rounding(Rounding r, Rect rect) {
    const float half = std::min(rect.width(), rect.height()) / 2;
    auto f = [half](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(std::clamp<float>(v, 0.0f, std::max(half, 0.0f)))); };
    return {f(r.nw), f(r.ne), f(r.sw), f(r.se)};
}

// A 1 px white ring inside the rectangle's edge.
RectShape inner_ring(Rect rect, Rounding rounding) {
    return RectShape{rect, rounding, {}, Stroke{1.0f, Rgba::white()}, StrokeKind::Inside, 0};
}

// From the first colour at the top of the rectangle to the second at its bottom.
Rgba gradient_at(const Shading& s, Vec2 p, std::uint8_t alpha) {
    // A rectangle lower than 1 px counts as 1 px high, which rules out a division by zero.
    const float height = std::max(s.rect.height(), 1.0f);
    return coverage(mix(s.first, s.second, clamp01((p.y - s.rect.min.y) / height)), alpha);
}

// The first colour fading down from the top edge, the second fading up from the bottom one, over
// figures[0] px, both at the strength figures[1].
Rgba highlight_at(const Shading& s, Vec2 p, std::uint8_t alpha) {
    const float fade = s.figures[0];
    const float strength = s.figures[1];
    const float a = clamp01(1 - (p.y - s.rect.min.y) / fade);
    const float b = clamp01(1 - (s.rect.max.y - p.y) / fade);
    // The two edges are not blended: the stronger one colours the pixel, the top one on a tie.
    // With a fade of 17 px, a pixel 4.25 px below the top has a = 0.75.
    return coverage(a >= b ? scale(s.first, a * strength) : scale(s.second, b * strength), alpha);
}

// The first colour towards the top left, the second towards the bottom right, meeting over
// figures[0] px, at the strengths figures[1] and figures[2] scaled by figures[3].
Rgba shade_at(const Shading& s, Vec2 p, std::uint8_t alpha) {
    const Rect& rect = s.rect;
    const float far_edges = std::min(rect.max.x - p.x, rect.max.y - p.y);
    const float near_edges = std::min(p.y - rect.min.y, p.x - rect.min.x);
    // On the diagonal where both distances are equal m is 0.5 and both strengths are 0, so the
    // colours change over without a seam. Full strength is reached once the distances differ by
    // half of figures[0], for example 6.5 px when it is 13.
    const float m = clamp01((far_edges - near_edges) / s.figures[0] + 0.5f);
    const float strength = s.figures[3];
    return coverage(m >= 0.5f ? scale(s.first, (2 * m - 1) * s.figures[1] * strength)
                              : scale(s.second, (1 - 2 * m) * s.figures[2] * strength),
                    alpha);
}

}  // namespace

// Call it each frame the widget is shown: the press flash advances only here, by comparing the
// stored deadline with the context's time, and it asks for the repaints it needs.
HoverState hover_progress(toolkit::Context& context, const Response& response) {
    const toolkit::Id hover_id = response.id.with("hover");
    const toolkit::Id press_id = response.id.with("press");
    HoverState state;
    state.hovered = response.hovered;
    state.hover = context.animate_bool(hover_id, response.hovered, HOVER_ANIMATION_SECONDS);

    const double now = context.time();
    auto& memory = context.memory();
    // Every pressed frame pushes the deadline out again, so the hold counts from the last one. The
    // click flags also start a flash when the pointer button is not down.
    if (response.is_pointer_button_down_on || response.clicked || response.fake_primary_click) {
        memory.insert(press_id, now + PRESS_HOLD_SECONDS);
    }
    const double* deadline = memory.get<double>(press_id);
    if (!deadline) return state;
    const double until = *deadline - now;
    if (until > PRESS_HOLD_SECONDS + press_deadline_tolerance) {
        memory.remove(press_id);  // from a clock that went back
        return state;
    }
    if (until >= 0) {
        state.press = 1;
        // Nothing changes during the hold, so one repaint at its end is enough; the fade below
        // needs a new frame each time.
        context.request_repaint_after(until);
        return state;
    }
    // Time past the deadline drives the fade: 0.06 s after it, press is 1 - 0.06 / 0.12 = 0.5. At
    // 0 the entry is dropped and the repaints stop.
    state.press = clamp01(static_cast<float>(1.0 - (now - *deadline) / PRESS_FADE_SECONDS));
    if (state.press <= 0) {
        memory.remove(press_id);
    } else {
        context.request_repaint();
    }
    return state;
}

std::optional<ShapeIdx> focus_ring(toolkit::Ui& ui, const Response& response, Rect rect, std::uint8_t radius) {
    if (response.gained_focus) ui.ctx().scroll_to_rect(rect);
    if (!response.has_focus) return std::nullopt;
    const Palette& p = current_palette(ui.ctx());
    Painter painter = ui.painter();
    // The surface-coloured ring fills the first 2 px outside the widget and the focus-coloured one
    // the next 2 px, so a gap separates the ring from the widget. The index returned is that of
    // the outer ring.
    painter.add(RectShape{rect, Rounding::same(radius), {}, Stroke{2.0f, p.surface}, StrokeKind::Outside, 0});
    return painter.add(RectShape{rect.expand(2), Rounding::same(focus_ring_outer_radius(radius)), {}, Stroke{2.0f, p.focus}, StrokeKind::Outside, 0});
}

// Returns the rim light, the main shadow and the contact shadow, to be painted in that order.
// Elevation changes only the main one: from 0 to 1 its offset grows from (2.4, 3) to (3.3, 4.2)
// and its blur from 6 to 9. `colour` replaces only the main shadow's colour, while opacity scales
// all three.
std::array<Shape, 3> paint_shadow(const Palette& palette, Rect rect, Rounding rounding, float elevation,
                                  std::optional<Rgba> colour, float opacity) {
    const float e = clamp01(elevation);
    auto layer = [&](Rect r, Rgba fill, float blur) -> Shape {
        return RectShape{r, fitted_rounding(rounding, r), scale(fill, opacity), {}, StrokeKind::Middle, blur};
    };
    const float main_blur = std::clamp(std::round((5 * e + 10) * 0.6f), 0.0f, 255.0f);
    return {layer(rect.translate({-1.8f, -1.8f}), palette.shadow_rim, 4),
            layer(rect.translate({(1.5f * e + 4) * 0.6f, (2 * e + 5) * 0.6f}), colour.value_or(palette.shadow), main_blur),
            layer(rect.translate({1, 1}), palette.contact_shadow, 3)};
}

// The fill is plain white because gradient_at takes its colours from the Shading and only an alpha
// from its caller.
Shape paint_vertical_gradient(Rect rect, Rounding rounding, Rgba top, Rgba bottom) {
    return ShadedRectShape{RectShape{rect, rounding, Rgba::white(), {}, StrokeKind::Middle, 0}, gradient_at,
                           Shading{rect, top, bottom, {}}};
}

Shape paint_top_highlight(const Palette& palette, Rect rect, Rounding rounding, float strength) {
    // A radius of 20 gives a fade of 17 px; the added 1 keeps highlight_at from dividing by zero
    // on square corners.
    const float fade = 0.8f * rounding.nw + 1.0f;
    return ShadedRectShape{inner_ring(rect, rounding), highlight_at,
                           Shading{rect, palette.top_highlight, palette.bottom_shade, {fade, strength, 0, 0}}};
}

namespace {

// Hands each inner shading ring to `take`, the outermost first.
template <class Take>
void each_shading_ring(const Palette& palette, Rect rect, Rounding rounding, const InsetTable& table, float strength,
                       Take take) {
    const std::size_t rings = std::max(table.top_left.size(), table.bottom_right.size());
    const float reach = rounding.nw + 3.0f;
    for (std::size_t j = 0; j < rings; ++j) {
        const int depth = static_cast<int>(std::min<std::size_t>(j, 255));
        const float t = j < table.top_left.size() ? table.top_left[j] : 0.0f;
        // The shorter table counts as 0 past its end: in INSET_DEEP, ring 3 has 0.34 at the top
        // left and nothing at the bottom right.
        const float b = j < table.bottom_right.size() ? table.bottom_right[j] : 0.0f;
        // Only the ring's outline shrinks. The Shading keeps the full rectangle, so every ring
        // changes colour along the same diagonal.
        take(ShadedRectShape{inner_ring(rect.shrink(static_cast<float>(j)), shrink_rounding(rounding, depth)), shade_at,
                             Shading{rect, palette.inner_shade, palette.inner_glow, {reach, t, b, strength}}});
    }
}

}  // namespace

std::vector<Shape> inner_shading(const Palette& palette, Rect rect, Rounding rounding, const InsetTable& table,
                                 float strength) {
    std::vector<Shape> out;
    out.reserve(std::max(table.top_left.size(), table.bottom_right.size()));
    each_shading_ring(palette, rect, rounding, table, strength, [&out](const Shape& ring) { out.push_back(ring); });
    return out;
}

// Press moves the surface down by up to 1 px and swaps its gradient ends; at 0.5 both ends are the
// same middle colour. Shadow and highlight fade out as the inner rings fade in. The shadow stays
// at the unmoved rectangle, and the sunk one is returned so that later shapes can follow the
// surface.
Rect paint_surface(Painter& painter, const Palette& palette, Rect rect, Rounding rounding, Rgba top, Rgba bottom,
                   std::optional<Rgba> shadow, float elevation, float press) {
    const Rect sunk = rect.translate({0, press});
    const float lift = 1 - press;
    if (lift > 0) {
        for (const Shape& s : paint_shadow(palette, rect, rounding, elevation, shadow, lift)) painter.add(s);
    }
    painter.add(paint_vertical_gradient(sunk, rounding, mix(top, bottom, press), mix(bottom, top, press)));
    if (lift > 0) painter.add(paint_top_highlight(palette, sunk, rounding, lift));
    if (press > 0) {
        each_shading_ring(palette, sunk, rounding, INSET_SHALLOW, press, [&painter](const Shape& ring) { painter.add(ring); });
    }
    return sunk;
}

Rect paint_active_surface(Painter& painter, const Palette& palette, Rect rect, Rounding rounding, float hover, float press) {
    // Hover lifts the lower colour at most halfway towards the upper one, and also serves as the
    // shadow's elevation.
    const float h = clamp01(hover) * 0.5f;
    const Rgba top = lighten(palette.selected, palette.active_lighten);
    const Rgba pressed = darken(palette.selected, palette.active_darken);
    const Rect painted = paint_surface(painter, palette, rect, rounding, top, mix(pressed, top, h), palette.accent_shadow, hover, press);
    if (palette.active_outline.a != 0) {
        painter.add(RectShape{painted, rounding, {}, Stroke{1.0f, palette.active_outline}, StrokeKind::Inside, 0});
    }
    return painted;
}

namespace {

// A recessed card, handed shape by shape to `take`: a gradient, the inner shading rings and an outline.
template <class Take>
void each_card_shape(const Palette& palette, Rect rect, Rounding rounding, const InsetTable& table, Take take) {
    const Rgba top = darken(palette.inset, palette.inset_darken);
    const Rgba bottom = lighten(palette.inset, palette.inset_lighten);
    take(paint_vertical_gradient(rect, rounding, top, bottom));
    // `take` is copied here, so a callable that gathers results must hold them by reference, as
    // the callers' lambdas do.
    each_shading_ring(palette, rect, rounding, table, 1.0f, take);
    take(RectShape{rect, rounding, {}, Stroke{1.0f, palette.outline}, StrokeKind::Inside, 0});
}

constexpr std::uint8_t field_radius = 10;

// A field's frame: the deep card, and the focus rings around it when it has the focus.
template <class Take>
void each_field_frame_shape(const Palette& palette, Rect rect, bool focused, Take take) {
    each_card_shape(palette, rect, Rounding::same(field_radius), INSET_DEEP, take);
    if (!focused) return;
    take(RectShape{rect, Rounding::same(field_radius), {}, Stroke{2.0f, palette.surface}, StrokeKind::Outside, 0});
    take(RectShape{rect.expand(2), Rounding::same(focus_ring_outer_radius(field_radius)), {}, Stroke{2.0f, palette.focus},
                   StrokeKind::Outside, 0});
}

}  // namespace

// The index returned is the outline's, the last shape added.
ShapeIdx paint_card(Painter& painter, const Palette& palette, Rect rect, Rounding rounding, const InsetTable& table) {
    ShapeIdx last;
    each_card_shape(palette, rect, rounding, table, [&](const Shape& shape) { last = painter.add(shape); });
    return last;
}

std::vector<Shape> field_frame_shapes(const Palette& palette, Rect rect, bool focused) {
    std::vector<Shape> shapes;
    each_field_frame_shape(palette, rect, focused, [&shapes](const Shape& shape) { shapes.push_back(shape); });
    return shapes;
}

// Returns the outer focus ring's index when focused, otherwise the index of the card's outline.
ShapeIdx paint_field_frame(toolkit::Ui& ui, Rect rect, bool focused) {
    Painter painter = ui.painter();
    ShapeIdx last;
    each_field_frame_shape(current_palette(ui.ctx()), rect, focused, [&](const Shape& shape) { last = painter.add(shape); });
    return last;
}

toolkit::Mesh tessellate(toolkit::Context& context, const Shape& shape) { return toolkit::tessellate(context, shape); }

// Approximates the arc by eight straight segments through nine points, both ends included. Angles
// are in radians and, as y grows downwards, increase clockwise on screen.
Shape arc_path(float centre_x, float centre_y, float radius, float start, float end, toolkit::Stroke stroke) {
    toolkit::PathShape path;
    path.points.reserve(9);
    for (int k = 0; k <= 8; ++k) {
        const float theta = start + static_cast<float>(k) * (end - start) / 8.0f;
        path.points.push_back({centre_x + radius * std::cos(theta), centre_y + radius * std::sin(theta)});
    }
    path.stroke = stroke.visible() ? stroke : toolkit::Stroke{};
    return path;
}

namespace {

std::uint8_t rounded_channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f)); }

}  // namespace

// In Pearl the surface's red of 184 becomes 184 × 0.84 + 255 × 0.16 = 195.36, so 195, at the top
// and 184 × 0.96 = 176.64, so 177, at the bottom.
CardColours raised_colours(const Palette& palette) {
    const Rgba c = palette.surface;
    const float l = palette.raised_lighten;
    const float d = palette.raised_darken;
    const auto up = [l](std::uint8_t v) { return rounded_channel(static_cast<float>(v) * (1 - l) + 255 * l); };
    const auto down = [d](std::uint8_t v) { return rounded_channel(static_cast<float>(v) * (1 - d)); };
    return {{up(c.r), up(c.g), up(c.b), 255}, {down(c.r), down(c.g), down(c.b), 255}};
}

// A side where the card reaches past the clip stays put, so a partly scrolled-out card casts no
// shadow beyond that edge. With the clip's top at 100, a card starting at 100 moves it to 76,
// while one starting at 90 leaves it at 100.
Rect shadow_clip(Rect clip, Rect card) {
    Rect out = clip;
    if (card.min.x >= clip.min.x) out.min.x -= SHADOW_SPILL;
    if (card.min.y >= clip.min.y) out.min.y -= SHADOW_SPILL;
    if (card.max.x <= clip.max.x) out.max.x += SHADOW_SPILL;
    if (card.max.y <= clip.max.y) out.max.y += SHADOW_SPILL;
    return out;
}

Painter spill_painter(toolkit::Ui& ui, Rect card) {
    // The temporary Ui serves only to obtain a painter with the wider clip; the caller's own clip
    // is unchanged.
    toolkit::Ui wide(ui.ctx(), ui.id().with("card-spill"), card, shadow_clip(ui.clip_rect(), card), toolkit::Direction::TopDown,
                     ui.is_enabled());
    return wide.painter();
}

std::array<Shape, 5> raised_card_shapes(const Palette& palette, Rect card, float elevation) {
    const Rounding rounding = Rounding::same(RAISED_CARD_RADIUS);
    const auto shadow = paint_shadow(palette, card, rounding, elevation, palette.shadow, 1);
    const CardColours colours = raised_colours(palette);
    return {shadow[0], shadow[1], shadow[2], paint_vertical_gradient(card, rounding, colours.top, colours.bottom),
            paint_top_highlight(palette, card, rounding, 1)};
}

void paint_raised_card(toolkit::Ui& ui, Rect card, float elevation) {
    Painter painter = spill_painter(ui, card);
    for (const Shape& shape : raised_card_shapes(current_palette(ui.ctx()), card, elevation)) painter.add(shape);
}

}  // namespace vellumary::widgets
