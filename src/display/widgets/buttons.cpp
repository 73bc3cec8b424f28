/*
 * Paints the text button and the eye icon button, and works out the widths and colours they use.
 * Both widgets go through the same steps: claim a rectangle, report it for accessibility, read the
 * hover state, paint a surface, centre the content on the rectangle that paint_surface gives back,
 * then add the focus ring. The hover and press amounts feed the surface colours, which come from
 * the current palette. The click itself is left to the caller, who reads it from the returned
 * response.
 */
#include "src/display/widgets/buttons.h"

#include <array>
#include <cmath>
#include <numbers>

#include "src/display/bidi.h"
#include "src/display/widgets/colour.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::widgets {
namespace {

using toolkit::Vec2;

// Stops a NaN measure from spreading: std::max gives back its first argument when that is NaN, and
// std::ceil would pass it on as the width.
float or_zero(float v) { return std::isnan(v) ? 0.0f : v; }

// The eye: an outlined ellipse and a pupil, crossed out while the text is shown in plain.
void paint_eye(Painter& painter, Vec2 c, Rgba colour, bool revealed) {
    constexpr int segments = 32;
    constexpr float rx = 8.5f;
    constexpr float ry = 5.5f;
    constexpr float stroke = 1.8f;
    std::array<Vec2, segments> outline;
    for (int i = 0; i < segments; ++i) {
        // Dividing by the number of segments puts the points 11.25 degrees apart, the last at
        // 348.75, so the starting point is not stored twice.
        const float a = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / segments;
        outline[static_cast<std::size_t>(i)] = {c.x + rx * std::cos(a), c.y + ry * std::sin(a)};
    }
    painter.add(toolkit::PathView{outline, true, {}, {stroke, colour}});
    painter.add(toolkit::CircleShape{c, 2.6f, colour, {}});
    // y grows downwards, so this stroke rises from the lower left to the upper right and sticks
    // out 1.5 px past the ellipse's 5.5 px half-height at both ends.
    if (revealed) painter.add(toolkit::LineShape{{c.x - 8, c.y + 7}, {c.x + 8, c.y - 7}, {stroke, colour}});
}

}  // namespace

float button_width(float label_width, float padding, float min_width) {
    // A label 61.3 wide with padding 14 needs 89.3; against a minimum of 80 the result is 90.
    // Rounding comes last, so a fractional minimum becomes whole too.
    return std::ceil(std::max(or_zero(label_width) + 2 * or_zero(padding), or_zero(min_width)));
}

SurfaceColours secondary_surface(const Palette& palette, float hover) {
    // Hover is mixed in first and the light and dark ends are made from the result, so the
    // gradient keeps its slope while the whole surface changes colour.
    const Rgba f = mix(palette.control, palette.control_hover, hover);
    return {lighten(f, palette.raised_lighten), darken(f, palette.raised_darken)};
}

// Callers pair this with the plain accent as the top colour, so hovering moves just the lower end
// of the gradient.
Rgba primary_bottom(const Palette& palette, float hover) { return mix(palette.accent_rest, palette.accent_hover, hover); }

Rgba quiet_label(const Palette& palette, float hover) { return mix(palette.text_muted, palette.text, hover); }

toolkit::Response button(toolkit::Ui& ui, std::string_view label, std::string_view accessible_label, ButtonStyle style,
                         float min_width, float padding) {
    auto& ctx = ui.ctx();
    const Palette& palette = current_palette(ctx);
    const bool enabled = ui.is_enabled();
    // The text has to be measured before the button can be placed, but its colour depends on the
    // hover state, known after placing. It is laid out in a placeholder colour and gets the real
    // one when painted.
    auto galley = layout_line(ctx.fonts(), label, strong(14), toolkit::placeholder_colour);
    const float width = button_width(galley->size().x, padding, min_width);
    auto response = ui.allocate_exact_size({width, BUTTON_HEIGHT}, toolkit::Sense::click_and_focus());
    ctx.access().report(response, toolkit::AccessRole::Button, accessible_label);

    // A disabled button skips hover_progress and keeps the default state, so its surface does not
    // react to the pointer.
    const HoverState state = enabled ? hover_progress(ctx, response) : HoverState{};
    const float h = state.hover;
    const float p = state.press;
    auto painter = ui.painter();
    const Rounding rounding = Rounding::same(BUTTON_RADIUS);
    // A quiet button at rest paints no surface, so the label needs this rectangle as its centre.
    Rect surface = response.rect;
    Rgba text_colour;
    switch (style) {
        case ButtonStyle::Primary:
            surface = paint_surface(painter, palette, response.rect, rounding, palette.accent, primary_bottom(palette, h),
                                    palette.accent_shadow, h, p);
            text_colour = palette.on_accent;
            break;
        case ButtonStyle::Secondary: {
            const auto colours = secondary_surface(palette, h);
            surface = paint_surface(painter, palette, response.rect, rounding, colours.top, colours.bottom, std::nullopt, h, p);
            text_colour = enabled ? palette.text : palette.text_muted;
            break;
        }
        case ButtonStyle::Quiet:
            if (h > 0 || p > 0) {
                const auto colours = secondary_surface(palette, h);
                surface = paint_surface(painter, palette, response.rect, rounding, colours.top, colours.bottom, std::nullopt,
                                        h, p);
            }
            text_colour = quiet_label(palette, h);
            break;
    }
    if (!galley->empty()) {
        const Vec2 size = galley->size();
        const Vec2 c = surface.center();
        painter.galley({c.x - 0.5f * size.x, c.y - 0.5f * size.y}, galley, text_colour);
    }
    // The ring follows the allocated rectangle rather than the painted one, so it stays put if a
    // press or hover moves the surface.
    focus_ring(ui, response, response.rect, BUTTON_RADIUS);
    if (response.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    return response;
}

// `revealed` just decides whether the eye is crossed out. It comes in by value, so the caller has
// to flip its own flag when the response says clicked.
toolkit::Response icon_button(toolkit::Ui& ui, bool revealed, std::string_view accessible_label) {
    auto& ctx = ui.ctx();
    const Palette& palette = current_palette(ctx);
    auto response = ui.allocate_exact_size({ICON_BUTTON_SIDE, ICON_BUTTON_SIDE}, toolkit::Sense::click_and_focus());
    ctx.access().report(response, toolkit::AccessRole::Button, accessible_label);
    const HoverState state = hover_progress(ctx, response);
    auto painter = ui.painter();
    const auto colours = secondary_surface(palette, state.hover);
    const Rect surface = paint_surface(painter, palette, response.rect, Rounding::same(ICON_BUTTON_RADIUS), colours.top,
                                       colours.bottom, std::nullopt, state.hover, state.press);
    paint_eye(painter, surface.center(), state.hovered ? palette.text : palette.text_secondary, revealed);
    focus_ring(ui, response, response.rect, ICON_BUTTON_RADIUS);
    if (state.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    return response;
}

float segment_width(toolkit::Fonts& fonts, std::span<const std::string_view> texts) {
    float widest = 0;
    for (const auto text : texts) widest = std::max(widest, text_width(fonts, strong(14), text));
    return std::ceil(std::max(32 + widest, 84.0f));
}

toolkit::Response section_heading(toolkit::Ui& ui, std::string_view text) {
    return label(ui, text, strong(15), current_palette(ui.ctx()).text);
}

}  // namespace vellumary::widgets
