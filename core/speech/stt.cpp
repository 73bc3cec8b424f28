#include "core/speech/stt.h"

#include <algorithm>
#include <cmath>

#include "core/base64.h"
#include "core/json/json.h"
#include "core/speech/answers.h"
#include "core/unicode.h"

namespace vellumary::stt {

namespace {

void append(std::vector<unsigned char>& body, std::string_view text) { body.insert(body.end(), text.begin(), text.end()); }

void disposition(std::vector<unsigned char>& body, std::string_view name) {
    append(body, "--");
    append(body, BOUNDARY);
    append(body, "\r\nContent-Disposition: form-data; name=\"");
    append(body, name);
    append(body, "\"");
}

TranscriptionError unreadable(std::string_view reason) {
    return {TranscriptionError::Provider{ProviderError::Unreadable{std::string(reason)}}};
}

constexpr std::string_view NOT_JSON = "the transcription answer is not JSON";
constexpr std::string_view NO_TEXT = "the transcription answer has no text";

std::expected<std::string, TranscriptionError> form_answer_text(std::string_view body) {
    const auto value = json::parse(body);
    if (!value) return std::unexpected(unreadable(NOT_JSON));
    if (const json::Object* members = value->object()) {
        // A repeated "text" keeps the later one, as a lenient map reader would.
        const json::Member* found = nullptr;
        for (const json::Member& member : *members)
            if (member.name == "text") found = &member;
        if (found != nullptr && found->value.string() != nullptr) return *found->value.string();
    }
    return std::unexpected(unreadable(NO_TEXT));
}

std::expected<std::string, TranscriptionError> interactions_answer_text(std::string_view body) {
    const auto answer = speech::Answer::from_json(body);
    if (!answer) return std::unexpected(unreadable(NOT_JSON));
    if (answer->output_text && !answer->output_text->empty()) return *answer->output_text;
    std::string text;
    for (const speech::Step& step : answer->steps.value_or(std::vector<speech::Step>{})) {
        if (step.type && *step.type != "model_output") continue;
        for (const speech::Part& part : step.content)
            if ((!part.type || *part.type == "text") && part.text) text += *part.text;
    }
    if (text.empty()) return std::unexpected(unreadable(NO_TEXT));
    return text;
}

}  // namespace

std::optional<std::string> language_hint(const DictationAudio& audio) {
    if (!audio.language) return std::nullopt;
    const std::string_view trimmed = unicode::trim(*audio.language);
    if (trimmed.empty() || trimmed.size() > 16) return std::nullopt;
    const bool plain = std::ranges::all_of(
        trimmed, [](char c) { return c == '-' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    if (!plain) return std::nullopt;
    return std::string(trimmed);
}

void text_part(std::vector<unsigned char>& body, std::string_view name, std::string_view value) {
    disposition(body, name);
    append(body, "\r\n\r\n");
    append(body, value);
    append(body, "\r\n");
}

void file_part(std::vector<unsigned char>& body, std::span<const unsigned char> wav) {
    disposition(body, "file");
    append(body, "; filename=\"dictation.wav\"\r\nContent-Type: audio/wav\r\n\r\n");
    body.insert(body.end(), wav.begin(), wav.end());
    append(body, "\r\n");
}

std::vector<unsigned char> multipart_request(RequestStyle style, const DictationAudio& audio, std::string_view model) {
    std::vector<unsigned char> body;
    body.reserve(audio.wav.size() + 512);
    const std::optional<std::string> hint = language_hint(audio);
    const auto fields = [&] {
        text_part(body, "model", model);
        if (hint) text_part(body, "language", *hint);
    };
    if (style == RequestStyle::Stt) {
        fields();
        file_part(body, audio.wav);
    } else {
        file_part(body, audio.wav);
        fields();
    }
    append(body, "--");
    append(body, BOUNDARY);
    append(body, "--\r\n");
    return body;
}

std::string json_request(std::string_view model, std::span<const unsigned char> wav,
                         const std::optional<std::string>& hint) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    if (hint) {
        writer.key("generation_config").begin_object().key("transcription_config").begin_object();
        writer.key("language_codes").begin_array().string(*hint).end_array();
        writer.end_object().end_object();
    }
    writer.key("input").begin_array().begin_object();
    writer.key("data").string(base64::encode(wav));
    writer.key("mime_type").string("audio/wav");
    writer.key("type").string("audio");
    writer.end_object().end_array();
    writer.key("model").string(model);
    writer.end_object();
    return std::move(writer).take();
}

std::chrono::nanoseconds answer_deadline(size_t length) {
    const double seconds = static_cast<double>(length) * std::ldexp(1.0, -15);
    return std::chrono::seconds(30) + std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

std::expected<std::string, TranscriptionError> answer_text(RequestStyle style, std::string_view body) {
    if (style == RequestStyle::Interactions) return interactions_answer_text(body);
    return form_answer_text(body);
}

}  // namespace vellumary::stt
