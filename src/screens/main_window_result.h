// The result pane of the main screen: the target row (language picker, the note of a pair-mode
// answer's language, the model chip and Copy), the read-only result view with its whole-text
// selection, the pair-mode note, and the bottom bar with the status line, save, automatic
// read-aloud and the speaker.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::main_window {

inline constexpr float PICKER_MAX_WIDTH = 200;
inline constexpr float CHIP_MAX_TEXT = 150;
inline constexpr float CHIP_MIN_TEXT = 60;
inline constexpr float PAIR_NOTE_ROOM = 78;
inline constexpr float SAVE_SIDE = 24;

void result_pane(App& app, std::vector<UiMessage>& messages, toolkit::Ui& ui);

// The Copy button in a child area of its own over the rectangle.
toolkit::Response target_row_button(toolkit::Ui& ui, toolkit::Rect rect, bool enabled, std::string_view label);

// The floppy-disk button in a child area of its own over the rectangle.
toolkit::Response save_icon_button(toolkit::Ui& ui, toolkit::Rect rect, bool enabled);

// The target picker's width for a pane of width w, the note's room aw, the Copy button's ck, the
// chip's cb and the widest drawable name nw.
[[nodiscard]] float target_picker_width(float w, float aw, float ck, float cb, float nw);

// "→ DE" when the shown translation went into another language than the chosen one.
[[nodiscard]] std::optional<std::string> effective_target_note(const ViewState& view);

// The code of the chosen target language ("en" past the table).
[[nodiscard]] std::string_view target_code(std::size_t target_choice);

// What Copy puts on the clipboard: the full text, else the paragraphs joined with line feeds.
[[nodiscard]] std::string result_copy_text(const ViewState& view);

// The text of the pair-mode note: the language the answer is assumed to be in.
[[nodiscard]] std::string pair_note_text(const ViewState& view);

}  // namespace vellumary::main_window
