// The left part of the result pane's bottom bar: what the pane is doing or what the shown
// translation cost, the busy dots while a job runs, and the badge of a translation that came
// from the cache.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::main_window {

inline constexpr double DOT_CYCLE_SECONDS = 1.2;
inline constexpr double DOT_REPAINT_SECONDS = 0.1;
inline constexpr float DOTS_MIN_WIDTH = 14;
inline constexpr float DOTS_ROOM = 20;

// A result is shown: a finished result text, or a line of live result text.
[[nodiscard]] bool result_exists(const ViewState& v);

// The status text of this frame, from the App's state and the interface language.
[[nodiscard]] std::optional<std::string> result_status(const App& app);
[[nodiscard]] std::optional<std::string> result_status(const ViewState& view);

// "First word … ms · … words/s", then the tokens and the price when known.
[[nodiscard]] std::string figures_line(const JobStats& stats);

// The radius of dot i (0, 1, 2) at a phase in [0, 1).
[[nodiscard]] float dot_radius(double phase, int i);
// The dots' phase at a time in seconds.
[[nodiscard]] double dot_phase(double seconds);

// Where the bar's left part lies: the pane's left and right edges, the bar's band and the width
// of the bar's right-hand group.
struct StatusBand {
    float left = 0;
    float right = 0;
    float top = 0;
    float bottom = 0;
    float group_width = 0;
};

// Draws the dots, the status text with its price tooltip and the cached badge.
void status_bar(const App& app, const std::optional<std::string>& text, std::vector<UiMessage>& messages,
                toolkit::Ui& ui, const StatusBand& band);

}  // namespace vellumary::main_window
