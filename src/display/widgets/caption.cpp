/*
 * Places a single line of regular text by its measured height and hands back its rectangle, so
 * that a caller can line up other things with it.
 */
#include "src/display/widgets/caption.h"

#include <string>

#include "src/display/toolkit/text.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::widgets {

toolkit::Rect caption(toolkit::Ui& ui, float y0, float y1, float x, std::string_view text, toolkit::Rgba colour) {
    auto galley = toolkit::layout_simple(ui.ctx().fonts(), text, regular(CAPTION_SIZE), colour);
    const toolkit::Vec2 size = galley->size();
    // With a band from 10 to 40 and a text 16 high, the top is 25 - 8 = 17.
    const toolkit::Vec2 top_left{x, (y0 + y1) / 2 - size.y / 2};
    if (!galley->empty()) ui.painter().galley(top_left, galley, colour);
    return toolkit::Rect::from_min_size(top_left, size);
}

}  // namespace vellumary::widgets
