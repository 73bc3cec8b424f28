// When the first-launch assistant opens by itself, and how it closes: only for a user without a
// stored key and without a local model, once per run.
#include "core/base/unicode.h"
#include "src/app/state/app.h"
#include "src/app/state/assistant_card.h"

namespace vellumary {

namespace {

constexpr uint8_t probe_found_no_key = 0;
constexpr std::size_t ollama_row = 4;
constexpr std::string_view ollama_id = "Ollama";

}  // namespace

bool App::onboarding_due() const {
    if (key_probe_result != probe_found_no_key || assistant_offered) return false;
    if (providers().provider_id == ollama_id) return false;
    if (providers().rows.size() <= ollama_row) return true;
    const std::optional<std::string>& model = providers().rows[ollama_row].model;
    return !model || unicode::trim(*model).empty();
}

void App::close_onboarding(toolkit::Context& context) {
    AssistantState& assistant = view_state.assistant;
    if (assistant.provider && *assistant.provider < providers().rows.size()) {
        ProviderRow& row = providers().rows[*assistant.provider];
        // A key still on its way to the key store stays on the card, which then shows its answer;
        // any other key the assistant put there gives way to the card's own.
        if (assistant.saving) {
            row.test = KeyTestState::Untested{};
        } else {
            app::give_back_card(assistant, row);
        }
    }
    assistant = AssistantState{};
    view_state.screen = Screen::Main;
    context.request_repaint();
}

}  // namespace vellumary
