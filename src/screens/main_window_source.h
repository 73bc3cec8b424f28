// The source pane of the main screen: the source-language picker and the open-file button, the
// editor with its notes, and the bottom row with the microphone, the captions and the Improve and
// Translate (or Cancel) buttons; and the widths of that row, measured once per frame.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/i18n/i18n.h"
#include "src/app/frame/ui_message.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/buttons.h"

namespace vellumary {
class App;
}

namespace vellumary::main_window {

inline constexpr float ROW_HEIGHT = 34;
inline constexpr float OPEN_FILE_SIDE = 32;
inline constexpr float MICROPHONE_ROOM = 30;
inline constexpr float BUTTON_GAP = 6;
inline constexpr float PANE_BUTTON_PADDING = 12;
inline constexpr float EDITOR_MIN_FOR_NOTE = 72;

// What the source pane's rows need, measured by buttons_row.
struct ButtonsRowLayout {
    float picker_width = 0;
    float improve_width = 0;
    float action_width = 0;  // Translate and Cancel alike, so the button keeps its size
    bool room_for_microphone = false;
    friend bool operator==(const ButtonsRowLayout&, const ButtonsRowLayout&) = default;
};

// Fills the layout for the available width and gives the width the bottom row needs. Only while
// a frame runs (the fonts must exist).
float buttons_row(ButtonsRowLayout& layout, toolkit::Context& context, float available);

void source_pane(App& app, const ButtonsRowLayout& layout, std::vector<UiMessage>& messages, toolkit::Ui& ui);

// One of the bottom row's buttons, disabled in a scope of its own when the flag is clear.
toolkit::Response pane_button(toolkit::Ui& ui, bool enabled, std::string_view label, widgets::ButtonStyle style,
                              float min_width);

// Every language's native name, the same in every interface language, as the pickers list them.
inline constexpr std::array<std::string_view, i18n::LANGUAGE_ROWS.size()> NATIVE_NAMES = [] {
    std::array<std::string_view, i18n::LANGUAGE_ROWS.size()> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = i18n::LANGUAGE_ROWS[i].native_name;
    return names;
}();
// `first`, then every native name.
[[nodiscard]] std::array<std::string_view, NATIVE_NAMES.size() + 1> native_names_after(std::string_view first);
// The picker's 30 items: "Detect language", then every language's native name.
[[nodiscard]] std::array<std::string_view, NATIVE_NAMES.size() + 1> source_items();
// Right-to-left characters (bidi class R or AL) are present and outnumber the left-to-right ones.
[[nodiscard]] bool mostly_right_to_left(std::string_view text);
// "Drop or paste a file: PDF · Word · Text · Image" in the interface language, written into `out`
// (whose own room holds it, so that a frame showing it allocates nothing).
[[nodiscard]] std::string_view drop_hint(fmt::memory_buffer& out);
// A text job, an image job or a file examination runs: Cancel stands where Translate was.
[[nodiscard]] bool source_busy(const App& app);
// The source holds more than white space and a provider is active.
[[nodiscard]] bool source_runnable(const App& app);

}  // namespace vellumary::main_window
