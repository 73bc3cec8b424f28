/*
 * Works out where a dropdown's list opens and how its button is tinted, as plain calculations that
 * draw nothing and keep no state. Placement sizes the list by its choices up to a cap, then weighs
 * the room below the button against the room above. The colours blend palette entries by hover and
 * press amounts held within 0 to 1.
 */
#include "src/ui/widgets/dropdown.h"

#include <algorithm>
#include <cmath>

#include "src/ui/widgets/colour.h"

namespace vellumary::widgets {
namespace {

float to_32nds(float v) { return std::round(v * 32) / 32; }

// std::clamp would hand NaN back, so it becomes 0 first.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

}  // namespace

toolkit::Rect dropdown_placement(toolkit::Rect button, toolkit::Rect screen, std::size_t choices) {
    const toolkit::Rect s{{to_32nds(screen.min.x), to_32nds(screen.min.y)}, {to_32nds(screen.max.x), to_32nds(screen.max.y)}};
    // Counted in floating point so a huge list cannot overflow; the cap applies anyway.
    const float wanted =
        std::min(static_cast<float>(choices) * DROPDOWN_ROW_HEIGHT + DROPDOWN_LIST_PADDING, DROPDOWN_MAX_HEIGHT);
    const float below = s.max.y - button.max.y - DROPDOWN_SCREEN_MARGIN;
    const float above = button.min.y - s.min.y - DROPDOWN_SCREEN_MARGIN;
    const float width = std::max(button.width(), DROPDOWN_MIN_WIDTH);
    // The left margin is applied last, so it wins when the list is wider than the screen.
    const float left = std::max(std::min(button.min.x, s.max.x - DROPDOWN_SCREEN_MARGIN - width),
                                s.min.x + DROPDOWN_SCREEN_MARGIN);
    // Opens upwards only when the list does not fit below and there is more room above.
    if (below >= wanted || below >= above) {
        const float height = std::min(wanted, std::max(below, DROPDOWN_MIN_HEIGHT));
        const float top = button.max.y + DROPDOWN_GAP;
        return {{left, top}, {left + width, top + height}};
    }
    const float height = std::min(wanted, std::max(above, DROPDOWN_MIN_HEIGHT));
    const float bottom = button.min.y - DROPDOWN_GAP;
    return {{left, bottom - height}, {left + width, bottom}};
}

DropdownColours dropdown_button_colours(const Palette& palette, float hover, float press) {
    const float h = clamp01(hover);
    const float p = clamp01(press);
    const Rgba fill = mix(mix(palette.field, Rgba::white(), 0.05f * h), Rgba::black(), 0.1f * p);
    return {fill, mix(palette.field_border, palette.text, 0.3f * h)};
}

}  // namespace vellumary::widgets
