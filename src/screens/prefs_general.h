// The General tab: the Interface, Behavior & defaults, Activation hotkey and Voice cards, and the
// rules by which its language drop-downs and size stepper read and write the working settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::prefs_view {

// The size limit's bounds and step, in kilobytes.
inline constexpr std::uint32_t LIMIT_LOWEST = 50;
inline constexpr std::uint32_t LIMIT_HIGHEST = 2000;
inline constexpr std::uint32_t LIMIT_STEP = 50;
// The target shown when the stored one is no language of the list.
inline constexpr std::string_view FALLBACK_TARGET = "fr";

// The limit after a step (−1 lower, +1 raise): a value below the bounds only rises to the lowest,
// one above them only falls to the highest, any other moves by 50 within them.
[[nodiscard]] std::uint32_t stepped_limit(std::uint32_t limit, std::int8_t step);

// The source drop-down: item 0 detects the language, item i is row i − 1 (codes compared exactly).
[[nodiscard]] std::size_t source_item(std::string_view code);
[[nodiscard]] std::string source_code(std::size_t item);
// The target drop-down: the row of the code, else the row of "fr".
[[nodiscard]] std::size_t target_item(std::string_view code);
// The secondary drop-down: item 0 is "Disabled" (none, empty or no row's code), item i row i − 1;
// item 0 stores an empty text.
[[nodiscard]] std::size_t secondary_item(const std::optional<std::string>& code);
[[nodiscard]] std::string secondary_code(std::size_t item);

// The tab's four cards in the column; edits the App's working copies and queues SetLanguage,
// SetTheme and DictationChoiceChanged.
void general_tab(toolkit::Ui& column, App& app, std::vector<UiMessage>& messages);

// Pearl and Graphite as a segmented control, the selected one following the window's dark mode;
// a click queues SetTheme with its segment's value, also on the selected one.
void theme_selector(toolkit::Ui& ui, std::vector<UiMessage>& messages);

// The Start minimized check box 20 in, inactive (keeping its value) unless Start with OS is on.
void start_minimized_row(toolkit::Ui& ui, bool start_with_os, bool& start_minimized);

}  // namespace vellumary::prefs_view
