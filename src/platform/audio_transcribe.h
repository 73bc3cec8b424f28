// The dictation's transcription service: one finished recording to text, or an interface text.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <system_error>

#include "core/net/cancellation.h"
#include "core/net/client.h"
#include "core/net/runtime.h"
#include "core/speech/errors.h"

namespace vellumary::audio {

// Where the run time and the HTTP client come from; tests hand in their own.
struct NetworkSource {
    std::function<std::expected<std::reference_wrapper<net::Runtime>, std::error_code>()> runtime = net::build_runtime;
    std::function<std::expected<std::reference_wrapper<HttpClient>, NetError>()> client = client::shared;
};

// Blocks the calling thread for the whole exchange; never call it on the UI thread. The text
// comes back exactly as the provider gave it.
[[nodiscard]] std::expected<std::string, std::string> transcribe(DictationAudio audio, SpeechTarget target,
                                                                 const net::CancellationToken& token,
                                                                 const NetworkSource& network = {});

}  // namespace vellumary::audio
