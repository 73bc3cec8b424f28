// The drop-down picker's pure rules: where its pop-up list opens and the button's colours.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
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

// The names a picker offers, held by the caller as strings or as views: a fixed list of views
// passes each frame without building anything.
class DropdownChoices {
public:
    template <std::ranges::contiguous_range Names>
        requires std::same_as<std::ranges::range_value_t<Names>, std::string> ||
                 std::same_as<std::ranges::range_value_t<Names>, std::string_view>
    DropdownChoices(const Names& names)  // NOLINT: callers pass their lists as they hold them
        : size_(std::ranges::size(names)) {
        if constexpr (std::same_as<std::ranges::range_value_t<Names>, std::string>) {
            strings_ = std::ranges::data(names);
        } else {
            views_ = std::ranges::data(names);
        }
    }

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] std::string_view operator[](std::size_t i) const {
        return strings_ ? std::string_view(strings_[i]) : views_[i];
    }

private:
    const std::string* strings_ = nullptr;
    const std::string_view* views_ = nullptr;
    std::size_t size_ = 0;
};

// The picker: a button showing the current choice, and while open a list in front of everything.
// Gives the index picked in this frame. An index past the list shows an empty button.
std::optional<std::size_t> dropdown(toolkit::Ui& ui, std::string_view label, std::uint64_t current,
                                    DropdownChoices choices, float width);

// The pop-up list's rows, inside its scroll area.
struct DropdownList {
    DropdownChoices choices;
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
