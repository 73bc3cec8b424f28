// The screen router: one drawing pass of the window in a fixed order (shortcuts, the current
// screen, the screen switch the pass's messages ask for), and the frame the secondary screens share.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/areas.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/palette.h"

namespace vellumary {
class App;
}

namespace vellumary::ui {

// The interface language's code for an index; "en" past the table.
[[nodiscard]] std::string_view interface_code(std::size_t index);

// Draws the window for one frame and gives the messages queued during it, in queue order; the
// screen they lead to is already set.
[[nodiscard]] std::vector<UiMessage> show(toolkit::Ui& root, App& app);

// The screen switch and resets of the pass's messages, in list order; true when one of them
// changes the screen (the router then asks for one repaint).
bool apply_navigation(App& app, const std::vector<UiMessage>& messages);

struct SecondaryScreen {
    std::string_view title_key;
    bool back_band = true;                   // the assistant draws a header of its own
    std::optional<UiMessage> leave;          // queued by Back and by Escape
    std::function<void(toolkit::Ui&)> body;  // may be empty
};

// Background, margins, the Back button and title band, the body in a scroll area, and Escape.
void secondary_frame(toolkit::Ui& ui, const SecondaryScreen& screen, std::vector<UiMessage>& messages);

// Pieces of that frame for a screen that lays out its own body: the background over the rectangle,
// the band with the Back button (true when activated) and the title, and the secondary screens'
// scroll bar (a thin floating bar in the muted text colour).
void paint_background(toolkit::Ui& ui, toolkit::Rect rect);
bool back_and_title(toolkit::Ui& ui, const SecondaryScreen& screen, std::vector<UiMessage>& messages);
[[nodiscard]] toolkit::ScrollBarStyle floating_bar(const widgets::Palette& palette);

}  // namespace vellumary::ui
