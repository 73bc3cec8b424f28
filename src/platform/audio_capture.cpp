/*
 * Opens the default microphone as a session and turns what it recorded into a WAV, with failures
 * already worded for the interface.
 */
#include "src/platform/audio_capture.h"

#include "core/i18n/i18n.h"
#include "core/base/log.h"
#include "src/platform/audio_errors.h"

namespace vellumary::capture {

// Called on an rvalue, as it uses up the session. A stream error after some samples still yields
// the WAV, with a warning; without samples it is a failure. A failed WAV conversion comes before
// both.
std::expected<FinishedRecording, std::string> CaptureSession::finish() && {
    Recording recording = take_recording(input_);
    auto wav = dictation_wav(recording.samples);
    if (!wav) return std::unexpected(audio::dictation_error_text(std::move(wav.error())));
    if (!recording.error) return FinishedRecording{std::move(*wav), std::nullopt};
    if (recording.samples.empty())
        return std::unexpected(audio::dictation_error_text({DictationError::Microphone{std::move(*recording.error)}}));
    log::warn(audio::LOG_TARGET, "the microphone failed during the dictation: {}", *recording.error);
    return FinishedRecording{std::move(*wav), std::string(i18n::tr("MicrophoneUnavailable"))};
}

std::expected<std::unique_ptr<CaptureSession>, std::string> open_microphone(audio::AudioHost& host) {
    auto input = build_input_stream(host.default_input_device());
    if (!input) return std::unexpected(audio::dictation_error_text(std::move(input.error())));
    return std::make_unique<CaptureSession>(std::move(*input));
}

}  // namespace vellumary::capture
