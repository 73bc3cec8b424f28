/*
 * Picks the adapter class for a catalogue entry's dialect and hands the caller sole ownership of a
 * new instance.
 */
#include "core/providers/adapter.h"

#include "core/providers/anthropic.h"
#include "core/providers/gemini.h"
#include "core/providers/openai_compat.h"

namespace vellumary::providers {

std::unique_ptr<ProviderAdapter> adapter_for(const ProviderInfo& entry) {
    switch (entry.dialect) {
        case WireDialect::OpenAiCompatible: return std::make_unique<OpenAiCompatAdapter>(entry.model_filter, entry.base);
        case WireDialect::Anthropic: return std::make_unique<AnthropicAdapter>(entry.model_filter);
        // Takes every dialect not named above, so a new one needs its own case.
        default: return std::make_unique<GeminiAdapter>(entry.model_filter);
    }
}

}  // namespace vellumary::providers
