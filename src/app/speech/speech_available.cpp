// Whether dictation or read-aloud can run with the current choices, and what their services
// are handed.
#include "core/base/unicode.h"
#include "core/providers/catalog.h"
#include "core/settings/speech_engines.h"
#include "src/app/state/app.h"

namespace vellumary {

// Resolves the stored choice to a provider. One that requires a key is judged by whether its row
// has one stored, any other by its server address and model.
bool App::speech_available(SpeechKind kind) const {
    const SpeechSettings& speech = view_state.settings.speech;
    const VoiceChoice& choice = kind == SpeechKind::Dictation ? speech.stt : speech.tts;
    const engines::Resolved resolved = engines::resolve(choice, kind);
    const ProviderInfo* entry = catalog::find(resolved.engine.provider);
    if (entry == nullptr) return false;
    const auto index = catalog::index_of(*entry);
    if (catalog::requires_key(entry->auth_style)) {
        // An index past the rows answers false, so the bounds test must stay first.
        return index < providers().rows.size() && providers().rows[index].has_api_key;
    }
    if (unicode::trim(providers().ollama_server_url).empty()) return false;
    // An engine whose any_model is 0 passes without a model; any other needs one that is not
    // blank.
    return resolved.engine.any_model == 0 || !unicode::trim(resolved.model).empty();
}

SpeechTarget App::speech_engine(SpeechKind kind, VoiceChoice choice, std::optional<SecretString> key) const {
    const engines::Resolved resolved = engines::resolve(choice, kind);
    SpeechTarget target;
    if (const ProviderInfo* entry = catalog::find(resolved.engine.provider)) {
        // A provider that the catalog does not know leaves target.provider at its default.
        target.provider = provider_row(providers().rows, catalog::index_of(*entry));
    }
    target.choice = std::move(choice);
    target.server_url = providers().ollama_server_url;
    target.key = std::move(key);
    return target;
}

}  // namespace vellumary
