// The failures of the speech subsystem with their fixed English texts (for the log only: the user
// sees interface texts made from them).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/providers/provider_error.h"
#include "core/base/secret_string.h"
#include "core/settings/settings.h"
#include "core/settings/speech_engines.h"

namespace vellumary {

// The engine context that the application hands the speak and transcribe services.
struct SpeechTarget {
    VoiceChoice choice;
    std::string server_url;   // the local server's address
    ProviderConfig provider;  // the settings' entry of the engine's provider
    std::optional<SecretString> key;
};

// A finished recording.
struct DictationAudio {
    std::vector<unsigned char> wav;
    std::optional<std::string> language;  // a hint from the caller
};

struct DictationError {
    struct NoMicrophone {};
    struct Microphone { std::string text; };
    struct TooLong {};
    std::variant<NoMicrophone, Microphone, TooLong> value;
};

struct SynthesisError {
    struct Provider { ProviderError error; };
    struct NoText {};
    struct NoKey { std::string provider; };
    struct NoModel {};
    struct Unsupported {};
    std::variant<Provider, NoText, NoKey, NoModel, Unsupported> value;
};

struct ReadAloudError {
    struct NoOutputDevice {};
    struct Device { std::string text; };
    struct Network { std::string text; };
    struct Synthesis { std::shared_ptr<const SynthesisError> error; };
    std::variant<NoOutputDevice, Device, Network, Synthesis> value;
};

struct TranscriptionError {
    struct Provider { ProviderError error; };
    struct NoSound {};
    struct NoKey { std::string provider; };
    struct NoModel {};
    struct Unsupported {};
    std::variant<Provider, NoSound, NoKey, NoModel, Unsupported> value;
};

namespace speech {

[[nodiscard]] std::string error_text(const DictationError& error);
[[nodiscard]] std::string error_text(const SynthesisError& error);
[[nodiscard]] std::string error_text(const ReadAloudError& error);
[[nodiscard]] std::string error_text(const TranscriptionError& error);

// True for a provider exchange that was cancelled: reported without a log line.
[[nodiscard]] bool is_cancelled(const ReadAloudError& error);
[[nodiscard]] bool is_cancelled(const TranscriptionError& error);

}  // namespace speech

}  // namespace vellumary
