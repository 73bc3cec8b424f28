#include "core/providers/model_choice.h"

#include "core/base/unicode.h"

namespace vellumary::model_choice {

std::string model_for_provider(const std::map<std::string, ProviderConfig>& providers, std::string_view provider_id,
                               const catalog::MemoryProbe& memory) {
    const auto configured = providers.find(std::string(provider_id));
    if (configured != providers.end() && configured->second.model) {
        // Trimmed here, once, so that every request of the provider sends the same model text.
        const std::string_view model = unicode::trim(*configured->second.model);
        if (!model.empty()) return std::string(model);
    }
    const auto fallback = catalog::default_model(provider_id, memory);
    return fallback ? std::string(*fallback) : std::string();
}

}  // namespace vellumary::model_choice
