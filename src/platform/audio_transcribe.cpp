/*
 * Sends one recording through the network runtime and blocks until the task has ended. Failures of
 * the runtime, the client or the task itself are logged in detail and shown as one general text.
 * An error from the transcription itself is instead put into words with the provider's name.
 */
#include "src/platform/audio_transcribe.h"

#include "core/i18n/i18n.h"
#include "core/base/log.h"
#include "core/net/runtime.h"
#include "core/providers/catalog.h"
#include "core/speech/stt.h"
#include "src/platform/audio_errors.h"

namespace vellumary::audio {

namespace {

// A provider missing from the catalog is shown by the engine's own label.
std::string_view shown_provider_name(const SpeechEngine& engine) {
    if (const ProviderInfo* entry = catalog::find(engine.provider)) return entry->display_name;
    return engine.label;
}

std::string failed() { return std::string(i18n::tr("DictationFailed")); }

}  // namespace

std::expected<std::string, std::string> transcribe(DictationAudio audio, SpeechTarget target,
                                                   const net::CancellationToken& token, const NetworkSource& network) {
    const auto resolved = engines::resolve(target.choice, SpeechKind::Dictation);
    auto runtime = network.runtime();
    if (!runtime) {
        log::warn(LOG_TARGET, "the dictation's network runtime did not start: {}", runtime.error().message());
        return std::unexpected(failed());
    }
    auto client = network.client();
    if (!client) {
        log::warn(LOG_TARGET, "the dictation's HTTP client is unavailable: {}", client.error());
        return std::unexpected(failed());
    }
    // The engine is resolved above, before the target's members are moved out here.
    const stt::TranscriptionTarget transcription{resolved.engine, std::string(resolved.model), std::move(target.provider),
                                                 std::move(target.server_url), std::move(target.key)};
    // Waiting here keeps `audio` and `transcription`, both locals of this call, alive until the
    // task is done.
    auto joined = runtime->get().spawn(stt::transcribe(client->get(), token, audio, transcription)).wait();
    if (!joined) {
        log::warn(LOG_TARGET, "the dictation failed: {}", joined.error().text());
        return std::unexpected(failed());
    }
    // The outer result covers the task, the inner one the transcription.
    if (*joined) return std::move(**joined);
    return std::unexpected(transcription_error_text(joined->error(), shown_provider_name(resolved.engine)));
}

}  // namespace vellumary::audio
