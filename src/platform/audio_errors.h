// Speech failures as interface texts ready to show; each conversion logs the English text once.
#pragma once

#include <string>
#include <string_view>

#include "core/speech/errors.h"

namespace vellumary::audio {

inline constexpr std::string_view LOG_TARGET = "Vellumary::platform::audio";

[[nodiscard]] std::string dictation_error_text(DictationError error);
// `provider` is the shown name of the engine's provider.
[[nodiscard]] std::string read_aloud_error_text(const ReadAloudError& error, std::string_view provider);
[[nodiscard]] std::string transcription_error_text(const TranscriptionError& error, std::string_view provider);

}  // namespace vellumary::audio
