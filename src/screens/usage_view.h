// What the usage screen draws inside its report area: the table of rows, the totals, the cache
// savings, the price notes and the empty notice.
#pragma once

#include "core/usage/report.h"
#include "src/app/state/view_state.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::usage_view {

// `loaded`: a usage snapshot has arrived, so an empty report may say so.
void panel(toolkit::Ui& ui, const UsageView& usage, bool loaded, const UsageSummary& report);

}  // namespace vellumary::usage_view
