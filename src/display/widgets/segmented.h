// The segmented control: a row of equal segments in a recessed card, one of them selected, as the
// preferences' tab strip, the theme selector and the speech tier selectors show it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "src/display/toolkit/ui.h"

namespace vellumary::widgets {

inline constexpr float SEGMENTED_HEIGHT = 40;
inline constexpr float SEGMENT_HEIGHT = 34;
inline constexpr float SEGMENTED_INSET = 3;  // between the card's edge and the segments
inline constexpr std::uint8_t SEGMENTED_RADIUS = 10;
inline constexpr std::uint8_t SEGMENT_RADIUS = 7;

// The control's width for this many segments `segment` wide.
[[nodiscard]] float segmented_width(std::size_t count, float segment);

// One segment: the active surface when selected (white label), else a raised surface fading in
// with hover or press; the label in the strong family at 14, centred.
void paint_segment(toolkit::Ui& ui, const toolkit::Response& response, std::string_view label, bool selected);

// The control at the area's cursor, one segment `segment` wide per label, the selected one (none
// past the labels) shown active; each segment senses clicks and takes the focus, its id the
// control's with ("segment", i), its label its accessible label. Gives the segment activated in
// this frame (the last one, should two be), the selected one included.
[[nodiscard]] std::optional<std::size_t> segmented(toolkit::Ui& ui, float segment, std::span<const std::string_view> labels,
                                                   std::size_t selected);

}  // namespace vellumary::widgets
