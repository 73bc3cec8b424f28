/*
 * Lays out and draws the history rows, and carries out or queues what their buttons ask for. list
 * walks the visible positions in history.matches, looks up each entry and gives it a slot and a
 * card. entry_row then places the buttons before it writes any text, because the header must end
 * where they begin, and draws them last. Delete and Reload queue a message with the entry's
 * position in the full history, while Copy goes straight to the clipboard. The heights here must
 * agree with history_screen::row_height, which sizes the slots beforehand.
 */
#include "src/screens/history_view.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/format_into.h"
#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "src/display/bidi.h"
#include "src/display/toolkit/text.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::history_view {

namespace {

using toolkit::Rect;
using toolkit::Vec2;

constexpr float button_side = 16;
// The rows' cards lie on the screen's background, one level up like the preferences' cards.
constexpr float card_elevation = 1;
constexpr float header_size = 12.5f;
constexpr float source_size = 12.5f;
constexpr float translation_size = 13.5f;
// Has to equal history_screen::button_line_height: row_height adds that much for each wrapped
// line, and the previews move down by this much.
constexpr float preview_line = 36;       // from the inner top to the source preview, and per button line
constexpr float translation_offset = 18;  // from the source preview's top to the translation's

// Wrapped lines take the narrow side too, because row_button_layout filled them by the narrow
// widths.
float side_of(const RowButtonLayout& layout) {
    return layout.mode == RowButtonLayout::Mode::OneRowWide ? history_screen::wide_side : history_screen::narrow_side;
}

// Counts the used lines as row_height does, so text and card grow together. With two lines the
// slot is 190 and the card's inside 142 high; the previews then start at 108 and 126, leaving the
// translation the same 16 px as in a row of 118.
std::size_t button_lines(const RowButtonLayout& layout) {
    if (layout.mode != RowButtonLayout::Mode::Wrapped) return 0;
    return static_cast<std::size_t>(std::ranges::count_if(layout.lines, [](std::uint8_t n) { return n > 0; }));
}

// One line of text cut with "…" at `width`, painted with its top at `at` and recorded for the
// accessibility data under `salt`.
void one_line(toolkit::Ui& row, Vec2 at, float width, std::string_view text, float size, toolkit::Rgba colour,
              std::string_view salt, bool centred_in_band) {
    toolkit::Fonts& fonts = row.ctx().fonts();
    const widgets::FontId font = widgets::regular(size);
    const std::string shown = widgets::elide_to_width(fonts, text, std::max(width, 1.0f), font);
    auto galley = widgets::layout_line(fonts, shown, font, colour);
    // An empty text paints nothing and leaves no label in the accessibility data.
    if (galley->rows().empty()) return;
    // The header is centred in its band to line up with the one-line buttons, which stand in the
    // same band.
    const Vec2 pos{at.x, centred_in_band ? at.y + (HEADER_BAND - galley->size().y) / 2 : at.y};
    row.painter().galley(pos, galley, colour);
    // Painting a galley directly creates no widget, so the response for the accessibility data is
    // put together by hand. It carries the text as cut, not the full one.
    toolkit::Response place;
    place.id = row.id().with(salt);
    place.rect = Rect::from_min_size(pos, galley->size());
    row.ctx().access().report(place, toolkit::AccessRole::Label, shown);
}

// The buttons of every line in drawing order, and where the header text must end.
struct PlacedButtons {
    std::vector<std::pair<HistoryRowButton, Rect>> buttons;
    float header_right = 0;
};

// In the one-line modes the buttons share the header's band and the header stops 10 px before the
// leftmost. When wrapped, they stand on lines of their own under the header, which then gets the
// full width.
PlacedButtons place_buttons(toolkit::Fonts& fonts, Rect inner, const RowButtonLayout& layout) {
    PlacedButtons placed;
    const float side = side_of(layout);
    if (layout.mode != RowButtonLayout::Mode::Wrapped) {
        const Rect band{inner.min, {inner.max.x, inner.min.y + HEADER_BAND}};
        placed.buttons = layout_row_buttons(fonts, band, ROW_BUTTONS, side);
        // Without a button the gap added here cancels the one taken off below, so the header runs
        // to the inner right edge. The clamp keeps that end from falling left of the header's
        // start.
        const float copy_left = placed.buttons.empty() ? inner.max.x + ROW_BUTTON_GAP : placed.buttons.front().second.min.x;
        placed.header_right = std::max(copy_left - ROW_BUTTON_GAP, inner.min.x);
        return placed;
    }
    // Each line takes the next buttons from ROW_BUTTONS: {2, 1, 0} puts Delete and Reload on the
    // first line and Copy on the second. The minimum keeps subspan inside the array if the counts
    // add up to more than three.
    std::size_t taken = 0;
    float top = inner.min.y + preview_line;
    for (const std::uint8_t count : layout.lines) {
        if (count == 0) continue;
        const std::size_t n = std::min<std::size_t>(count, ROW_BUTTONS.size() - taken);
        const Rect line{{inner.min.x, top}, {inner.max.x, top + widgets::BUTTON_HEIGHT}};
        auto on_line = layout_row_buttons(fonts, line, std::span(ROW_BUTTONS).subspan(taken, n), side);
        placed.buttons.insert(placed.buttons.end(), on_line.begin(), on_line.end());
        taken += n;
        top += preview_line;
    }
    placed.header_right = inner.max.x;
    return placed;
}

}  // namespace

void list(toolkit::Ui& ui, const ListInput& input, std::vector<UiMessage>& messages) {
    if (input.history == nullptr) return;
    const HistoryView& history = *input.history;
    // Declared outside the loop to reuse its storage. RowInput holds a view of it, so that input
    // is good for the current row alone.
    std::string date;
    // The end of matches bounds the loop as well as the inclusive last row, so a range past the
    // end draws fewer rows.
    for (std::size_t row = input.rows.first; row <= input.rows.last && row < history.matches.size(); ++row) {
        const std::size_t position = history.matches[row];
        // A position past the entries is skipped before any space is taken, so the following rows
        // move up.
        if (position >= history.entries.size()) continue;
        const HistoryEntry& entry = history.entries[position];
        const float width = std::max(ui.available_size().x, 1.0f);
        // Space only: a sensing slot would take the pointer before the row's buttons.
        const Rect slot = Rect::from_min_size(ui.cursor(), {width, input.row_height});
        ui.advance_past(slot);
        // The gap under the card belongs to the slot: a slot of 118 holds a card of 108.
        const Rect card{slot.min, {slot.max.x, std::max(slot.min.y, slot.max.y - ROW_CARD_GAP)}};
        // The pointer may be null and the function it points to empty; either way the row is drawn
        // with an empty date.
        date = input.date != nullptr && *input.date ? (*input.date)(entry) : std::string();
        // The list's own clip, not the slot's: the card's shadow may reach past its row.
        toolkit::Ui area(ui.ctx(), toolkit::Id::make("history-row").with(entry.id), slot, ui.clip_rect(),
                         toolkit::Direction::TopDown, ui.is_enabled());
        entry_row(area, {card, input.layout, &entry, position, date}, messages);
    }
}

void entry_row(toolkit::Ui& row, const RowInput& input, std::vector<UiMessage>& messages) {
    if (input.entry == nullptr) return;
    const widgets::Palette& palette = widgets::current_palette(row.ctx());
    widgets::paint_raised_card(row, input.card, card_elevation);
    const Rect& card = input.card;
    // The right and bottom edges never fall before the left and top ones, so a card smaller than
    // its two insets gives an empty rectangle and not an inverted one.
    const Rect inner{{card.min.x + ROW_CARD_INSET, card.min.y + ROW_CARD_INSET},
                     {std::max(card.min.x + ROW_CARD_INSET, card.max.x - ROW_CARD_INSET),
                      std::max(card.min.y + ROW_CARD_INSET, card.max.y - ROW_CARD_INSET)}};
    const PlacedButtons placed = place_buttons(row.ctx().fonts(), inner, input.layout);
    const HistoryEntry& entry = *input.entry;

    one_line(row, inner.min, placed.header_right - inner.min.x, header_text(input.date, entry), header_size,
             palette.text_muted, "header", true);
    // The source preview starts one step below the header, plus one step for each wrapped button
    // line.
    const float t = inner.min.y + preview_line + preview_line * static_cast<float>(button_lines(input.layout));
    one_line(row, {inner.min.x, t}, inner.width(), preview(entry.source_text), source_size, palette.text_secondary,
             "source", false);
    one_line(row, {inner.min.x, t + translation_offset}, inner.width(), preview(entry.translated_text),
             translation_size, palette.text, "translation", false);

    for (const auto& [button, rect] : placed.buttons) row_buttons(row, rect, button, input, messages);
}

// Works leftwards from the right edge. With a right edge of 500 and widths of 60, 70 and 50,
// Delete takes 440 to 500, Reload 360 to 430 and Copy 300 to 350; the list is then reversed, so
// place_buttons finds the leftmost button at the front.
std::vector<std::pair<HistoryRowButton, Rect>> layout_row_buttons(toolkit::Fonts& fonts, Rect area,
                                                                  std::span<const HistoryRowButton> buttons,
                                                                  float padding) {
    std::vector<std::pair<HistoryRowButton, Rect>> placed;
    placed.reserve(buttons.size());
    float right = area.max.x;
    const float top = area.center().y - widgets::BUTTON_HEIGHT / 2;
    for (const HistoryRowButton button : buttons) {
        const float width = widgets::label_width(fonts, i18n::tr(row_button_key(button)), padding);
        placed.emplace_back(button, Rect{{right - width, top}, {right, top + widgets::BUTTON_HEIGHT}});
        right -= width + ROW_BUTTON_GAP;
    }
    std::ranges::reverse(placed);
    return placed;
}

// These words go into the widget ids, so they are left untranslated and the ids do not change with
// the language.
std::string_view row_button_name(HistoryRowButton button) {
    switch (button) {
        case HistoryRowButton::Delete: return "delete";
        case HistoryRowButton::Reload: return "reload";
        case HistoryRowButton::Copy: return "copy";
    }
    // Reached just by a value outside the enumeration, which is treated as Copy here and in
    // row_button_key.
    return "copy";
}

std::string_view row_button_key(HistoryRowButton button) {
    switch (button) {
        case HistoryRowButton::Delete: return "HistoryDeleteBtn";
        case HistoryRowButton::Reload: return "HistoryReloadBtn";
        case HistoryRowButton::Copy: return "HistoryCopyBtn";
    }
    return "HistoryCopyBtn";
}

// Entry and button together tell the buttons of different rows apart, as long as no two entries
// share an id.
toolkit::Id row_button_id(std::string_view entry_id, HistoryRowButton button) {
    return toolkit::Id::make("history-row-button").with(entry_id).with(row_button_name(button));
}

void row_buttons(toolkit::Ui& ui, Rect rect, HistoryRowButton button, const RowInput& input,
                 std::vector<UiMessage>& messages) {
    if (input.entry == nullptr) return;
    const std::string_view text = i18n::tr(row_button_key(button));
    // The date in the accessible label distinguishes buttons that read the same in every row. The
    // buffer has to outlive the button call, since the label is a view.
    fmt::memory_buffer accessible;
    const std::string_view label = format_into(accessible, "{}: {}", text, input.date);
    toolkit::Ui area = ui.child_with_id(rect, toolkit::Direction::LeftToRight, row_button_id(input.entry->id, button));
    if (!widgets::button(area, text, label, widgets::ButtonStyle::Secondary, 0, side_of(input.layout)).clicked) return;
    // Copy takes the whole translation and not the shortened preview. The other two pass the
    // position in history.entries, which differs from the row number while a search hides entries.
    switch (button) {
        case HistoryRowButton::Delete: messages.push_back(UiMessage{UiMessage::DeleteHistory{input.position}}); break;
        case HistoryRowButton::Reload: messages.push_back(UiMessage{UiMessage::RecallHistory{input.position}}); break;
        case HistoryRowButton::Copy: ui.ctx().copy_text(input.entry->translated_text); break;
    }
}

std::string preview(std::string_view text) {
    std::string out;
    // Room for the kept characters at their longest and the mark, taken once.
    out.reserve(std::min(text.size(), PREVIEW_LIMIT * 4) + widgets::ELLIPSIS.size());
    std::size_t i = 0;
    std::size_t kept = 0;
    while (i < text.size() && kept < PREVIEW_LIMIT) {
        // decode_utf8 moves i on past the character it reads, which is what ends the loop. A CR LF
        // pair becomes two spaces and counts as two of the 400.
        const char32_t c = toolkit::decode_utf8(text, i);
        unicode::append_utf8(out, c == U'\n' || c == U'\r' ? U' ' : c);
        ++kept;
    }
    // Bytes left over mean the limit cut the text; one of exactly 400 characters gets no mark.
    if (i < text.size()) out += widgets::ELLIPSIS;
    return out;
}

std::string header_text(std::string_view date, const HistoryEntry& entry) {
    // Stays alive until the final format, because languages may be a view into it.
    fmt::memory_buffer pair;
    const std::string_view languages =
        entry.detected_language.empty()
            ? std::string_view(entry.target_language)
            : format_into(pair, "{} \u2192 {}", entry.detected_language, entry.target_language);
    return fmt::format("{}   \u00b7   {}   \u00b7   {}", date, languages, entry.provider);
}

toolkit::Response plain_button(toolkit::Ui& ui, std::string_view text, bool enabled) {
    // A child of its own, so that disabling the button leaves the caller's area enabled.
    toolkit::Ui area = ui.child(ui.available_rect(), ui.direction());
    if (!enabled) area.disable();
    toolkit::Response response = widgets::button(area, text, text, widgets::ButtonStyle::Secondary, 0, button_side);
    // The button was laid out in the child, so the caller's cursor has to be moved past it here.
    ui.advance_past(response.rect);
    return response;
}

// The id is made of fixed words and not of the label, so the area keeps it when the first click
// changes the text. Without entries the button is disabled and cannot be armed.
toolkit::Response footer(toolkit::Ui& ui, Rect rect, std::string_view label, bool has_entries) {
    toolkit::Ui area =
        ui.child_with_id(rect, toolkit::Direction::LeftToRight, toolkit::Id::make("history-footer").with("clear-all"));
    return plain_button(area, label, has_entries);
}

}  // namespace vellumary::history_view
