/*
 * Draws a row of equal segments in a recessed card and gives the one activated in this frame. For
 * each label, segmented senses input, reports the segment to accessibility and hands the response
 * to paint_segment, which chooses surface and text colour. The selection is not kept here: the
 * caller passes it in and acts on the returned index.
 */
#include "src/display/widgets/segmented.h"

#include "src/display/toolkit/access.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::widgets {

using toolkit::Rect;
using toolkit::Vec2;

// The inset counts once on each side: three segments of 100 give 300 + 6 = 306.
float segmented_width(std::size_t count, float segment) { return static_cast<float>(count) * segment + 2 * SEGMENTED_INSET; }

void paint_segment(toolkit::Ui& ui, const toolkit::Response& response, std::string_view label, bool selected) {
    auto& ctx = ui.ctx();
    const Palette& palette = current_palette(ctx);
    const HoverState state = hover_progress(ctx, response);
    toolkit::Painter painter = ui.painter();
    const toolkit::Rounding rounding = toolkit::Rounding::same(SEGMENT_RADIUS);
    Rect surface = response.rect;
    toolkit::Rgba text = state.hovered ? palette.text : palette.text_secondary;
    if (selected) {
        // The label is centred in the rectangle the painter returns, not in response.rect, so the
        // two stay together if the painter moves the surface.
        surface = paint_active_surface(painter, palette, response.rect, rounding, state.hover, state.press);
        text = toolkit::Rgba::white();
    } else if (state.hover > 0 || state.press > 0) {
        const auto colours = secondary_surface(palette, state.hover);
        surface = paint_surface(painter, palette, response.rect, rounding, colours.top, colours.bottom, std::nullopt,
                                state.hover, state.press);
    }
    auto galley = layout_line(ctx.fonts(), label, strong(14), toolkit::placeholder_colour);
    const Vec2 size = galley->size();
    const Vec2 c = surface.center();
    if (!galley->empty()) painter.galley({c.x - 0.5f * size.x, c.y - 0.5f * size.y}, galley, text);
    if (response.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
}

std::optional<std::size_t> segmented(toolkit::Ui& ui, float segment, std::span<const std::string_view> labels,
                                     std::size_t selected) {
    auto& ctx = ui.ctx();
    const Palette& palette = current_palette(ctx);
    const Rect strip = Rect::from_min_size(ui.cursor(), {segmented_width(labels.size(), segment), SEGMENTED_HEIGHT});
    ui.advance_past(strip);
    // Taken once, whatever the number of labels; the segments' ids come from it and their index,
    // so a changed label keeps its segment's id.
    const toolkit::Id control = ui.next_auto_id();
    toolkit::Painter painter = ui.painter();
    (void)paint_card(painter, palette, strip, toolkit::Rounding::same(SEGMENTED_RADIUS), INSET_DEEP);
    std::optional<std::size_t> picked;
    std::optional<toolkit::Response> focused;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const Rect rect = Rect::from_min_size(
            {strip.min.x + SEGMENTED_INSET + static_cast<float>(i) * segment, strip.min.y + SEGMENTED_INSET}, {segment, SEGMENT_HEIGHT});
        const toolkit::Response r = ui.interact(rect, control.with("segment").with(i), toolkit::Sense::click_and_focus());
        ctx.access().report(r, toolkit::AccessRole::Button, labels[i]).selected = i == selected;
        paint_segment(ui, r, labels[i], i == selected);
        if (r.clicked) picked = i;
        if (r.has_focus) focused = r;
    }
    // Drawn after the loop, so that no later segment's surface is painted over the ring.
    if (focused) (void)focus_ring(ui, *focused, focused->rect, SEGMENT_RADIUS);
    return picked;
}

}  // namespace vellumary::widgets
