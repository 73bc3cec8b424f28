// The one-line caption of the panes' rows: a small muted text centred in a band.
#pragma once

#include <string_view>

#include "src/display/toolkit/geometry.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::widgets {

inline constexpr float CAPTION_SIZE = 12.5f;

// Lays the text out on one line at 12.5 px, its left edge at x and centred between y0 and y1,
// paints it unless it is empty, and gives its rectangle.
toolkit::Rect caption(toolkit::Ui& ui, float y0, float y1, float x, std::string_view text, toolkit::Rgba colour);

}  // namespace vellumary::widgets
