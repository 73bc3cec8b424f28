// Single-line and multi-line text edits over the library's text input. They edit the caller's
// buffer in place, draw no frame or background of their own, and reach the clipboard only
// through the frame's Copy, Cut and Paste events. A password edit's text is wiped from the
// library's copy and from the buffer's spare room once it stops being edited.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/ui/toolkit/fonts.h"
#include "src/ui/toolkit/ui.h"

struct ImGuiContext;

namespace vellumary::toolkit {

struct TextEditOptions {
    FontId font{"proportional", 14};
    Rgba colour = Rgba::black();
    bool multiline = false;
    bool password = false;
    std::size_t min_rows = 1;
    Vec2 min_size;  // also the edit's width
};

// Shows the edit at the area's next place under the given id.
Response text_edit(Ui& ui, Id id, std::string& buffer, const TextEditOptions& options);

// The library's own id of the text edit shown under this widget id.
[[nodiscard]] std::uint32_t text_edit_library_id(Id id);

namespace detail {
// At the end of a frame: when the password edit whose text the library holds is no longer
// edited, its copy is wiped. `owner` is the library id of that edit, 0 when none.
void wipe_released_secret(ImGuiContext& g, std::uint32_t& owner);
}  // namespace detail

}  // namespace vellumary::toolkit
