/*
 * Builds the events and text that report an engine request as failed or not carried out. Each
 * event builder moves its strings into the event and copies the caller's request number unchanged,
 * so an answer stays tied to its request.
 */
#include "core/engine/answers.h"

#include <fmt/format.h>

namespace vellumary::engine {

std::string runtime_unavailable_text(std::string_view error_text) {
    return fmt::format("the network runtime is unavailable: {}", error_text);
}

AppEvent models_listed_failure(std::string provider, ProviderError error, uint64_t request) {
    // Holds the error in the result type a successful listing would also use, shared and const, so
    // copies of the pointer refer to one result.
    auto result = std::make_shared<const ModelListResult>(std::unexpected(std::move(error)));
    return AppEvent::ModelsListed{std::move(provider), std::move(result), request};
}

AppEvent key_tested_failure(std::string provider, std::string_view message, std::string_view api_key,
                            std::optional<std::string> model, uint64_t request) {
    KeyTestOutcome outcome;
    outcome.kind = KeyTestOutcome::Verdict::Failed;
    // A missing model becomes an empty string, so the outcome does not tell the two apart.
    outcome.model = std::move(model).value_or(std::string());
    outcome.detail = probe::error_excerpt(message, api_key);
    return AppEvent::KeyTested{std::move(outcome), std::move(provider), request};
}

AppEvent ollama_not_checked(uint64_t request) {
    return AppEvent::OllamaChecked{{}, std::unexpected(VersionFailure::Failed), false, request};
}

AppEvent pull_failed(std::string text, uint64_t request) {
    return AppEvent::OllamaPullEnded{PullOutcome::failed(std::move(text)), request};
}

}  // namespace vellumary::engine
