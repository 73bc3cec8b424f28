#include "src/display/widgets/painters.h"

#include <algorithm>
#include <cmath>

#include "src/display/widgets/colour.h"

namespace vellumary::widgets {
namespace {

using toolkit::Mesh;
using toolkit::RectShape;
using toolkit::Stroke;
using toolkit::StrokeKind;
using toolkit::Vec2;

// Checked to one part in a million, so a deadline set this frame is never taken as a stale one.
constexpr double press_deadline_tolerance = 0.000001;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

Rounding shrink_rounding(Rounding r, int by) {
    auto s = [by](std::uint8_t v) { return static_cast<std::uint8_t>(std::max(0, v - by)); };
    return {s(r.nw), s(r.ne), s(r.sw), s(r.se)};
}

Rounding fitted_rounding(Rounding r, Rect rect) {
    const float half = std::min(rect.width(), rect.height()) / 2;
    auto f = [half](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(std::clamp<float>(v, 0.0f, std::max(half, 0.0f)))); };
    return {f(r.nw), f(r.ne), f(r.sw), f(r.se)};
}

// A tessellated 1 px white ring inside the rectangle's edge.
Mesh inner_ring(toolkit::Context& context, Rect rect, Rounding rounding) {
    return toolkit::tessellate(context, RectShape{rect, rounding, {}, Stroke{1.0f, Rgba::white()}, StrokeKind::Inside, 0});
}

template <class Colour>
Shape recoloured(Mesh mesh, Colour colour_at) {
    for (auto& v : mesh.vertices) v.colour = coverage(colour_at(v.pos), v.colour.a);
    return mesh;
}

}  // namespace

HoverState hover_progress(toolkit::Context& context, const Response& response) {
    const toolkit::Id hover_id = response.id.with("hover");
    const toolkit::Id press_id = response.id.with("press");
    HoverState state;
    state.hovered = response.hovered;
    state.hover = context.animate_bool(hover_id, response.hovered, HOVER_ANIMATION_SECONDS);

    const double now = context.time();
    auto& memory = context.memory();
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
        context.request_repaint_after(until);
        return state;
    }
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
    painter.add(RectShape{rect, Rounding::same(radius), {}, Stroke{2.0f, p.surface}, StrokeKind::Outside, 0});
    return painter.add(RectShape{rect.expand(2), Rounding::same(focus_ring_outer_radius(radius)), {}, Stroke{2.0f, p.focus}, StrokeKind::Outside, 0});
}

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

Shape paint_vertical_gradient(Painter& painter, Rect rect, Rounding rounding, Rgba top, Rgba bottom) {
    Mesh mesh = toolkit::tessellate(painter.context(), RectShape{rect, rounding, Rgba::white(), {}, StrokeKind::Middle, 0});
    const float height = std::max(rect.height(), 1.0f);
    return recoloured(std::move(mesh), [&](Vec2 p) { return mix(top, bottom, clamp01((p.y - rect.min.y) / height)); });
}

Shape paint_top_highlight(Painter& painter, const Palette& palette, Rect rect, Rounding rounding, float strength) {
    const float fade = 0.8f * rounding.nw + 1.0f;
    return recoloured(inner_ring(painter.context(), rect, rounding), [&](Vec2 p) {
        const float a = clamp01(1 - (p.y - rect.min.y) / fade);
        const float b = clamp01(1 - (rect.max.y - p.y) / fade);
        return a >= b ? scale(palette.top_highlight, a * strength) : scale(palette.bottom_shade, b * strength);
    });
}

std::vector<Shape> inner_shading(Painter& painter, const Palette& palette, Rect rect, Rounding rounding,
                                 const InsetTable& table, float strength) {
    const std::size_t rings = std::max(table.top_left.size(), table.bottom_right.size());
    std::vector<Shape> out;
    out.reserve(rings);
    const float reach = rounding.nw + 3.0f;
    for (std::size_t j = 0; j < rings; ++j) {
        const int depth = static_cast<int>(std::min<std::size_t>(j, 255));
        const float t = j < table.top_left.size() ? table.top_left[j] : 0.0f;
        const float b = j < table.bottom_right.size() ? table.bottom_right[j] : 0.0f;
        Mesh ring = inner_ring(painter.context(), rect.shrink(static_cast<float>(j)), shrink_rounding(rounding, depth));
        out.push_back(recoloured(std::move(ring), [&](Vec2 p) {
            const float far_edges = std::min(rect.max.x - p.x, rect.max.y - p.y);
            const float near_edges = std::min(p.y - rect.min.y, p.x - rect.min.x);
            const float m = clamp01((far_edges - near_edges) / reach + 0.5f);
            return m >= 0.5f ? scale(palette.inner_shade, (2 * m - 1) * t * strength)
                             : scale(palette.inner_glow, (1 - 2 * m) * b * strength);
        }));
    }
    return out;
}

Rect paint_surface(Painter& painter, const Palette& palette, Rect rect, Rounding rounding, Rgba top, Rgba bottom,
                   std::optional<Rgba> shadow, float elevation, float press) {
    const Rect sunk = rect.translate({0, press});
    const float lift = 1 - press;
    if (lift > 0) {
        for (const Shape& s : paint_shadow(palette, rect, rounding, elevation, shadow, lift)) painter.add(s);
    }
    painter.add(paint_vertical_gradient(painter, sunk, rounding, mix(top, bottom, press), mix(bottom, top, press)));
    if (lift > 0) painter.add(paint_top_highlight(painter, palette, sunk, rounding, lift));
    if (press > 0) painter.extend(inner_shading(painter, palette, sunk, rounding, INSET_SHALLOW, press));
    return sunk;
}

Rect paint_active_surface(Painter& painter, const Palette& palette, Rect rect, Rounding rounding, float hover, float press) {
    const float h = clamp01(hover) * 0.5f;
    const Rgba top = lighten(palette.selected, palette.active_lighten);
    const Rgba pressed = darken(palette.selected, palette.active_darken);
    const Rect painted = paint_surface(painter, palette, rect, rounding, top, mix(pressed, top, h), palette.accent_shadow, hover, press);
    if (palette.active_outline.a != 0) {
        painter.add(RectShape{painted, rounding, {}, Stroke{1.0f, palette.active_outline}, StrokeKind::Inside, 0});
    }
    return painted;
}

ShapeIdx paint_card(Painter& painter, const Palette& palette, Rect rect, Rounding rounding, const InsetTable& table) {
    const Rgba top = darken(palette.inset, palette.inset_darken);
    const Rgba bottom = lighten(palette.inset, palette.inset_lighten);
    painter.add(paint_vertical_gradient(painter, rect, rounding, top, bottom));
    painter.extend(inner_shading(painter, palette, rect, rounding, table, 1.0f));
    return painter.add(RectShape{rect, rounding, {}, Stroke{1.0f, palette.outline}, StrokeKind::Inside, 0});
}

ShapeIdx paint_field_frame(toolkit::Ui& ui, Rect rect, bool focused) {
    constexpr std::uint8_t radius = 10;
    const Palette& p = current_palette(ui.ctx());
    Painter painter = ui.painter();
    ShapeIdx last = paint_card(painter, p, rect, Rounding::same(radius), INSET_DEEP);
    if (focused) {
        painter.add(RectShape{rect, Rounding::same(radius), {}, Stroke{2.0f, p.surface}, StrokeKind::Outside, 0});
        last = painter.add(RectShape{rect.expand(2), Rounding::same(focus_ring_outer_radius(radius)), {}, Stroke{2.0f, p.focus}, StrokeKind::Outside, 0});
    }
    return last;
}

toolkit::Mesh tessellate(toolkit::Context& context, const Shape& shape) { return toolkit::tessellate(context, shape); }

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

}  // namespace vellumary::widgets

namespace vellumary::widgets {

namespace {

std::uint8_t rounded_channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f)); }

}  // namespace

CardColours raised_colours(const Palette& palette) {
    const Rgba c = palette.surface;
    const float l = palette.raised_lighten;
    const float d = palette.raised_darken;
    const auto up = [l](std::uint8_t v) { return rounded_channel(static_cast<float>(v) * (1 - l) + 255 * l); };
    const auto down = [d](std::uint8_t v) { return rounded_channel(static_cast<float>(v) * (1 - d)); };
    return {{up(c.r), up(c.g), up(c.b), 255}, {down(c.r), down(c.g), down(c.b), 255}};
}

Rect shadow_clip(Rect clip, Rect card) {
    Rect out = clip;
    if (card.min.x >= clip.min.x) out.min.x -= SHADOW_SPILL;
    if (card.min.y >= clip.min.y) out.min.y -= SHADOW_SPILL;
    if (card.max.x <= clip.max.x) out.max.x += SHADOW_SPILL;
    if (card.max.y <= clip.max.y) out.max.y += SHADOW_SPILL;
    return out;
}

Painter spill_painter(toolkit::Ui& ui, Rect card) {
    toolkit::Ui wide(ui.ctx(), ui.id().with("card-spill"), card, shadow_clip(ui.clip_rect(), card), toolkit::Direction::TopDown,
                     ui.is_enabled());
    return wide.painter();
}

std::array<Shape, 5> raised_card_shapes(Painter& painter, const Palette& palette, Rect card, float elevation) {
    const Rounding rounding = Rounding::same(RAISED_CARD_RADIUS);
    const auto shadow = paint_shadow(palette, card, rounding, elevation, palette.shadow, 1);
    const CardColours colours = raised_colours(palette);
    return {shadow[0], shadow[1], shadow[2], paint_vertical_gradient(painter, card, rounding, colours.top, colours.bottom),
            paint_top_highlight(painter, palette, card, rounding, 1)};
}

void paint_raised_card(toolkit::Ui& ui, Rect card, float elevation) {
    Painter painter = spill_painter(ui, card);
    for (const Shape& shape : raised_card_shapes(painter, current_palette(ui.ctx()), card, elevation)) painter.add(shape);
}

}  // namespace vellumary::widgets
