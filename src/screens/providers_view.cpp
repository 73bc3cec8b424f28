#include "src/screens/providers_view.h"

#include "src/display/widgets/buttons.h"

namespace vellumary::providers_view {

void show(toolkit::Ui& ui, const ProviderInfo& entry, std::size_t /*index*/, App& /*app*/,
          std::vector<UiMessage>& /*messages*/) {
    (void)widgets::section_heading(ui, entry.display_name);
}

}  // namespace vellumary::providers_view
