// The main screen's paste filter: it takes pasted text and images out of the source editor's
// input for the program to handle, and turns the release of a paste key whose press was taken
// before the screen saw it into a read request.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/base/color_image.h"
#include "src/display/toolkit/input.h"

namespace vellumary::main_window {

// Kept in the App across frames.
struct PasteKeys {
    bool paste_key_down = false;  // = App::paste_key_down: Insert, V or Paste pressed, not yet released
    bool paste_seen = false;      // = App::paste_seen: a paste was taken since that key went down
};

// The caller's, new for every pass.
struct PasteTake {
    std::optional<std::string> taken_text;
    bool image_taken = false;
    bool read_request = false;
};

// One event of the main screen's input: whether it stays. `pasted_image` is `App::pasted_image`.
[[nodiscard]] bool take_paste_events(const toolkit::InputEvent& event, PasteKeys& keys,
                                     std::shared_ptr<const ColorImage>& pasted_image, PasteTake& take);

// The filter over the frame's input, in order; the events it does not keep are consumed.
[[nodiscard]] PasteTake take_paste_input(toolkit::InputLog& input, PasteKeys& keys,
                                         std::shared_ptr<const ColorImage>& pasted_image);

}  // namespace vellumary::main_window
