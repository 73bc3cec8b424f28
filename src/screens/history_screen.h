// The history screen: the search field, the list of the matching entries with one layout of row
// buttons for every row, the notice when nothing is listed, and the footer with the two-click
// "Clear all" and the undo of a deletion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/geometry.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary {

// How every row places its Delete, Reload and Copy buttons, decided once per frame.
struct RowButtonLayout {
    enum class Mode : std::uint8_t { OneRowWide = 0, OneRowNarrow = 1, Wrapped = 2 };
    Mode mode = Mode::OneRowWide;
    // The buttons on each line below the texts (Wrapped); the one-line modes hold all three on one.
    std::array<std::uint8_t, 3> lines{3, 0, 0};

    friend bool operator==(const RowButtonLayout&, const RowButtonLayout&) = default;
};

}  // namespace vellumary

namespace vellumary::history_screen {

inline constexpr float wide_side = 16;
inline constexpr float narrow_side = 12;
inline constexpr float row_base_height = 118;
inline constexpr float button_line_height = 36;

// The button widths (label and both sides) of Delete, Reload and Copy.
struct ButtonWidths {
    float delete_button = 0;
    float reload_button = 0;
    float copy_button = 0;

    [[nodiscard]] float sum() const { return delete_button + reload_button + copy_button; }
};

// `row_width` is what a row leaves for its texts and buttons; one line of buttons is taken only
// when it still leaves 80 px for the texts.
[[nodiscard]] RowButtonLayout row_button_layout(float row_width, ButtonWidths wide, ButtonWidths narrow);
[[nodiscard]] float row_height(const RowButtonLayout& layout);

// The footer's top: 54 px above the screen's bottom, but never nearer than 146 px to its top.
[[nodiscard]] float footer_top(toolkit::Rect screen);

// The rows of `count` at `pitch` apart that meet the visible band [top, bottom) of the content;
// none when no row does.
struct RowRange {
    std::size_t first = 0;
    std::size_t last = 0;  // inclusive
};
[[nodiscard]] std::optional<RowRange> visible_rows(std::size_t count, float pitch, float top, float bottom);

// What the list area says when nothing is listed: an empty history, or a search without a match.
[[nodiscard]] std::string_view empty_notice_key(const HistoryView& history);

[[nodiscard]] std::vector<UiMessage> show(toolkit::Ui& root, App& app);

}  // namespace vellumary::history_screen
