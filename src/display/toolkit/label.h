// A laid-out text shown as a label that the pointer can select: a press and drag marks a range,
// which the frame's Copy or Cut command puts on the clipboard. One label holds the selection at
// a time; a press anywhere else ends it.
#pragma once

#include <cstddef>
#include <memory>

#include "src/display/toolkit/text.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::toolkit {

struct LabelSelection {
    Id owner;
    std::size_t anchor = 0;  // byte offsets into the owner's text
    std::size_t cursor = 0;
    bool dragging = false;
};

// Where the selection is kept in the widget memory.
[[nodiscard]] Id label_selection_id();

// The byte offset in the galley's text nearest to a point relative to its top-left corner.
[[nodiscard]] std::size_t byte_at(const Galley& galley, Vec2 point);

// Shows the galley at the area's next place, painted in `colour` (the colour of glyphs laid out
// without one); `highlight_all` paints the selection background behind the whole text first.
Response selectable_label(Ui& ui, const std::shared_ptr<const Galley>& galley, Rgba colour, bool highlight_all = false);

}  // namespace vellumary::toolkit
