// The request bodies of a dictation upload and the text picked out of the answers.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/net/cancellation.h"
#include "core/net/client.h"
#include "core/settings/speech_engines.h"
#include "core/speech/errors.h"

namespace vellumary::stt {

inline constexpr std::string_view BOUNDARY = "VellumaryDictation7f3c9a1e";
inline constexpr size_t ANSWER_CAP = 1048576;

// The trimmed language when it is 1 to 16 ASCII letters or '-'; none otherwise.
[[nodiscard]] std::optional<std::string> language_hint(const DictationAudio& audio);

void text_part(std::vector<unsigned char>& body, std::string_view name, std::string_view value);
void file_part(std::vector<unsigned char>& body, std::span<const unsigned char> wav);

// The multipart form: for `Stt` the model (and language) before the file, else the file first.
[[nodiscard]] std::vector<unsigned char> multipart_request(RequestStyle style, const DictationAudio& audio,
                                                           std::string_view model);

// The compact JSON body of an interactions upload, keys in ascending byte order.
[[nodiscard]] std::string json_request(std::string_view model, std::span<const unsigned char> wav,
                                       const std::optional<std::string>& hint);

// 30 s plus one second per 32,768 bytes of body.
[[nodiscard]] std::chrono::nanoseconds answer_deadline(size_t length);

// The recognised text of a 2xx answer body of that style, or `Unreadable` with a fixed text.
[[nodiscard]] std::expected<std::string, TranscriptionError> answer_text(RequestStyle style, std::string_view body);

// The resolved engine context of one transcription.
struct TranscriptionTarget {
    const SpeechEngine& engine;
    std::string model;  // as resolved, untrimmed
    ProviderConfig provider;
    std::string server_url;
    std::optional<SecretString> key;
};

// The request of a transcription with the one host it may go to; nothing is sent.
struct PreparedUpload {
    HttpRequest request;
    client::HostSet allowed;
};
[[nodiscard]] std::expected<PreparedUpload, TranscriptionError> prepare_upload(const DictationAudio& audio,
                                                                             const TranscriptionTarget& target);

// Sends the WAV and gives the recognised text unchanged. The references must outlive the call.
[[nodiscard]] asio::awaitable<std::expected<std::string, TranscriptionError>> transcribe(
    HttpClient& client, net::CancellationToken token, const DictationAudio& audio, const TranscriptionTarget& target);

}  // namespace vellumary::stt
