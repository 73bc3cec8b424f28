// The drop-down picker's pure rules: where its pop-up list opens and the button's colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "src/display/toolkit/geometry.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/palette.h"

namespace vellumary::widgets {

inline constexpr float DROPDOWN_ROW_HEIGHT = 30;
inline constexpr float DROPDOWN_LIST_PADDING = 12;  // 6 px inside the pop-up on each side
inline constexpr float DROPDOWN_MAX_HEIGHT = 320;
inline constexpr float DROPDOWN_MIN_HEIGHT = 42;
inline constexpr float DROPDOWN_MIN_WIDTH = 180;
inline constexpr float DROPDOWN_SCREEN_MARGIN = 8;
inline constexpr float DROPDOWN_GAP = 6;

// The pop-up's rectangle for a button on the screen: under the button when it fits there or
// there is more room under than over it, else over it; never narrower than 180 px and kept
// 8 px inside the screen's left and right edges.
[[nodiscard]] toolkit::Rect dropdown_placement(toolkit::Rect button, toolkit::Rect screen, std::size_t choices);

struct DropdownColours {
    Rgba fill;
    Rgba outline;
};
[[nodiscard]] DropdownColours dropdown_button_colours(const Palette& palette, float hover, float press);

inline constexpr float DROPDOWN_BUTTON_HEIGHT = 34;

// The picker: a button showing the current choice, and while open a list in front of everything.
// Gives the index picked in this frame. An index past the list shows an empty button.
std::optional<std::size_t> dropdown(toolkit::Ui& ui, std::string_view label, std::uint64_t current,
                                    std::span<const std::string> choices, float width);

// The pop-up list's rows, inside its scroll area.
struct DropdownList {
    std::span<const std::string> choices;
    std::uint64_t current = 0;
    std::optional<std::size_t>* picked = nullptr;
    const Palette* palette = nullptr;
    // Opened from the keyboard: the current row (the first when none is) takes the focus.
    bool take_focus = false;
    // Set when a row holds the keyboard focus.
    bool* row_focused = nullptr;
};
// `visible` is the part of the list that shows, where the rows are laid out (on the screen).
void dropdown_list(toolkit::Ui& ui, toolkit::Rect visible, const DropdownList& list);

}  // namespace vellumary::widgets
