/*
 * Lends a provider card's key slot to the assistant. The first edit puts the card's own key aside
 * in `card_key`, later edits leave it there, and giving it back empties the slot for the next
 * loan.
 */
#include "src/app/state/assistant_card.h"

#include "core/base/unicode.h"
#include "core/providers/catalog.h"

namespace vellumary::app {

void hold_card_key(AssistantState& assistant, const ProviderRow& row) {
    // By a second call the card may carry the assistant's key, which must not replace the held
    // one.
    if (assistant.card_key) return;
    assistant.card_key = HeldCardKey{SecretString(row.key_text.view()), row.key_edited};
}

void reset_card_for_edit(AssistantState& assistant, ProviderRow& row) {
    // Must come before the clear below, or the card's own key is lost.
    hold_card_key(assistant, row);
    row.test = KeyTestState::Untested{};
    row.key_text.clear();
}

void give_back_card(AssistantState& assistant, ProviderRow& row) {
    row.test = KeyTestState::Untested{};
    if (!assistant.card_key) return;
    row.key_text = std::move(assistant.card_key->text);
    row.key_edited = assistant.card_key->edited;
    assistant.card_key.reset();
}

bool assistant_may_test(const AssistantState& assistant, const ProviderRow& row) {
    // The range check guards the index into `PROVIDERS` on the next line.
    if (assistant.saving || !assistant.provider || *assistant.provider >= catalog::PROVIDERS.size()) return false;
    if (!catalog::requires_key(catalog::PROVIDERS[*assistant.provider].auth_style)) return false;
    if (unicode::trim(assistant.key.view()).empty()) return false;
    if (std::holds_alternative<KeyTestState::Testing>(row.test)) return false;
    const auto* tested = std::get_if<KeyTestState::Tested>(&row.test);
    // An unreachable server says nothing about the key, so the same key may be retried.
    return tested == nullptr || tested->outcome.kind == KeyTestOutcome::Verdict::Unreachable;
}

}  // namespace vellumary::app
