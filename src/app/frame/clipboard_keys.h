// The window's clipboard chords, rewritten in the raw input before the toolkit's pass: copy and
// cut chords become the toolkit's Copy and Cut events (with the chord's modifiers), so every text
// field copies and cuts the same way; paste chords are taken out and a clipboard read is asked for instead.
#pragma once

#include <optional>

#include "src/display/toolkit/input.h"

namespace vellumary::app {

// What the filter keeps across frames.
struct PasteChord {
    bool paste_pending = false;             // = App::paste_pending: a read asked for, not yet delivered
    std::optional<toolkit::Key> paste_key;  // = App::paste_key: the key of the last chord taken out
    toolkit::Modifiers pending_paste_modifiers;  // of the chord that asked for the pending read
};

// One raw event: whether it stays in the input (it may be rewritten in place). Sets `start_read`
// when a paste chord arrived while no read was pending.
[[nodiscard]] bool normalize_clipboard_keys(toolkit::InputEvent& event, PasteChord& state, bool& start_read);

// The filter over the frame's whole raw input, in order; gives whether a read must be asked for.
[[nodiscard]] bool normalize_clipboard_input(toolkit::InputLog& input, PasteChord& state);

}  // namespace vellumary::app
