// Single-line and multi-line text edits on the toolkit's own text layout. They edit the caller's
// buffer in place, keep every character of it, draw no frame or background of their own, and
// reach the clipboard only through the frame's Copy, Cut and Paste events. A password edit's
// text is wiped from the edit's undo record and from the buffer's spare room once it stops being
// edited.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/display/toolkit/fonts.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::toolkit {

struct TextEditOptions {
    FontId font{"proportional", 14};
    Rgba colour = Rgba::black();
    bool multiline = false;
    bool password = false;
    std::size_t min_rows = 1;
    // The direction of a line without a strong character (an empty one too): the interface's.
    bool right_to_left = false;
    Vec2 min_size;  // also the edit's width
};

// Shows the edit at the area's next place under the given id.
Response text_edit(Ui& ui, Id id, std::string& buffer, const TextEditOptions& options);

// Sets the value of this frame's access record of the edit under this widget id to the buffer:
// brought up from the value of the frame before by the edit's own change when it knows it, so
// that a key in a long text does not copy it whole.
void report_text_edit_value(Context& ctx, Id id, const std::string& buffer);

// The library's own id of the text edit shown under this widget id.
[[nodiscard]] std::uint32_t text_edit_library_id(Id id);

namespace detail {
// At the end of a frame: the editing state of an edit that is no longer edited is dropped, a
// password's wiped first.
void release_inactive_edit(Context& ctx);
}  // namespace detail

}  // namespace vellumary::toolkit
