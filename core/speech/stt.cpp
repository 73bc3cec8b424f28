/*
 * Turns recorded dictation into text: builds one HTTP upload for the chosen engine, sends it and
 * picks the transcript out of the answer. prepare_upload makes the checks and builds the request
 * without sending it; transcribe calls it, sends the result, collects the answer up to a size cap
 * and hands it to answer_text. The request style decides the path, the body format and the way the
 * answer is read, so these three choices must agree. No state is kept between calls, and failures
 * come back as TranscriptionError values.
 */
#include "core/speech/stt.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/base64.h"
#include "core/providers/catalog.h"
#include "core/providers/targets.h"
#include "core/json/json.h"
#include "core/speech/answers.h"
#include "core/base/unicode.h"

namespace vellumary::stt {

namespace {

void append(std::vector<unsigned char>& body, std::string_view text) { body.insert(body.end(), text.begin(), text.end()); }

// Stops in the middle of the header line, so that file_part can still add a filename while
// text_part goes straight to the blank line. The name goes between the quotes unescaped, so it
// must hold no quote or line break.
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
        // Only the last "text" counts: with "a" first and null second the result is NO_TEXT, as
        // the earlier value is not tried again. An empty string is still a string and is returned
        // as a success.
        if (found != nullptr && found->value.string() != nullptr) return *found->value.string();
    }
    return std::unexpected(unreadable(NO_TEXT));
}

// Prefers the ready-made output_text and falls back to joining the text parts of the steps when it
// is absent or empty. Unlike the form answer, an empty transcript is an error here.
std::expected<std::string, TranscriptionError> interactions_answer_text(std::string_view body) {
    const auto answer = speech::Answer::from_json(body);
    if (!answer) return std::unexpected(unreadable(NOT_JSON));
    if (answer->output_text && !answer->output_text->empty()) return *answer->output_text;
    std::string text;
    // Missing steps read as an empty list and end in NO_TEXT below. A step or part without a type
    // is accepted; one with another type is skipped. Parts are joined with no separator, so
    // "Hello" and " world" give "Hello world".
    for (const speech::Step& step : answer->steps.value_or(std::vector<speech::Step>{})) {
        if (step.type && *step.type != "model_output") continue;
        for (const speech::Part& part : step.content)
            if ((!part.type || *part.type == "text") && part.text) text += *part.text;
    }
    if (text.empty()) return std::unexpected(unreadable(NO_TEXT));
    return text;
}

TranscriptionError provider_failure(ProviderError error) { return {TranscriptionError::Provider{std::move(error)}}; }

// A style without a path here is reported as Unsupported by prepare_upload. When adding one, also
// look at attach_body, multipart_request and answer_text: they treat whatever they do not name as
// a file-first form with a form answer.
std::optional<std::string_view> upload_path(RequestStyle style) {
    switch (style) {
        case RequestStyle::Transcriptions: return "audio/transcriptions";
        case RequestStyle::Stt: return "stt";
        case RequestStyle::Interactions: return "interactions";
        default: return std::nullopt;
    }
}

// The view points into the target's secret, so the target must stay alive and unchanged while the
// view is in use.
std::optional<std::string_view> key_view(const TranscriptionTarget& target) {
    if (!target.key) return std::nullopt;
    return target.key->view();
}

// Both branches set the body, which prepare_upload relies on when it reads the body's size.
void attach_body(HttpRequest& request, RequestStyle style, const DictationAudio& audio, std::string_view model) {
    if (style == RequestStyle::Interactions) {
        request.headers.emplace_back("content-type", "application/json");
        request.body = json_request(model, audio.wav, language_hint(audio));
        return;
    }
    // The boundary is a fixed token of letters and digits, so the header value is always valid.
    request.headers.emplace_back("content-type", fmt::format("multipart/form-data; boundary={}", BOUNDARY));
    const std::vector<unsigned char> body = multipart_request(style, audio, model);
    request.body = std::string(body.begin(), body.end());
}

}  // namespace

// The checks run in a fixed order (sound, style, provider, key, model, address) and the first
// failure is the one reported, so moving a check changes which error the user sees.
std::expected<PreparedUpload, TranscriptionError> prepare_upload(const DictationAudio& audio,
                                                                 const TranscriptionTarget& target) {
    if (audio.wav.empty()) return std::unexpected(TranscriptionError{TranscriptionError::NoSound{}});
    const auto path = upload_path(target.engine.style);
    if (!path) return std::unexpected(TranscriptionError{TranscriptionError::Unsupported{}});
    const ProviderInfo* entry = catalog::find(target.engine.provider);
    if (entry == nullptr) return std::unexpected(unreadable("the dictation engine's provider is not in the catalogue"));
    const auto key = key_view(target);
    // A key of nothing but spaces counts as missing. Providers that need no key pass with none at
    // all.
    if (catalog::requires_key(entry->auth_style) && (!key || unicode::trim(*key).empty()))
        return std::unexpected(TranscriptionError{TranscriptionError::NoKey{std::string(entry->display_name)}});
    // Trimming serves only this test; the model goes into the body as it was resolved.
    if (unicode::trim(target.model).empty()) return std::unexpected(TranscriptionError{TranscriptionError::NoModel{}});

    const std::optional<std::string_view> base_url = target.provider.base_url;
    const std::string_view configured = catalog::configured_address(*entry, base_url, target.server_url);
    const auto base = client::provider_url(*entry, configured, entry->api_prefix);
    if (!base) return std::unexpected(provider_failure(errors::from_net_error(base.error())));
    // The slash is added by the format below, so trailing ones go first: a base ending in "/v1/"
    // with the path "stt" gives "/v1/stt", not "/v1//stt".
    std::string_view base_text = base->text();
    while (base_text.ends_with('/')) base_text.remove_suffix(1);
    auto address = url::parse(fmt::format("{}/{}", base_text, *path));
    if (!address) return std::unexpected(provider_failure(ProviderError::Net{NetError::InvalidUrl{}}));

    HttpRequest request(HttpMethod::Post, std::move(*address));
    attach_body(request, target.engine.style, audio, target.model);
    // Must follow attach_body, since the time allowed grows with the finished body. Base64 makes
    // the JSON body about a third larger than the WAV, so that style gets a longer deadline for
    // the same sound.
    request.answer_deadline = answer_deadline(request.body->size());
    auto authorized = client::authorize(std::move(request), *entry, base_url, target.server_url, key);
    if (!authorized) {
        // Gives a missing key found at this stage the same error as the check above, so callers
        // have one case to handle.
        if (authorized.error().kind() == ProviderError::Kind::NoKey)
            return std::unexpected(TranscriptionError{TranscriptionError::NoKey{std::string(entry->display_name)}});
        return std::unexpected(provider_failure(std::move(authorized.error())));
    }
    PreparedUpload upload{std::move(*authorized), {}};
    // Starts from the same configured address as the request URL, so that the permitted host and
    // the request's host come from one setting.
    if (const auto settled = catalog::base_url(*entry, configured)) (void)client::add_host(upload.allowed, *settled);
    return upload;
}

asio::awaitable<std::expected<std::string, TranscriptionError>> transcribe(HttpClient& client,
                                                                           net::CancellationToken token,
                                                                           const DictationAudio& audio,
                                                                           const TranscriptionTarget& target) {
    auto upload = prepare_upload(audio, target);
    // Errors of preparation and routing come before the cancellation test, so a bad setup is
    // reported even when the token is already cancelled.
    if (!upload) co_return std::unexpected(std::move(upload.error()));
    if (const auto route = client::check_target(upload->request, upload->allowed); !route)
        co_return std::unexpected(provider_failure(errors::from_net_error(route.error())));
    if (token.is_cancelled()) co_return std::unexpected(provider_failure(ProviderError::Cancelled{}));

    auto sent = co_await client::send(client, upload->allowed, std::move(upload->request), {}, token);
    if (!sent) co_return std::unexpected(provider_failure(errors::from_net_error(std::move(sent.error()))));
    std::string body;
    // An answer without a body leaves the text empty and goes on to answer_text, which then
    // decides the error.
    if (*sent) {
        bool too_long = false;
        auto read = co_await client::read_body(
            **sent,
            [&](std::string_view piece) {
                // The test comes before the append, so the buffer never grows past the cap; an
                // answer of exactly ANSWER_CAP bytes still passes. The flag tells this stop apart
                // from a normal end of the body, which would otherwise pass a cut answer on to the
                // parser.
                if (body.size() + piece.size() > ANSWER_CAP) {
                    too_long = true;
                    return client::Flow::Stop;
                }
                body.append(piece);
                return client::Flow::Continue;
            },
            token);
        if (!read) co_return std::unexpected(provider_failure(errors::from_net_error(std::move(read.error()))));
        if (too_long) co_return std::unexpected(unreadable("the transcription answer is too long"));
    }
    co_return answer_text(target.engine.style, body);
}

// A hint that does not fit is dropped rather than reported, and the upload goes out without a
// language. "pt-BR" passes, while "en_US" and "es-419" give none because of the underscore and the
// digits.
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

// Each part ends with a line break, which the next boundary needs in front of it. The 512 bytes
// reserved beyond the WAV are room for headers and fields; a longer model name only costs a
// reallocation.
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
    // The two dashes after the boundary mark the end of the form; without them the last part would
    // look unfinished to the receiver.
    append(body, "--");
    append(body, BOUNDARY);
    append(body, "--\r\n");
    return body;
}

// The writer calls follow the key order of the output, so a new key has to be inserted at its
// sorted place: generation_config, input, model outside, and data, mime_type, type inside. Without
// a hint the whole generation_config object is left out.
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
    // Dividing by 32,768 in floating point keeps fractions of a second: 49,152 bytes give 1.5 s,
    // so 31.5 s in all.
    const double seconds = static_cast<double>(length) * std::ldexp(1.0, -15);
    return std::chrono::seconds(30) + std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

std::expected<std::string, TranscriptionError> answer_text(RequestStyle style, std::string_view body) {
    if (style == RequestStyle::Interactions) return interactions_answer_text(body);
    return form_answer_text(body);
}

}  // namespace vellumary::stt
