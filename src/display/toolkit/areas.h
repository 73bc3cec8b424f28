// Areas beside the plain layout: vertical scroll areas, foreground pop-up areas at a fixed
// position and hover tooltips.
#pragma once
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#include "src/display/toolkit/scroll_style.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::toolkit {

// A stretch of a scroll area's content, from the content's top.
struct ContentSpan {
    float top = 0;
    float bottom = 0;
};

struct ScrollAreaOptions {
    Id salt;
    float max_height = std::numeric_limits<float>::infinity();
    float min_scrolled_height = 64;
    bool stick_to_bottom = false;
    // This frame's content shows from its top, as for a new list.
    bool to_top = false;
    // This frame's content scrolls just far enough to show the span whole (from the top when it
    // cannot show whole); none leaves the scroll where the wheel or the bar put it.
    std::optional<ContentSpan> reveal;
    // None: the bar of the area the scroll area is drawn in.
    std::optional<ScrollBarStyle> bar;
};

// Shows a vertical scroll area at the area's next place, as wide as the area; the content gets
// an area over the scrolled content and the visible rectangle. The bar shows only when the
// content is taller than the area. Gives false when the content did
// not run (the area had no room).
bool scroll_area(Ui& ui, const ScrollAreaOptions& options, const std::function<void(Ui&, Rect visible)>& content);

// An area in front of everything at a fixed screen position, at least the given size. Gives the
// area's rectangle. An area without input lets the pointer through to what lies under it.
Rect foreground_area(Context& ctx, Id id, Vec2 pos, Vec2 min_size, const std::function<void(Ui&)>& content,
                     bool takes_input = true);

// Shows the text as a tooltip beside the pointer while the widget is hovered.
Response& on_hover_text(Ui& ui, Response& response, std::string_view text);

}  // namespace vellumary::toolkit
