/*
 * Draws three controls whose value stays with the caller, who reads the outcome from the bool
 * reference, the response or the returned step. The two labelled rows take one path: the label is
 * wrapped first because its height sets the row's, then the row is allocated and reported, then
 * box and label are placed and painted. The stepper's size depends on its sample text, and its two
 * buttons are sensed separately inside it. The layout arithmetic stands in functions that need no
 * Ui.
 */
#include "src/display/widgets/toggles.h"

#include <array>
#include <cmath>

#include "src/display/widgets/buttons.h"
#include "src/display/widgets/colour.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::widgets {
namespace {

using toolkit::Vec2;

constexpr std::uint8_t box_radius = 6;
constexpr std::uint8_t marker_radius = 10;  // round: half the marker's side
constexpr float marker_dot_radius = 4.5f;
constexpr std::uint8_t control_radius = 10;
constexpr std::uint8_t step_radius = 7;
constexpr Vec2 step_button{32, 34};
// The 34 px buttons with this inset above and below fill STEPPER_HEIGHT, 3 + 34 + 3 = 40, and
// step_radius is control_radius less the inset, 10 - 3 = 7, which keeps the corners concentric.
constexpr float step_inset = 3;

// The points are fixed offsets from the top left corner of a 20 px box; another CHECKBOX_BOX needs
// new ones.
void paint_check_mark(Painter& painter, Vec2 origin, Rgba colour) {
    const std::array<Vec2, 3> points{
        {{origin.x + 5, origin.y + 10.4f}, {origin.x + 8.6f, origin.y + 14}, {origin.x + 15.2f, origin.y + 6.4f}}};
    painter.add(toolkit::PathView{points, false, {}, {2.2f, colour}});
}

// Gives back step in the frame of a click, else nothing. The sign of step also picks the glyph:
// both buttons get the 11 px bar, a positive step adds the upright that makes it a plus.
std::optional<std::int8_t> step_button_frame(toolkit::Ui& ui, Rect rect, toolkit::Id id, std::int8_t step,
                                             std::string_view label) {
    auto& ctx = ui.ctx();
    const Palette& palette = current_palette(ctx);
    auto response = ui.interact(rect, id, toolkit::Sense::click_and_focus());
    ctx.access().report(response, toolkit::AccessRole::Button, label);
    const HoverState state = hover_progress(ctx, response);
    auto painter = ui.painter();
    const auto colours = secondary_surface(palette, state.hover);
    // The glyph is centred on the rectangle the painting returns, so that it stays on the surface
    // as drawn; sensing and the focus ring keep to rect.
    const Rect moved = paint_surface(painter, palette, rect, Rounding::same(step_radius), colours.top, colours.bottom,
                                     std::nullopt, state.hover, state.press);
    const Vec2 c = moved.center();
    const toolkit::Stroke stroke{2, state.hovered ? palette.text : palette.text_secondary};
    painter.add(toolkit::LineShape{{c.x - 5.5f, c.y}, {c.x + 5.5f, c.y}, stroke});
    if (step > 0) painter.add(toolkit::LineShape{{c.x, c.y - 5.5f}, {c.x, c.y + 5.5f}, stroke});
    focus_ring(ui, response, rect, step_radius);
    if (state.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    if (response.clicked) return step;
    return std::nullopt;
}

// The label beside a box or marker: wrapped at the available width less the indent.
struct SideLabel {
    WrappedLines lines;
    float line = 0;
    float wrap = 0;
    float height = 0;
};

SideLabel side_label(toolkit::Context& ctx, std::string_view text, float available) {
    SideLabel label;
    const FontId font = regular(14);
    // Measured on a fixed sample, so that the line height doesn't depend on the label and an empty
    // one still has it.
    label.line = toolkit::layout_simple(ctx.fonts(), "Ag", font, current_palette(ctx).text)->size().y;
    label.wrap = checkbox_wrap_width(available);
    label.lines = wrapped_text(ctx.fonts(), text, font, label.wrap);
    // For an empty label the height stays 0, and the box alone sets the row's height.
    if (!text.empty()) {
        for (const auto& l : label.lines) label.height += l.galley->size().y;
    }
    return label;
}

void paint_side_label(Painter& painter, const Palette& palette, Rect text_rect, const SideLabel& label) {
    (void)paint_lines(painter, text_rect, text_rect.min.y, label.lines, palette.text);
}

// The first line's direction decides for the whole label; without lines the box stands at the
// left.
SidePlaces places_of(Rect row, const CheckboxRow& layout, const SideLabel& label) {
    return side_places(row, layout, label.wrap, !label.lines.empty() && label.lines[0].right_to_left);
}

}  // namespace

// The smaller of line and box is moved down by half the difference, with 2 px above and below. A
// 17 px line gives text_top 1.5 + 2 = 3.5, box_top 2 and height max(20.5, 22) + 2 = 24. Two such
// lines give 37.5 + 2 = 39.5, the box still beside the first.
CheckboxRow checkbox_row(float line, float text_height) {
    CheckboxRow row;
    row.text_top = std::max((CHECKBOX_BOX - line) * 0.5f, 0.0f) + 2;
    row.box_top = std::max((line - CHECKBOX_BOX) * 0.5f, 0.0f) + 2;
    row.height = std::max(row.text_top + text_height, CHECKBOX_BOX + row.box_top) + 2;
    return row;
}

// Without the 2 px that checkbox_row leaves above: a 17 px line gives text_top 1.5, box_top 0 and
// height 20 + 2 = 22.
CheckboxRow choice_row_layout(float line, float text_height) {
    CheckboxRow row;
    row.text_top = std::max((CHECKBOX_BOX - line) * 0.5f, 0.0f);
    row.box_top = std::max((line - CHECKBOX_BOX) * 0.5f, 0.0f);
    row.height = std::max(row.text_top + text_height, row.box_top + CHECKBOX_BOX) + 2;
    return row;
}

// In a row from 0 to 300 with wrap 270 the box takes 0 to 20 and the text 30 to 300; right to left
// they take 280 to 300 and 0 to 270. The text is wrap wide even where the row is too narrow for
// it.
SidePlaces side_places(Rect row, const CheckboxRow& layout, float wrap, bool right_to_left) {
    const float top = row.min.y + layout.text_top;
    const float box_top = row.min.y + layout.box_top;
    if (right_to_left) {
        return {Rect::from_min_size({row.max.x - CHECKBOX_BOX, box_top}, {CHECKBOX_BOX, CHECKBOX_BOX}),
                {{row.max.x - CHECKBOX_LABEL_INDENT - wrap, top}, {row.max.x - CHECKBOX_LABEL_INDENT, row.max.y}}};
    }
    return {Rect::from_min_size({row.min.x, box_top}, {CHECKBOX_BOX, CHECKBOX_BOX}),
            {{row.min.x + CHECKBOX_LABEL_INDENT, top}, {row.min.x + CHECKBOX_LABEL_INDENT + wrap, row.max.y}}};
}

float checkbox_wrap_width(float available) {
    // NaN is replaced first because std::max(NaN, 40) would return it. 300 px gives 270; 70 px or
    // less gives 40.
    return std::max(std::isnan(available) ? 0.0f : available - CHECKBOX_LABEL_INDENT, 40.0f);
}

float stepper_value_width(float sample_width) {
    // A sample of 50.2 px gives 66.2, rounded up to 67; one of 40 px gives 56, raised to 62, as
    // does NaN.
    return std::ceil(std::max(std::isnan(sample_width) ? 0.0f : sample_width + 16, 62.0f));
}

toolkit::Response checkbox(toolkit::Ui& ui, bool& value, std::string_view label) {
    auto& ctx = ui.ctx();
    const Palette& palette = current_palette(ctx);
    const float available = ui.available_size().x;
    const SideLabel text = side_label(ctx, label, available);
    const CheckboxRow row = checkbox_row(text.line, text.height);
    auto response = ui.allocate_exact_size({available, row.height}, toolkit::Sense::click_and_focus());
    // The value is flipped before it is reported and painted, so both show the click in the same
    // frame.
    if (response.clicked) {
        value = !value;
        response.changed = true;
    }
    ctx.access().report(response, toolkit::AccessRole::CheckBox, label).selected = value;

    const HoverState state = ui.is_enabled() ? hover_progress(ctx, response) : HoverState{};
    auto painter = ui.painter();
    const SidePlaces places = places_of(response.rect, row, text);
    const Rect box = places.box;
    const Rounding rounding = Rounding::same(box_radius);
    if (value) {
        const Rect moved = paint_active_surface(painter, palette, box, rounding, state.hover, state.press);
        paint_check_mark(painter, moved.min, palette.on_accent);
    } else if (state.hover > 0 || state.press > 0) {
        const auto colours = secondary_surface(palette, state.hover);
        (void)paint_surface(painter, palette, box, rounding, colours.top, colours.bottom, std::nullopt, state.hover,
                            state.press);
    } else {
        (void)paint_card(painter, palette, box, rounding, INSET_SHALLOW);
    }
    paint_side_label(painter, palette, places.text, text);
    focus_ring(ui, response, box, box_radius);
    if (ui.is_enabled() && response.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    return response;
}

// Changes no selection itself: the caller acts on the response and passes the new selected. An
// unselected marker keeps its filled surface at rest, where a clear check box turns into an inset
// card.
toolkit::Response choice_row(toolkit::Ui& ui, bool selected, std::string_view label) {
    auto& ctx = ui.ctx();
    const Palette& palette = current_palette(ctx);
    const float available = ui.available_size().x;
    const SideLabel text = side_label(ctx, label, available);
    const CheckboxRow row = choice_row_layout(text.line, text.height);
    auto response = ui.allocate_exact_size({available, row.height}, toolkit::Sense::click_and_focus());
    ctx.access().report(response, toolkit::AccessRole::ListItem, label).selected = selected;

    const HoverState state = ui.is_enabled() ? hover_progress(ctx, response) : HoverState{};
    auto painter = ui.painter();
    const SidePlaces places = places_of(response.rect, row, text);
    const Rect marker = places.box;
    const Rounding rounding = Rounding::same(marker_radius);
    if (selected) {
        const Rect moved = paint_active_surface(painter, palette, marker, rounding, state.hover, state.press);
        painter.add(toolkit::CircleShape{moved.center(), marker_dot_radius, toolkit::Rgba::white(), {}});
    } else {
        const Rgba fill = mix(palette.surface, palette.control_hover, state.hover);
        (void)paint_surface(painter, palette, marker, rounding, lighten(fill, palette.raised_lighten),
                            darken(fill, palette.raised_darken), std::nullopt, state.hover, state.press);
    }
    paint_side_label(painter, palette, places.text, text);
    focus_ring(ui, response, marker, marker_radius);
    if (ui.is_enabled() && response.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    return response;
}

std::optional<std::int8_t> stepper(toolkit::Ui& ui, std::string_view value, std::string_view sample,
                                   std::string_view lower_label, std::string_view raise_label) {
    auto& ctx = ui.ctx();
    const Palette& palette = current_palette(ctx);
    // The width comes from the sample, not the value, so the buttons hold still while the value
    // changes. The 70 px added below are the two buttons with their insets, 2 * (32 + 3), which
    // leaves v between them.
    const float v = stepper_value_width(text_width(ctx.fonts(), strong(15), sample));
    // The control senses nothing, not even hover, so that its buttons receive the pointer.
    const Rect c = Rect::from_min_size(ui.cursor(), {v + 70, STEPPER_HEIGHT});
    ui.advance_past(c);
    const toolkit::Id control_id = ui.next_auto_id();
    auto painter = ui.painter();
    (void)paint_card(painter, palette, c, Rounding::same(control_radius), INSET_DEEP);
    const Rect lower = Rect::from_min_size({c.min.x + step_inset, c.min.y + step_inset}, step_button);
    const Rect raise = Rect::from_min_size({c.max.x - step_inset - step_button.x, c.min.y + step_inset}, step_button);
    std::optional<std::int8_t> result;
    // Both buttons run in every frame because each also paints itself; if both reported a click,
    // the raise would win. Cast to 64 bits, -1 becomes the largest number, so the two ids differ.
    if (auto s = step_button_frame(ui, lower, control_id.with(static_cast<std::uint64_t>(-1)), -1, lower_label)) result = s;
    if (auto s = step_button_frame(ui, raise, control_id.with(static_cast<std::uint64_t>(1)), 1, raise_label)) result = s;
    auto galley = layout_line(ctx.fonts(), value, strong(15), toolkit::placeholder_colour);
    const Vec2 centre = c.center();
    painter.galley({centre.x - 0.5f * galley->size().x, centre.y - 0.5f * galley->size().y}, galley, palette.text);
    return result;
}

}  // namespace vellumary::widgets
