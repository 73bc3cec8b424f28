// What the first-launch assistant draws inside its frame: the page of the current step, and the
// six buttons of its bar, each queuing its message when activated.
#pragma once

#include <cstdint>
#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/display/toolkit/ui.h"
#include "src/display/widgets/palette.h"

namespace vellumary {
class App;
}

namespace vellumary::onboarding_view {

enum class AssistantButton : std::uint8_t { Later, Finish, KeepAnyway, Continue, Next, Back };

// The page of the current step at `width` inside the margins.
void page(toolkit::Ui& ui, float width, App& app, std::vector<UiMessage>& messages, const widgets::Palette& palette);

// The button's width: its label and 16 px on each side.
[[nodiscard]] float button_width(toolkit::Fonts& fonts, AssistantButton which);

// Draws the button at the area's cursor, disabled unless `enabled`; activated, it queues its
// message (Later skips the assistant).
toolkit::Response button(toolkit::Ui& ui, AssistantButton which, bool enabled, std::vector<UiMessage>& messages);

}  // namespace vellumary::onboarding_view
