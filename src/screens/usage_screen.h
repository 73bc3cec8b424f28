// The usage screen: the period picker, the "since" line, the report of the chosen period and the
// two-click reset of the counters.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "core/usage/report.h"
#include "src/app/frame/ui_message.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::usage_screen {

// The report of the snapshot for the chosen period, built anew.
[[nodiscard]] UsageSummary report(const UsageView& usage, CalendarDay today);
// The report as the screen draws it: kept in `usage` and built again only when the snapshot, the
// period or the day taken as today changed.
[[nodiscard]] const UsageSummary& shown_report(UsageView& usage, CalendarDay today);

// The since line's text in the current language, or none without a reset and without buckets.
[[nodiscard]] std::optional<std::string> since_text(const UsageView& usage);
// The since line as the screen draws it: kept in `usage` and built again only when the snapshot,
// the reset's local day or the language changed.
[[nodiscard]] const std::optional<std::string>& shown_since(UsageView& usage);

[[nodiscard]] std::vector<UiMessage> show(toolkit::Ui& root, App& app);

}  // namespace vellumary::usage_screen
