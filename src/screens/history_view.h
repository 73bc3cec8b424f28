// What the history screen draws inside its own frame: the rows, and the two footer buttons that
// the history and usage screens share.
#pragma once

#include <string_view>
#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/screens/history_screen.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::history_view {

struct ListInput {
    history_screen::RowRange rows;  // positions in `matches`
    const HistoryView* history = nullptr;
    float row_height = history_screen::row_base_height;
    RowButtonLayout layout;
};

// One row per visible match at the full width and the given height, laid out from the area's
// cursor at the first visible row.
void list(toolkit::Ui& ui, const ListInput& input, std::vector<UiMessage>& messages);
void panel(toolkit::Ui& ui, const ListInput& input, std::vector<UiMessage>& messages);

// A secondary button with 16 px beside its label, disabled unless `enabled`.
toolkit::Response plain_button(toolkit::Ui& ui, std::string_view text, bool enabled);

// The clear-all button in `rect`, inside the child area ("history-footer", "clear-all").
toolkit::Response footer(toolkit::Ui& ui, toolkit::Rect rect, std::string_view label, bool has_entries);

}  // namespace vellumary::history_view
