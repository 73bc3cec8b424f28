#include "src/screens/prefs_view.h"

namespace vellumary::prefs_view {

// Stand-in until the tab bodies are built: an empty body.

void panel(toolkit::Ui& /*ui*/, float /*width*/, App& /*app*/, std::vector<UiMessage>& /*messages*/) {}

}  // namespace vellumary::prefs_view
