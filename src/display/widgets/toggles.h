// The check box with its wrapping label, the choice row (a round marker and its label, one of a
// set), and the stepper: a value between a lower and a raise button that reports the step and
// leaves the arithmetic to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "src/display/toolkit/ui.h"

namespace vellumary::widgets {

inline constexpr float CHECKBOX_BOX = 20;
inline constexpr float CHECKBOX_LABEL_INDENT = 30;  // the box and a 10 px gap
inline constexpr float STEPPER_HEIGHT = 40;

struct CheckboxRow {
    float text_top = 0;
    float box_top = 0;
    float height = 0;
};
// Places the box and the first text line on one centre line; line is the height of one text line.
[[nodiscard]] CheckboxRow checkbox_row(float line, float text_height);
[[nodiscard]] float checkbox_wrap_width(float available);
// Where a row's box (or marker) and its label wrapped at `wrap` go. The row follows the label's
// direction, which is the interface's: a right-to-left label stands at the right edge with the
// box beside it at its right, the same gap between them.
struct SidePlaces {
    toolkit::Rect box;
    toolkit::Rect text;
};
[[nodiscard]] SidePlaces side_places(toolkit::Rect row, const CheckboxRow& layout, float wrap, bool right_to_left);
// The choice row: the marker and the first line centred on each other, the row 2 taller than
// the taller of the two.
[[nodiscard]] CheckboxRow choice_row_layout(float line, float text_height);
// The value field's width for a sample text of this width.
[[nodiscard]] float stepper_value_width(float sample_width);

toolkit::Response checkbox(toolkit::Ui& ui, bool& value, std::string_view label);
// The full width, clicked anywhere; a selected row's marker is an accent disc with a white dot.
toolkit::Response choice_row(toolkit::Ui& ui, bool selected, std::string_view label);
[[nodiscard]] std::optional<std::int8_t> stepper(toolkit::Ui& ui, std::string_view value, std::string_view sample,
                                                 std::string_view lower_label, std::string_view raise_label);

}  // namespace vellumary::widgets
