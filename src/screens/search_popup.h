// What the two search popups (the command palette and the model picker) share: their title row,
// the painting of their texts, and rows that act on the press of the primary button.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

#include "src/display/toolkit/access.h"
#include "src/display/toolkit/text.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::search_popup {

inline constexpr float TITLE_HEIGHT = 18;
inline constexpr float TITLE_SIZE = 15;

[[nodiscard]] inline bool overlaps(toolkit::Rect a, toolkit::Rect b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

inline void paint_text(toolkit::Painter& painter, toolkit::Vec2 pos, const std::shared_ptr<const toolkit::Galley>& galley,
                       toolkit::Rgba colour) {
    if (!galley->rows().empty()) painter.galley(pos, galley, colour);
}

// The title row: the text in the strong family at the left, centred in the row's height.
inline void title(toolkit::Ui& ui, float width, std::string_view text, const widgets::Palette& colours) {
    const toolkit::Response place = ui.allocate_exact_size({width, TITLE_HEIGHT}, toolkit::Sense::hover());
    const auto galley = widgets::layout_line(ui.ctx().fonts(), text, widgets::strong(TITLE_SIZE), colours.text);
    toolkit::Painter painter = ui.painter().with_clip_rect(place.rect);
    paint_text(painter, {place.rect.min.x, place.rect.center().y - galley->size().y / 2}, galley, colours.text);
    ui.ctx().access().report(place, toolkit::AccessRole::Label, text);
}

// A text wrapped at `width` into lines of their own, painted where the view shows it and reported
// to the accessibility log.
inline widgets::WrappedLines wrap(toolkit::Fonts& fonts, float width, std::string_view text, float size) {
    return widgets::wrapped_text(fonts, text, widgets::regular(size), std::max(width, 1.0f));
}

[[nodiscard]] inline float lines_height(const widgets::WrappedLines& lines) {
    float height = 0;
    for (const auto& line : lines) height += line.galley->size().y;
    return height;
}

inline void wrapped_lines(toolkit::Ui& ui, float width, std::string_view text, float size, toolkit::Rgba colour) {
    const auto lines = wrap(ui.ctx().fonts(), width, text, size);
    const toolkit::Response place = ui.allocate_exact_size({width, lines_height(lines)}, toolkit::Sense::hover());
    if (overlaps(place.rect, ui.clip_rect())) {
        toolkit::Painter painter = ui.painter();
        (void)widgets::paint_lines(painter, place.rect, place.rect.min.y, lines, colour);
    }
    ui.ctx().access().report(place, toolkit::AccessRole::Label, text);
}

// How a popup's list scrolls in this frame: a list just opened or showing a new query starts at
// its top; the highlight is brought into view then and whenever it moved since the last drawing.
// Rows that change under an unchanged query and highlight (a listing that arrived) leave the
// scroll alone.
struct ListScroll {
    bool to_top = false;
    bool reveal = false;
};
[[nodiscard]] inline ListScroll list_scroll(toolkit::Context& ctx, toolkit::Id list, std::string_view query,
                                            std::size_t highlighted, bool opened) {
    struct Shown {
        std::uint64_t query = 0;
        std::size_t highlighted = 0;
    };
    const Shown now{toolkit::Id::make(query).value(), highlighted};
    Shown& last = ctx.memory().get_or_insert(list.with("shown"), Shown{~now.query, highlighted});
    const bool new_query = opened || last.query != now.query;
    const ListScroll scroll{new_query, new_query || last.highlighted != highlighted};
    last = now;
    return scroll;
}

// Whether the primary button went down inside `rect` in this frame.
[[nodiscard]] inline bool primary_press_inside(const toolkit::InputLog& input, toolkit::Rect rect) {
    return std::ranges::any_of(input.entries(), [rect](const auto& entry) {
        const auto* button = std::get_if<toolkit::PointerButtonEvent>(&entry.event);
        return button && button->pressed && button->button == toolkit::PointerButton::Primary && rect.contains(button->pos);
    });
}

// Clicked from the keyboard, or the primary button went down on the row in this frame. The hosts
// hand the keyboard back to the search field after a press inside the popup, and the field taking
// it back would end the row's click before its release.
[[nodiscard]] inline bool chosen(toolkit::Ui& ui, const toolkit::Response& row) {
    if (row.clicked) return true;
    return row.hovered && primary_press_inside(ui.ctx().input(), row.rect);
}

}  // namespace vellumary::search_popup
