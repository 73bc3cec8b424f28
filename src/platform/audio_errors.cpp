/*
 * Turns typed speech errors into translated texts, choosing the most specific one the error allows
 * and ending at a general text. The detail goes to the log, except for a cancelled reading or
 * transcription, which still gets the general text.
 */
#include "src/platform/audio_errors.h"

#include "core/i18n/i18n.h"
#include "core/base/log.h"
#include "core/onboarding/onboarding.h"

namespace vellumary::audio {

// Only a recording that is too long gets the general dictation text; the other errors are put down
// to the microphone.
std::string dictation_error_text(DictationError error) {
    log::warn(LOG_TARGET, "the microphone failed: {}", speech::error_text(error));
    if (std::holds_alternative<DictationError::TooLong>(error.value)) return std::string(i18n::tr("DictationFailed"));
    return std::string(i18n::tr("MicrophoneUnavailable"));
}

std::string read_aloud_error_text(const ReadAloudError& error, std::string_view provider) {
    if (!speech::is_cancelled(error)) log::warn(LOG_TARGET, "the reading failed: {}", speech::error_text(error));
    const auto* synthesis = std::get_if<ReadAloudError::Synthesis>(&error.value);
    // The nested error is held by pointer and may be null, so it is tested before use.
    if (synthesis != nullptr && synthesis->error) {
        if (const auto* e = std::get_if<SynthesisError::Provider>(&synthesis->error->value)) {
            // When key_test_text has no text for the error, control falls through to the general
            // one.
            if (auto text = onboarding::key_test_text(e->error, provider)) return std::move(*text);
        }
        if (const auto* e = std::get_if<SynthesisError::NoKey>(&synthesis->error->value))
            return i18n::tr_args("ErrProviderNoKey", {e->provider});
    }
    return std::string(i18n::tr("SpeechFailed"));
}

std::string transcription_error_text(const TranscriptionError& error, std::string_view provider) {
    if (!speech::is_cancelled(error)) log::warn(LOG_TARGET, "the dictation failed: {}", speech::error_text(error));
    if (const auto* e = std::get_if<TranscriptionError::NoKey>(&error.value))
        return i18n::tr_args("ErrProviderNoKey", {e->provider});
    if (const auto* e = std::get_if<TranscriptionError::Provider>(&error.value)) {
        if (auto text = onboarding::key_test_text(e->error, provider)) return std::move(*text);
    }
    return std::string(i18n::tr("DictationFailed"));
}

}  // namespace vellumary::audio
