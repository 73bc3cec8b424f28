// How the first-launch assistant borrows the chosen provider's card: the key it tests there and
// the card's own key, held from the assistant's first change and given back unless the key the
// assistant stored replaced it.
#pragma once

#include "src/app/settings/provider_rows.h"
#include "src/app/state/view_state.h"

namespace vellumary::app {

// Keeps the card's key as it stands, unless one is held already.
void hold_card_key(AssistantState& assistant, const ProviderRow& row);

// The assistant's key was edited: the card's test and key are reset, its own key held first.
void reset_card_for_edit(AssistantState& assistant, ProviderRow& row);

// The card's test goes back to untested and the held key, if any, back onto the card.
void give_back_card(AssistantState& assistant, ProviderRow& row);

// Whether the key may be tested now: not saving, a provider that needs a key, a key that is not
// blank, and a card that was not tested, served a listing, or found the server unreachable.
[[nodiscard]] bool assistant_may_test(const AssistantState& assistant, const ProviderRow& row);

}  // namespace vellumary::app
