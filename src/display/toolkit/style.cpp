/*
 * Builds the light and dark styles, each setting its theme flag, fills, text colour and strokes on
 * a default Style and leaving shadow, spacing and the other fields at defaults both themes share.
 */
#include "src/display/toolkit/style.h"

namespace vellumary::toolkit {

Style Style::light() {
    Style s;
    s.dark_mode = false;
    s.panel_fill = Rgba::opaque(0xf8f8f8);
    s.window_fill = Rgba::opaque(0xf8f8f8);
    s.extreme_background = Rgba::opaque(0xffffff);
    s.text_colour = Rgba::opaque(0x3c3c3c);
    s.selection_fill = Rgba::opaque(0x90d1ff);
    s.selection_stroke = {1.0f, Rgba::opaque(0x005a9c)};
    s.noninteractive_stroke = {1.0f, Rgba::opaque(0xbebebe)};
    s.text_cursor = {2.0f, Rgba::opaque(0x005a9c)};
    return s;
}

Style Style::dark() {
    Style s;
    s.dark_mode = true;
    s.panel_fill = Rgba::opaque(0x1b1b1b);
    s.window_fill = Rgba::opaque(0x1b1b1b);
    s.extreme_background = Rgba::opaque(0x0a0a0a);
    s.text_colour = Rgba::opaque(0x8c8c8c);
    // The blue that light() uses for the selection's stroke and the cursor is the fill here.
    s.selection_fill = Rgba::opaque(0x005a9c);
    s.selection_stroke = {1.0f, Rgba::opaque(0xc0deff)};
    s.noninteractive_stroke = {1.0f, Rgba::opaque(0x3c3c3c)};
    s.text_cursor = {2.0f, Rgba::opaque(0xc0deff)};
    return s;
}

}  // namespace vellumary::toolkit
