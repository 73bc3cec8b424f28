// What the rows of the two search popups share: they act on the press of the primary button. Their
// hosts hand the keyboard back to the search field after a press inside the popup, and the field
// taking it back would end the row's click before its release.
#pragma once

#include <algorithm>
#include <variant>

#include "src/display/toolkit/ui.h"

namespace vellumary::popup_rows {

// Clicked from the keyboard, or the primary button went down on the row in this frame.
[[nodiscard]] inline bool chosen(toolkit::Ui& ui, const toolkit::Response& row) {
    if (row.clicked) return true;
    if (!row.hovered) return false;
    return std::ranges::any_of(ui.ctx().input().entries(), [&row](const auto& entry) {
        const auto* button = std::get_if<toolkit::PointerButtonEvent>(&entry.event);
        return button && button->pressed && button->button == toolkit::PointerButton::Primary && row.rect.contains(button->pos);
    });
}

}  // namespace vellumary::popup_rows
