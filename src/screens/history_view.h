// What the history screen draws inside its own frame: the rows with their header, previews and
// Delete, Reload and Copy buttons, and the two footer buttons that the history and usage screens
// share.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/screens/history_screen.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::history_view {

// The App's way of writing an entry's time for its row.
using DateFormatter = std::function<std::string(const HistoryEntry&)>;

struct ListInput {
    history_screen::RowRange rows;  // positions in `matches`
    const HistoryView* history = nullptr;
    float row_height = history_screen::row_base_height;
    RowButtonLayout layout;
    const DateFormatter* date = nullptr;  // none writes no date
};

// In the order the layout fills its lines; each is drawn left to right of the one before it.
enum class HistoryRowButton : std::uint8_t { Delete = 0, Reload = 1, Copy = 2 };
inline constexpr std::array<HistoryRowButton, 3> ROW_BUTTONS{HistoryRowButton::Delete, HistoryRowButton::Reload,
                                                             HistoryRowButton::Copy};

inline constexpr float ROW_CARD_GAP = 10;     // below each card, inside its row
inline constexpr float ROW_CARD_INSET = 19;   // the card's content from each of its edges
inline constexpr float HEADER_BAND = 34;      // the header line and the one-line buttons
inline constexpr float ROW_BUTTON_GAP = 10;   // between two buttons, and the header's end before them
inline constexpr std::size_t PREVIEW_LIMIT = 400;  // scalar values a preview keeps

// One row per visible match at the full width and the given height, laid out from the area's
// cursor at the first visible row, one row pitch (the height and the area's item spacing) apart.
void list(toolkit::Ui& ui, const ListInput& input, std::vector<UiMessage>& messages);

struct RowInput {
    toolkit::Rect card;
    RowButtonLayout layout;
    const HistoryEntry* entry = nullptr;
    std::size_t position = 0;  // in the history list, not among the matches
    std::string_view date;
};
// The card, the header, the two previews and the buttons of one entry.
void entry_row(toolkit::Ui& row, const RowInput& input, std::vector<UiMessage>& messages);

// The buttons right to left from the area's right edge, 10 apart, each its label and `padding` on
// both sides wide and 34 tall; returned left to right.
[[nodiscard]] std::vector<std::pair<HistoryRowButton, toolkit::Rect>>
layout_row_buttons(toolkit::Fonts& fonts, toolkit::Rect area, std::span<const HistoryRowButton> buttons, float padding);

[[nodiscard]] toolkit::Id row_button_id(std::string_view entry_id, HistoryRowButton button);
[[nodiscard]] std::string_view row_button_name(HistoryRowButton button);
[[nodiscard]] std::string_view row_button_key(HistoryRowButton button);

// Draws one button in `rect` and carries out its action when activated: Copy hands the
// translation to the clipboard at once, the others queue their message with the position.
void row_buttons(toolkit::Ui& ui, toolkit::Rect rect, HistoryRowButton button, const RowInput& input,
                 std::vector<UiMessage>& messages);

// The first 400 scalar values with each CR and LF as a space, and "…" when more follow.
[[nodiscard]] std::string preview(std::string_view text);

// "{date}   ·   {languages}   ·   {provider}", the languages "{detected} → {target}" or the
// target alone.
[[nodiscard]] std::string header_text(std::string_view date, const HistoryEntry& entry);

// A secondary button with 16 px beside its label, disabled unless `enabled`.
toolkit::Response plain_button(toolkit::Ui& ui, std::string_view text, bool enabled);

// The clear-all button in `rect`, inside the child area ("history-footer", "clear-all").
toolkit::Response footer(toolkit::Ui& ui, toolkit::Rect rect, std::string_view label, bool has_entries);

}  // namespace vellumary::history_view
