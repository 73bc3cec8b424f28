#include "src/screens/usage_view.h"

namespace vellumary::usage_view {

// The table, the totals, the savings and the notes come with the usage report's own drawing.
void panel(toolkit::Ui&, const UsageView&, bool, const UsageSummary&) {}

}  // namespace vellumary::usage_view
