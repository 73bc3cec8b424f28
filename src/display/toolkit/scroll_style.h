// How a scroll area's bar looks and where it sits: its widths at rest and near the pointer, its
// margins, whether it floats over the content, and its opacities and colours by state.
#pragma once

#include <optional>

#include "src/display/toolkit/geometry.h"

namespace vellumary::toolkit {

// An opacity for each state of the bar: the pointer away from the area, over the area, and on
// the bar or dragging its handle.
struct BarOpacity {
    float dormant = 0;
    float active = 0.6f;
    float interacting = 1;
};

struct ScrollBarStyle {
    float dormant_width = 4;  // at rest (floating bars only)
    float active_width = 8;   // with the pointer on the bar, and always for a bar that does not float
    float handle_min_length = 12;
    float inner_margin = 4;  // between the content and a bar that does not float
    float outer_margin = 0;  // between the bar and the area's right edge
    // Drawn over the content, which keeps the area's whole width.
    bool floating = true;
    BarOpacity background{0, 0.4f, 0.7f};
    BarOpacity handle{0, 0.6f, 1};
    // The handle at rest, with the pointer on it and while dragged; none: the style's stroke colour.
    std::optional<Rgba> idle_colour;
    std::optional<Rgba> hovered_colour;
    std::optional<Rgba> pressed_colour;
};

}  // namespace vellumary::toolkit
