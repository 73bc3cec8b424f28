/*
 * Runs the drop-down picker from button to pop-up list. Whether the list is open is kept in the
 * context's memory under an id made from the button's, so the caller holds just the current index.
 * In a frame with the list open, dropdown paints the button, places the pop-up and runs
 * dropdown_list in a scroll area, which reports a pick and the row focus through pointers. The
 * decision to close comes after that, because it needs both answers.
 */
#include "src/display/widgets/dropdown.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "src/display/bidi.h"
#include "src/display/toolkit/areas.h"
#include "src/display/widgets/colour.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::widgets {
namespace {

// Rounds to the nearest 1/32, so tiny differences in the screen's edges do not shift the pop-up:
// 10.02 becomes 10.03125.
float to_32nds(float v) { return std::round(v * 32) / 32; }

// std::clamp would hand a NaN straight through, so it is caught first.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

using toolkit::Rect;
using toolkit::Vec2;

constexpr std::uint8_t button_radius = 10;
constexpr std::uint8_t row_radius = 7;
constexpr float text_left = 12;
constexpr float triangle_room = 40;

// The comparisons are strict: rectangles that merely share an edge do not overlap, so a row ending
// exactly where the visible part starts is not painted.
bool overlaps(Rect a, Rect b) { return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y; }

void paint_triangle(Painter& painter, Rect button, bool open, Rgba colour) {
    const float x = button.max.x - 16;
    const float c = button.center().y;
    // The sign turns the triangle over: closed, its tip lies 2.5 px below the centre and points
    // down; open, it lies above and points up.
    const float d = open ? -2.5f : 2.5f;
    const std::array<Vec2, 3> points{{{x - 4, c - d}, {x + 4, c - d}, {x, c + d}}};
    painter.add(toolkit::PathView{points, true, colour, {}});
}

void paint_button(toolkit::Ui& ui, const toolkit::Response& r, const Palette& palette, std::string_view text, bool open) {
    const bool enabled = ui.is_enabled();
    const HoverState state = enabled ? hover_progress(ui.ctx(), r) : HoverState{};
    const DropdownColours colours = dropdown_button_colours(palette, state.hover, state.press);
    Painter painter = ui.painter();
    painter.add(toolkit::RectShape{r.rect, Rounding::same(button_radius), colours.fill, {}, toolkit::StrokeKind::Middle, 0});
    painter.add(toolkit::RectShape{r.rect, Rounding::same(button_radius), {}, {1.0f, colours.outline},
                                   toolkit::StrokeKind::Inside, 0});
    const Rgba text_colour = enabled ? palette.text : palette.text_muted;
    auto galley = layout_line(ui.ctx().fonts(), text, strong(14), text_colour);
    // The text starts 12 px in and is clipped 28 px before the right edge, clear of the triangle,
    // which spans 20 to 12 px from that edge. A button 180 wide leaves 140 for text. The max keeps
    // a button narrower than 40 from giving a band of negative width.
    const Rect band{{r.rect.min.x + text_left, r.rect.min.y},
                    {r.rect.min.x + text_left + std::max(r.rect.width() - triangle_room, 0.0f), r.rect.max.y}};
    painter.with_clip_rect(band).galley({band.min.x, r.rect.center().y - 0.5f * galley->size().y}, galley, text_colour);
    paint_triangle(painter, r.rect, open, palette.text_secondary);
    focus_ring(ui, r, r.rect, button_radius);
    if (r.hovered && enabled) ui.ctx().set_cursor(toolkit::CursorIcon::PointingHand);
}

// Painted from back to front: the shadow goes under the gradient, and the highlight and outline on
// top of it.
void paint_popup(Painter& painter, const Palette& palette, Rect rect) {
    const Rounding rounding = Rounding::same(button_radius);
    for (const Shape& s : paint_shadow(palette, rect, rounding, 0, std::nullopt, 1.0f)) painter.add(s);
    painter.add(paint_vertical_gradient(rect, rounding, lighten(palette.surface, palette.raised_lighten),
                                        darken(palette.surface, palette.raised_darken)));
    painter.add(paint_top_highlight(palette, rect, rounding, 1.0f));
    painter.add(toolkit::RectShape{rect, rounding, {}, {1.0f, palette.outline}, toolkit::StrokeKind::Inside, 0});
}

// A click of any pointer button ended in this frame at a known position outside the rectangle.
bool clicked_outside(toolkit::Context& ctx, Rect popup) {
    for (const auto& entry : ctx.input().entries()) {
        const auto* b = std::get_if<toolkit::PointerButtonEvent>(&entry.event);
        if (b && !b->pressed && !popup.contains(b->pos)) return true;
    }
    return false;
}

// "label: choice", written into the record's own strings so that a steady frame allocates nothing.
void report_choice(toolkit::AccessRecord& record, std::string_view choice) {
    // The record must already carry the picker's label, since this adds to it: "Language" with the
    // choice "English" becomes "Language: English", with "English" as the value.
    record.label.append(": ").append(choice);
    record.value.assign(choice);
}

// An open list takes the Escape press that closes it, so that the screen under it, which leaves
// on Escape, waits for the next one.
bool take_escape(toolkit::InputLog& input) {
    const auto& entries = input.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto* k = std::get_if<toolkit::KeyEvent>(&entries[i].event);
        // A press that something else has consumed is skipped, so one Escape does not close two
        // things.
        if (k && k->pressed && k->key == toolkit::Key::Escape && !entries[i].consumed) {
            input.consume(i);
            return true;
        }
    }
    return false;
}

}  // namespace

toolkit::Rect dropdown_placement(toolkit::Rect button, toolkit::Rect screen, std::size_t choices) {
    const toolkit::Rect s{{to_32nds(screen.min.x), to_32nds(screen.min.y)}, {to_32nds(screen.max.x), to_32nds(screen.max.y)}};
    // Counted in floating point so a huge list cannot overflow; the cap applies anyway.
    const float wanted =
        std::min(static_cast<float>(choices) * DROPDOWN_ROW_HEIGHT + DROPDOWN_LIST_PADDING, DROPDOWN_MAX_HEIGHT);
    const float below = s.max.y - button.max.y - DROPDOWN_SCREEN_MARGIN;
    const float above = button.min.y - s.min.y - DROPDOWN_SCREEN_MARGIN;
    const float width = std::max(button.width(), DROPDOWN_MIN_WIDTH);
    // The right margin is applied first and the left one last, so on a screen too narrow for both
    // the left edge wins. On a screen 800 wide, a button 100 wide at x = 700 gets a pop-up 180
    // wide at 612.
    const float left = std::max(std::min(button.min.x, s.max.x - DROPDOWN_SCREEN_MARGIN - width),
                                s.min.x + DROPDOWN_SCREEN_MARGIN);
    // On a screen 600 high, a button from 400 to 434 has 158 px below and 392 above. Ten choices
    // want 312, so the list opens upwards, from 82 to 394.
    if (below >= wanted || below >= above) {
        const float height = std::min(wanted, std::max(below, DROPDOWN_MIN_HEIGHT));
        const float top = button.max.y + DROPDOWN_GAP;
        return {{left, top}, {left + width, top + height}};
    }
    const float height = std::min(wanted, std::max(above, DROPDOWN_MIN_HEIGHT));
    const float bottom = button.min.y - DROPDOWN_GAP;
    return {{left, bottom - height}, {left + width, bottom}};
}

DropdownColours dropdown_button_colours(const Palette& palette, float hover, float press) {
    const float h = clamp01(hover);
    const float p = clamp01(press);
    // Hovering adds up to 5 % white, and pressing then darkens that result by up to 10 %, so a
    // pressed button still shows its hover.
    const Rgba fill = mix(mix(palette.field, Rgba::white(), 0.05f * h), Rgba::black(), 0.1f * p);
    return {fill, mix(palette.field_border, palette.text, 0.3f * h)};
}

// Rows outside the visible part still take their space, are reported and can take the focus; just
// their painting is skipped. That keeps the scroll height right and lets the keyboard reach them.
void dropdown_list(toolkit::Ui& ui, Rect visible, const DropdownList& list) {
    auto& ctx = ui.ctx();
    const Palette& palette = *list.palette;
    const float width = ui.available_size().x;
    for (std::size_t i = 0; i < list.choices.size(); ++i) {
        const Rect row = Rect::from_min_size(ui.cursor(), {width, DROPDOWN_ROW_HEIGHT});
        ui.advance_past(row);
        // Takes back the style's item spacing so that rows stand exactly 30 px apart, the height
        // dropdown_placement counts on.
        ui.add_space(-ctx.style().item_spacing.y);
        const auto r = ui.interact(row, ui.next_auto_id(), toolkit::Sense::click_and_focus());
        const bool selected = i == list.current;
        ctx.access().report(r, toolkit::AccessRole::ListItem, list.choices[i]).selected = selected;
        if (r.clicked && list.picked) *list.picked = i;
        if (list.take_focus && i == (list.current < list.choices.size() ? list.current : 0)) ctx.request_focus(r.id);
        if (r.has_focus && list.row_focused) *list.row_focused = true;
        if (!overlaps(row, visible)) {
            // Scrolls just in the frame the focus arrives; doing so while the row holds it would
            // pull the list back whenever the user scrolled away.
            if (r.gained_focus) ctx.scroll_to_rect(row);
            continue;
        }
        Painter painter = ui.painter();
        Rgba text_colour = palette.text;
        if (selected) {
            painter.add(toolkit::RectShape{row, Rounding::same(row_radius), palette.selected, {}, toolkit::StrokeKind::Middle, 0});
            text_colour = palette.on_accent;
        } else if (r.hovered) {
            painter.add(toolkit::RectShape{row, Rounding::same(row_radius), palette.control_hover, {}, toolkit::StrokeKind::Middle, 0});
        }
        // Layout happens after the visibility test, so a long list costs text layout for the rows
        // on show alone.
        auto galley = layout_line(ctx.fonts(), list.choices[i], regular(14), text_colour);
        painter.galley({row.min.x + 10, row.center().y - 0.5f * galley->size().y}, galley, text_colour);
        if (r.has_focus) {
            // Two rings, one outside the other: 2 px in the surface colour to set the row apart,
            // then 2 px in the focus colour. The outer one's radius grows by the same 2 px to keep
            // the corners parallel.
            painter.add(toolkit::RectShape{row, Rounding::same(row_radius), {}, {2.0f, palette.surface}, toolkit::StrokeKind::Outside, 0});
            painter.add(toolkit::RectShape{row.expand(2), Rounding::same(row_radius + 2), {}, {2.0f, palette.focus},
                                           toolkit::StrokeKind::Outside, 0});
        }
        if (r.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    }
}

std::optional<std::size_t> dropdown(toolkit::Ui& ui, std::string_view label, std::uint64_t current,
                                    DropdownChoices choices, float width) {
    auto& ctx = ui.ctx();
    const Palette& palette = current_palette(ctx);
    const float w = std::isnan(width) ? 0.0f : std::max(width, 0.0f);
    const auto r = ui.allocate_exact_size({w, DROPDOWN_BUTTON_HEIGHT}, toolkit::Sense::click_and_focus());
    const toolkit::Id open_id = r.id.with("dropdown-open");
    bool open = ctx.memory().get_or_insert(open_id, false);
    const std::string_view shown = current < choices.size() ? choices[current] : std::string_view();
    report_choice(ctx.access().report(r, toolkit::AccessRole::ComboBox, label), shown);

    const bool toggled = r.clicked;
    if (toggled) open = !open;
    // True just in the frame that opens the list, so the rows ask for the focus once and the user
    // can move it freely afterwards.
    const bool opened_by_keyboard = toggled && open && r.fake_primary_click;
    paint_button(ui, r, palette, shown, open);
    std::optional<std::size_t> picked;
    bool row_focused = false;
    // A button scrolled out of its clip rectangle closes its list as well. Returning here also
    // skips take_escape, so a closed picker leaves Escape to the screen around it.
    if (!open || !overlaps(r.rect, ui.clip_rect())) {
        ctx.memory().insert(open_id, false);
        return std::nullopt;
    }
    const Rect popup = dropdown_placement(r.rect, ctx.screen_rect(), choices.size());
    toolkit::foreground_area(ctx, r.id.with("dropdown-popup"), popup.min, popup.size(), [&](toolkit::Ui& area) {
        Painter painter = area.painter();
        paint_popup(painter, palette, popup);
        toolkit::Ui inner = area.child(popup.shrink(DROPDOWN_LIST_PADDING / 2), toolkit::Direction::TopDown);
        toolkit::ScrollAreaOptions scroll;
        scroll.salt = toolkit::Id::make("dropdown-scroll");
        scroll.max_height = inner.max_rect().height();
        // Read before the scroll area runs, as the unscrolled top. Scrolled by 60 from a top of
        // 100, the content starts at 40, so the visible part is shifted by -60 to match the rows.
        const float list_top = inner.cursor().y;
        toolkit::scroll_area(inner, scroll, [&](toolkit::Ui& content, Rect visible) {
            // The area gives the visible part as if nothing were scrolled; the rows stand where
            // the scroll put them.
            const Rect on_screen = visible.translate({0, content.max_rect().min.y - list_top});
            dropdown_list(content, on_screen, {choices, current, &picked, &palette, opened_by_keyboard, &row_focused});
        });
    });
    const bool escaped = take_escape(ctx.input());
    // The click that opens the list is released on the button, outside the pop-up; without the
    // `toggled` test it would close the list in the same frame.
    const bool outside = !toggled && clicked_outside(ctx, popup);
    const bool stays = !escaped && !outside && !picked;
    ctx.memory().insert(open_id, stays);
    // The pop-up has already been painted in this frame, so another one is needed for it to
    // disappear.
    if (!stays) ctx.request_repaint();
    // Closing from the keyboard hands the focus back to the button rather than losing it.
    if (!stays && row_focused) ctx.request_focus(r.id);
    return picked;
}

}  // namespace vellumary::widgets
