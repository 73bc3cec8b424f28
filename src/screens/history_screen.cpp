/*
 * Draws one frame of the history screen and returns the clicks on it as messages. The search field
 * runs first, because a change there refilters history.matches and disarms the clear button before
 * the list and the footer read that state. The list picks one button layout for all its rows,
 * works out which rows meet the scrolled band and hands just that range to history_view::list. The
 * two-click clear and the pending undo live in the HistoryView, so they last from frame to frame.
 * Restoring and clearing entries are queued as messages and not carried out here.
 */
#include "src/screens/history_screen.h"

#include <algorithm>
#include <cmath>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "src/display/bidi.h"
#include "src/screens/history_view.h"
#include "src/display/toolkit/areas.h"
#include "src/screens/ui.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/text_field.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::history_screen {

namespace {

using toolkit::Rect;

constexpr float margin = 20;
constexpr float search_top = 66;
constexpr float search_bottom = 100;
constexpr float list_top = 112;
constexpr float block_gap = 12;
constexpr float footer_from_bottom = 54;
// At this minimum the list area ends at 146 - 12 = 134, which still leaves it 22 px below list_top
// instead of a negative height.
constexpr float footer_min_from_top = 146;
constexpr float footer_height = 34;
constexpr float footer_spacing = 12;
constexpr float button_gap = 10;
constexpr float room_for_texts = 80;
constexpr float button_row_margin = 20;
// The card's two insets of 19 take 38 of these 52 px, so the layout is chosen with 14 px to spare.
constexpr float row_inset = 52;  // what a row keeps beside its texts and buttons
constexpr float notice_size = 12.5f;
constexpr float empty_size = 13.5f;

// Measured from the translated labels, so the layout follows the language. The keys and the side
// must match those history_view uses to place the buttons, or a line judged to fit could overflow.
ButtonWidths button_widths(toolkit::Fonts& fonts, float side) {
    return {widgets::label_width(fonts, i18n::tr("HistoryDeleteBtn"), side),
            widgets::label_width(fonts, i18n::tr("HistoryReloadBtn"), side),
            widgets::label_width(fonts, i18n::tr("HistoryCopyBtn"), side)};
}

// With 300 px of buttons a row of 400 passes, since 400 - 300 - 20 is exactly 80, and a row of 399
// does not.
bool one_line_fits(float row_width, const ButtonWidths& widths) {
    return row_width - widths.sum() - button_row_margin >= room_for_texts;
}

// The search field: a change disarms, drops the undo and filters the list of this very frame.
void search_row(toolkit::Ui& root, Rect r, HistoryView& history) {
    toolkit::Ui row = root.child({{r.min.x + margin, r.min.y + search_top}, {r.max.x - margin, r.min.y + search_bottom}},
                                 toolkit::Direction::TopDown);
    const std::string_view watermark = i18n::tr("HistorySearchWatermark");
    const toolkit::Response field = widgets::text_field(row, r.width() - 2 * margin, widgets::text_input_id("history-search"),
                                                        history.search, watermark, watermark, false, false);
    // Without a change the armed clear button and the undo are left alone, so they outlast frames
    // in which nothing is typed.
    if (!field.changed) return;
    history.clear_armed = false;
    history.last_deleted.reset();
    app::history_matches(history);
}

void matching_rows(toolkit::Ui& root, Rect area, const HistoryView& history, const history_view::DateFormatter& date,
                   std::vector<UiMessage>& messages) {
    toolkit::Fonts& fonts = root.ctx().fonts();
    // Decided before the scroll area opens, since the row height, the pitch and the total height
    // all follow from it.
    const RowButtonLayout layout = row_button_layout(area.width() - row_inset, button_widths(fonts, wide_side),
                                                     button_widths(fonts, narrow_side));
    const float height = row_height(layout);
    toolkit::Ui holder = root.child(area, toolkit::Direction::TopDown);
    const float spacing = holder.item_spacing().y;
    const float pitch = height + spacing;
    toolkit::ScrollAreaOptions options;
    options.salt = toolkit::Id::make("history-list");
    options.max_height = area.height();
    options.min_scrolled_height = std::min(64.0f, area.height());
    options.bar = ui::floating_bar(widgets::current_palette(root.ctx()));
    const std::size_t count = history.matches.size();
    (void)toolkit::scroll_area(holder, options, [&](toolkit::Ui& content, Rect visible) {
        // Taking off the area's top gives the band as offsets into the content, where 0 is the top
        // of the first row, as visible_rows expects.
        const Rect seen = visible.translate({0, -area.min.y});
        const Rect top = content.max_rect();
        if (const auto range = visible_rows(count, pitch, seen.min.y, seen.max.y)) {
            const float first_top = top.min.y + static_cast<float>(range->first) * pitch;
            const float rows_height = static_cast<float>(range->last - range->first + 1) * pitch;
            // The child starts where the first visible row belongs, so list can lay its rows from
            // the cursor without knowing how many were skipped.
            toolkit::Ui rows = content.child({{top.min.x, first_top}, {top.max.x, first_top + rows_height}},
                                             toolkit::Direction::TopDown);
            history_view::list(rows, {*range, &history, height, layout, &date}, messages);
        }
        // The content claims the height of every match, drawn or not, so that the scroll range
        // covers the whole list. The last row has no spacing after it: 10 rows of 118 with a
        // spacing of 4 take 10 * 122 - 4 = 1216.
        const float total = static_cast<float>(count) * pitch - spacing;
        content.advance_past(Rect::from_min_size(top.min, {top.width(), std::max(total, 0.0f)}));
    });
}

void nothing_listed(toolkit::Ui& root, Rect area, const HistoryView& history) {
    toolkit::Ui holder = root.child_with_id(area, toolkit::Direction::TopDown, root.id().with("history-empty"));
    (void)widgets::label(holder, i18n::tr(empty_notice_key(history)), widgets::regular(empty_size), widgets::current_palette(root.ctx()).text_muted);
}

// "Entry deleted", cut with "…" to what is left of the band, ending 12 px before Undo.
void deleted_notice(toolkit::Ui& root, Rect band, float undo_left) {
    toolkit::Fonts& fonts = root.ctx().fonts();
    const widgets::Palette& palette = widgets::current_palette(root.ctx());
    const std::string_view label_text(i18n::tr("HistoryEntryDeleted"));
    const widgets::FontId font = widgets::regular(notice_size);
    // At least 1 px, so that a clear and an undo button that fill the band do not give the cut a
    // negative width.
    const float room = std::max(1.0f, undo_left - band.min.x - footer_spacing);
    const std::string shown = widgets::elide_to_width(fonts, label_text, room, font);
    auto galley = widgets::layout_line(fonts, shown, font, palette.text_muted);
    if (galley->rows().empty()) return;
    const toolkit::Vec2 size = galley->size();
    const float left = undo_left - footer_spacing - size.x;
    root.painter().galley({left, (band.min.y + band.max.y - size.y) / 2}, galley, palette.text_muted);
}

void footer(toolkit::Ui& root, Rect band, HistoryView& history, std::vector<UiMessage>& messages) {
    toolkit::Fonts& fonts = root.ctx().fonts();
    // The label is picked before this frame's click is known, so a click that arms the button
    // shows its new text from the next frame on.
    const std::string clear_label(i18n::tr(history.clear_armed ? "HistoryClearConfirm" : "HistoryClearAllBtn"));
    const float clear_width = widgets::label_width(fonts, clear_label, wide_side);
    const Rect clear_rect{{band.max.x - clear_width, band.min.y}, {band.max.x, band.min.y + footer_height}};
    // Undo is placed from the clear button's left edge, which moves with the width of the clear
    // label. The click queues the message and leaves last_deleted as it is.
    if (history.last_deleted) {
        const std::string_view undo = i18n::tr("HistoryUndoBtn");
        const float undo_right = clear_rect.min.x - footer_spacing;
        const Rect undo_rect{{undo_right - widgets::label_width(fonts, undo, wide_side), band.min.y},
                             {undo_right, band.min.y + footer_height}};
        deleted_notice(root, band, undo_rect.min.x);
        toolkit::Ui area = root.child_with_id(undo_rect, toolkit::Direction::LeftToRight,
                                              toolkit::Id::make("history-footer").with("undo"));
        if (widgets::button(area, undo, undo, widgets::ButtonStyle::Secondary, 0, wide_side).clicked) {
            messages.push_back(UiMessage{UiMessage::UndoDeleteHistory{}});
        }
    }
    if (!history_view::footer(root, clear_rect, clear_label, !history.entries.empty()).clicked) return;
    // The second click clears and disarms; the first one arms and drops the undo offer. A change
    // of the search between the two disarms again, so the next click counts as a first.
    if (history.clear_armed) {
        history.clear_armed = false;
        messages.push_back(UiMessage{UiMessage::ClearHistory{}});
    } else {
        history.clear_armed = true;
        history.last_deleted.reset();
    }
}

}  // namespace

// Tries one line with the wide padding, then one with the narrow, and wraps with the narrow widths
// if neither fits. Delete opens the first line; Reload and Copy each join the line before them or
// start the next. With widths of 70, 70 and 60, a row of 160 gives {2, 1, 0}, because 70 + 10 + 70
// fits and another 10 + 60 does not; a row of 100 gives {1, 1, 1}.
RowButtonLayout row_button_layout(float row_width, ButtonWidths wide, ButtonWidths narrow) {
    if (one_line_fits(row_width, wide)) return {RowButtonLayout::Mode::OneRowWide, {3, 0, 0}};
    if (one_line_fits(row_width, narrow)) return {RowButtonLayout::Mode::OneRowNarrow, {3, 0, 0}};
    RowButtonLayout layout{RowButtonLayout::Mode::Wrapped, {1, 0, 0}};
    const float d = narrow.delete_button;
    const float e = narrow.reload_button;
    const float c = narrow.copy_button;
    const bool reload_on_first = d + button_gap + e <= row_width;
    const std::size_t reload_line = reload_on_first ? 0 : 1;
    ++layout.lines[reload_line];
    const float reload_line_width = reload_on_first ? d + button_gap + e : e;
    const bool copy_joins = reload_line_width + button_gap + c <= row_width;
    ++layout.lines[copy_joins ? reload_line : reload_line + 1];
    return layout;
}

// Wrapped lines of {2, 1, 0} use two entries and give 118 + 2 * 36 = 190. The one-line modes add
// nothing, as their buttons share the header's band.
float row_height(const RowButtonLayout& layout) {
    if (layout.mode != RowButtonLayout::Mode::Wrapped) return row_base_height;
    const auto used = std::ranges::count_if(layout.lines, [](std::uint8_t n) { return n > 0; });
    return row_base_height + button_line_height * static_cast<float>(used);
}

// A screen from 0 to 600 puts the footer at 546; one from 0 to 180 would give 126, so the minimum
// of 146 holds.
float footer_top(Rect screen) {
    return std::max(screen.max.y - footer_from_bottom, screen.min.y + footer_min_from_top);
}

std::optional<RowRange> visible_rows(std::size_t count, float pitch, float top, float bottom) {
    // The negated comparisons also turn away NaN, which would pass a plain "pitch <= 0".
    if (count == 0 || !(pitch > 0) || !(bottom > top) || bottom <= 0) return std::nullopt;
    // At a pitch of 128 the band from 200 to 512 starts in row 1 and ends with row 3, since
    // ceil(4) - 1 is 3 and row 4 begins right at 512. A negative top counts as row 0.
    const float first = std::max(0.0f, std::floor(top / pitch));
    if (first >= static_cast<float>(count)) return std::nullopt;
    // A row whose top lies at the band's bottom edge is not yet seen.
    const float last = std::min(static_cast<float>(count - 1), std::ceil(bottom / pitch) - 1);
    // Float division can round both edges of a very thin band to the same whole number, which
    // would put the last row before the first.
    if (last < first) return std::nullopt;
    return RowRange{static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
}

// An empty history takes precedence, even while a search text is entered.
std::string_view empty_notice_key(const HistoryView& history) {
    return history.entries.empty() ? "HistoryEmpty" : "HistoryNoMatch";
}

// The order of the calls matters: search_row may rewrite history.matches, so the choice between
// the notice and the list has to come after it, as does the footer that reads clear_armed.
std::vector<UiMessage> show(toolkit::Ui& root, App& app) {
    std::vector<UiMessage> messages;
    HistoryView& history = app.view_state.history;
    const Rect r = root.max_rect();
    ui::secondary_frame(root, {"HistoryTitle", true, UiMessage{UiMessage::CloseHistory{}}, {}}, messages);
    search_row(root, r, history);
    const float f = footer_top(r);
    const Rect list_area{{r.min.x + margin, r.min.y + list_top}, {r.max.x - margin, f - block_gap}};
    if (history.matches.empty()) {
        nothing_listed(root, list_area, history);
    } else {
        matching_rows(root, list_area, history, app.history_date, messages);
    }
    footer(root, {{r.min.x + margin, f}, {r.max.x - margin, f + footer_height}}, history, messages);
    return messages;
}

}  // namespace vellumary::history_screen
