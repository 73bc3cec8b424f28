/*
 * Builds the two sets of speech functions that the App can run on: one whose functions return a
 * fixed error, and one that forwards to the platform's audio code. Both fill the same struct of
 * shared pointers, so a job can hold a single function and outlive the struct it came from.
 * Building a set opens no device, since the sound host is asked for inside the calls.
 */
#include "src/app/speech/speech_services.h"

#include "src/platform/linux/sdl_audio_host.h"

namespace vellumary::app {

SpeechServices failing_speech_services() {
    return {
        std::make_shared<const SpeechServices::Speak>(
            [](ReadAloudRequest, SpeechTarget) -> std::expected<std::unique_ptr<audio::ReadingHandle>, std::string> {
                // The failure is a returned value, so a reading worker takes its usual error path
                // and ends Failed with this text.
                return std::unexpected(std::string("no sound output device"));
            }),
        std::make_shared<const SpeechServices::OpenMicrophone>(
            []() -> std::expected<std::unique_ptr<capture::CaptureSession>, std::string> {
                return std::unexpected(std::string("no microphone was found"));
            }),
        std::make_shared<const SpeechServices::Transcribe>(
            [](DictationAudio, SpeechTarget, const net::CancellationToken&) -> std::expected<std::string, std::string> {
                return std::unexpected(std::string("no transcription service"));
            }),
    };
}

SpeechServices system_speech_services() {
    return {
        std::make_shared<const SpeechServices::Speak>([](ReadAloudRequest request, SpeechTarget target) {
            audio::ReadingEnvironment environment;
            environment.host = audio::sdl_host();
            return audio::speak(std::move(request), std::move(target), environment);
        }),
        std::make_shared<const SpeechServices::OpenMicrophone>(
            [] { return capture::open_microphone(*audio::sdl_host()); }),
        std::make_shared<const SpeechServices::Transcribe>(
            [](DictationAudio audio, SpeechTarget target, const net::CancellationToken& token) {
                return audio::transcribe(std::move(audio), std::move(target), token);
            }),
    };
}

}  // namespace vellumary::app
