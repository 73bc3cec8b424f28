// One provider's card on the Providers tab: for now its title only; the key, the model and the
// tests come with the cards themselves.
#pragma once

#include <cstddef>
#include <vector>

#include "core/providers/catalog.h"
#include "src/app/frame/ui_message.h"
#include "src/display/toolkit/ui.h"

namespace vellumary {
class App;
}

namespace vellumary::providers_view {

// The content of the card of `entry`, the catalogue row at `index`, drawn into the card's area.
void show(toolkit::Ui& ui, const ProviderInfo& entry, std::size_t index, App& app, std::vector<UiMessage>& messages);

}  // namespace vellumary::providers_view
