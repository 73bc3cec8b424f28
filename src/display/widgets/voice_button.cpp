/*
 * Draws a square button whose glyph is built from shapes around the centre of its painted surface.
 * The button is sensed and reported first, then the surface is painted, and the rectangle this
 * returns places both the glyph and the level bar, so they stay together. Starting and stopping is
 * left to the caller, who reads the response and passes active and level in again.
 */
#include "src/display/widgets/voice_button.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "src/display/toolkit/areas.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/colour.h"
#include "src/display/widgets/painters.h"

namespace vellumary::widgets {
namespace {

using toolkit::Vec2;

constexpr float s = 0.72f;  // the glyphs' unit
constexpr float glyph_stroke = 2.5f * s;
constexpr std::uint8_t radius = 10;
constexpr Rgba faint_on_accent{77, 77, 77, 77};

// Turns an offset in glyph units into pixels: (-7, -3) lies 5.04 px left of c and 2.16 px above
// it.
Vec2 at(Vec2 c, float x, float y) { return {c.x + x * s, c.y + y * s}; }

std::vector<Shape> speaker(Vec2 c, Rgba colour) {
    std::vector<Shape> shapes;
    toolkit::PathShape body;
    body.closed = true;
    body.fill = colour;
    body.points = {at(c, -7, -3), at(c, -3, -3), at(c, 0.2f, -6.4f), at(c, 0.2f, 6.4f), at(c, -3, 3), at(c, -7, 3)};
    shapes.emplace_back(std::move(body));
    const Vec2 wave_centre = at(c, 0.8f, 0);
    // The radii are scaled here because they don't pass through at, which scales only points; they
    // come to about 2.6 and 4.8 px.
    for (const float r : {3.6f * s, 6.6f * s}) {
        shapes.push_back(arc_path(wave_centre.x, wave_centre.y, r, -0.9f, 0.9f, {glyph_stroke, colour}));
    }
    return shapes;
}

std::vector<Shape> microphone(Vec2 c, Rgba colour) {
    std::vector<Shape> shapes;
    shapes.emplace_back(toolkit::RectShape{{at(c, -2.4f, -6.3f), at(c, 2.4f, 0.3f)}, Rounding::same(2), colour, {}, {}, 0});
    // The half circle under the capsule has its centre at y -1 and radius 5, so its lowest point
    // is at y 4, where the stem starts. Move one and the other must follow.
    const Vec2 holder = at(c, 0, -1);
    shapes.push_back(arc_path(holder.x, holder.y, 5 * s, 0, std::numbers::pi_v<float>, {glyph_stroke, colour}));
    shapes.emplace_back(toolkit::LineShape{at(c, 0, 4), at(c, 0, 6.2f), {glyph_stroke, colour}});
    shapes.emplace_back(toolkit::LineShape{at(c, -2.8f, 6.2f), at(c, 2.8f, 6.2f), {glyph_stroke, colour}});
    return shapes;
}

}  // namespace

LevelBar voice_level_bar(toolkit::Rect surface, float level) {
    // NaN is caught first because std::clamp would pass it through.
    const float l = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    const toolkit::Rect track{{surface.min.x + 4, surface.max.y - 3.4f}, {surface.max.x - 4, surface.max.y - 1.6f}};
    toolkit::Rect fill = track;
    // On a surface from 0 to 24 the track runs from 4 to 20, and level 0.5 fills it to 4 + 16 *
    // 0.5 = 12.
    fill.max.x = surface.min.x + 4 + (surface.width() - 8) * l;
    return {track, fill};
}

toolkit::Response voice_icon_button(toolkit::Ui& ui, std::string_view text, VoiceKind kind, bool active, float level) {
    auto& ctx = ui.ctx();
    const Palette& palette = current_palette(ctx);
    auto response = ui.allocate_exact_size({VOICE_BUTTON_SIDE, VOICE_BUTTON_SIDE}, toolkit::Sense::click_and_focus());
    ctx.access().report(response, toolkit::AccessRole::Button, text);
    const HoverState state = hover_progress(ctx, response);
    auto painter = ui.painter();
    Rect surface;
    Rgba glyph;
    if (active) {
        surface = paint_active_surface(painter, palette, response.rect, Rounding::same(radius), state.hover, state.press);
        glyph = palette.on_accent;
    } else {
        const auto colours = secondary_surface(palette, state.hover);
        surface = paint_surface(painter, palette, response.rect, Rounding::same(radius), colours.top, colours.bottom,
                                std::nullopt, state.hover, state.press);
        glyph = state.hovered ? palette.text : palette.text_secondary;
    }
    const Vec2 c = surface.center();
    painter.extend(kind == VoiceKind::Speaker ? speaker(c, glyph) : microphone(c, glyph));
    // The level matters only here: a speaker or an inactive microphone ignores it. At level 0 the
    // track is drawn alone.
    if (active && kind == VoiceKind::Microphone) {
        const LevelBar bar = voice_level_bar(surface, level);
        painter.add(toolkit::RectShape{bar.track, Rounding::same(1), faint_on_accent, {}, {}, 0});
        if (bar.level.width() > 0) painter.add(toolkit::RectShape{bar.level, Rounding::same(1), palette.on_accent, {}, {}, 0});
    }
    toolkit::on_hover_text(ui, response, text);
    focus_ring(ui, response, response.rect, radius);
    if (state.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    return response;
}

}  // namespace vellumary::widgets
