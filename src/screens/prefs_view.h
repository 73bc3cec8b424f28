// The preferences' tab bodies. Still to come: for now the body draws nothing.
#pragma once

#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::prefs_view {

// The body of the preferences' scroll area at this content width: the tab `prefs_tab`, whose
// controls queue their messages into `messages`.
void panel(toolkit::Ui& ui, float width, App& app, std::vector<UiMessage>& messages);

}  // namespace vellumary::prefs_view
