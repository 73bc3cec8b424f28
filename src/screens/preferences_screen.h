// The preferences screen's frame: the hot-key capture first, the Back button and title, the five
// tabs as a segmented strip or, when the window is too narrow, a drop-down, and the scroll area
// with the tab's body. Edited API keys are saved when the tab changes and when the screen is left.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "src/app/settings/provider_rows.h"
#include "src/app/frame/ui_message.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::preferences_screen {

inline constexpr std::size_t TAB_COUNT = 5;

// Every row whose key was edited, in catalogue order, is handed to the key store.
void save_edited_keys(std::span<ProviderRow> rows, std::vector<UiMessage>& messages);

// Back or Escape: the hot-key recording ends, edited keys are saved and the screen closes.
void leave(App& app, std::vector<UiMessage>& messages);

// A tab picked in the tab row; a different one saves edited keys first. Off the General tab no
// hot key is recorded.
void pick_tab(App& app, std::optional<std::size_t> picked, std::vector<UiMessage>& messages);

// Whether the strip of five segments this wide fits in a window this wide.
[[nodiscard]] bool strip_fits(float segment_width, float window_width);

[[nodiscard]] std::vector<UiMessage> show(toolkit::Ui& root, App& app);

}  // namespace vellumary::preferences_screen
