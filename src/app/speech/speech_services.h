// The App's three speech services as replaceable shared functions, so that a test or a system
// without sound can stand in for them.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "src/platform/audio_capture.h"
#include "src/platform/audio_speak.h"
#include "src/platform/audio_transcribe.h"

namespace vellumary::app {

struct SpeechServices {
    using Speak = std::function<std::expected<std::unique_ptr<audio::ReadingHandle>, std::string>(
        ReadAloudRequest request, SpeechTarget target)>;
    using OpenMicrophone = std::function<std::expected<std::unique_ptr<capture::CaptureSession>, std::string>()>;
    using Transcribe = std::function<std::expected<std::string, std::string>(
        DictationAudio audio, SpeechTarget target, const net::CancellationToken& token)>;

    std::shared_ptr<const Speak> speak;
    std::shared_ptr<const OpenMicrophone> open_microphone;
    std::shared_ptr<const Transcribe> transcribe;
};

// Services that fail at once: "no sound output device", "no microphone was found" and
// "no transcription service".
[[nodiscard]] SpeechServices failing_speech_services();

// The system's sound card and the providers' speech services.
[[nodiscard]] SpeechServices system_speech_services();

}  // namespace vellumary::app
