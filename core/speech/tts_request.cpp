/*
 * Turns one segment of text and a resolved engine into an authorised HTTP POST, and decodes the
 * answer that is a single JSON object. build_request checks the inputs, finds the provider in the
 * catalogue, joins the address with the path of the engine's style, and lets the same style pick
 * the JSON body. The voice comes from choose_voice, and the language wording or locale from small
 * constant tables, where an unknown language falls back to a general value instead of failing.
 * Nothing is kept between calls, and returned views borrow from the arguments or from static data.
 */
#include "core/speech/tts_request.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/json.h"
#include "core/providers/catalog.h"
#include "core/providers/targets.h"
#include "core/speech/answers.h"
#include "core/speech/wav.h"
#include "core/base/unicode.h"

namespace vellumary::tts {

namespace {

// Changes only the 26 ASCII capitals, whatever the process locale; other bytes, such as those of a
// UTF-8 character, pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// A style without a path gives none, which build_request reports as Unsupported before it writes a
// body.
std::optional<std::string_view> path_of(RequestStyle style) {
    switch (style) {
        case RequestStyle::Speech: return "audio/speech";
        case RequestStyle::ChatCompletions: return "chat/completions";
        case RequestStyle::Tts: return "tts";
        case RequestStyle::Interactions: return "interactions";
        default: return std::nullopt;
    }
}

// The match is exact and case-sensitive: "Nova" is not found where the engine lists "nova".
bool listed(std::span<const std::string_view> voices, std::string_view voice) {
    return std::ranges::find(voices, voice) != voices.end();
}

SynthesisError provider_failure(ProviderError error) { return {SynthesisError::Provider{std::move(error)}}; }

std::string body_of(const ReadAloudRequest& request, const ReadAloudTarget& target) {
    switch (target.engine.style) {
        case RequestStyle::Speech: return speech_body(request, target);
        case RequestStyle::ChatCompletions:
            return chat_body(target.model, request.text, request.language, choose_voice(request, target));
        case RequestStyle::Tts: return voice_id_body(request, target);
        // Only Interactions arrives here from build_request, because path_of has already turned
        // away styles without a path. A style added to path_of needs its own case here too, or it
        // would be sent this body.
        default: return gemini_body(target.model, request.text, choose_voice(request, target));
    }
}

ProviderError unreadable(std::string_view reason) { return ProviderError::Unreadable{std::string(reason)}; }

}  // namespace

// The first failed check decides the error, in the order text, style, catalogue entry, key, model,
// address. The body is written only after all of them have passed.
std::expected<HttpRequest, SynthesisError> build_request(const ReadAloudRequest& request,
                                                         const ReadAloudTarget& target) {
    // Trimming serves the check alone: a text of spaces is refused, but " Hello " goes into the
    // body with its spaces.
    if (unicode::trim(request.text).empty()) return std::unexpected(SynthesisError{SynthesisError::NoText{}});
    const auto path = path_of(target.engine.style);
    if (!path) return std::unexpected(SynthesisError{SynthesisError::Unsupported{}});
    const ProviderInfo* entry = catalog::find(target.engine.provider);
    if (entry == nullptr)
        return std::unexpected(provider_failure(unreadable("the read-aloud engine's provider is not in the catalogue")));
    // A null key becomes an empty optional. It is refused below, like a blank one, only when the
    // provider's auth style needs a key.
    const std::optional<std::string_view> key =
        target.key != nullptr ? std::optional<std::string_view>(target.key->view()) : std::nullopt;
    if (catalog::requires_key(entry->auth_style) && (!key || unicode::trim(*key).empty()))
        return std::unexpected(SynthesisError{SynthesisError::NoKey{std::string(entry->display_name)}});
    if (unicode::trim(target.model).empty()) return std::unexpected(SynthesisError{SynthesisError::NoModel{}});

    const std::optional<std::string_view> base_url = target.provider.base_url;
    const auto base = client::provider_url(*entry, catalog::configured_address(*entry, base_url, target.server_url),
                                           entry->api_prefix);
    if (!base) return std::unexpected(provider_failure(errors::from_net_error(base.error())));
    // This view points into `base`, which must stay alive until the address is formatted. Trailing
    // slashes are dropped so that one slash joins the parts: "/v1/" and "tts" give "/v1/tts", not
    // "/v1//tts".
    std::string_view base_text = base->text();
    while (base_text.ends_with('/')) base_text.remove_suffix(1);
    auto address = url::parse(fmt::format("{}/{}", base_text, *path));
    if (!address) return std::unexpected(provider_failure(ProviderError::Net{NetError::InvalidUrl{}}));

    HttpRequest http(HttpMethod::Post, std::move(*address));
    http.headers.emplace_back("content-type", "application/json");
    http.body = body_of(request, target);
    auto authorized = client::authorize(std::move(http), *entry, base_url, target.server_url, key);
    if (!authorized) return std::unexpected(provider_failure(std::move(authorized.error())));
    return std::move(*authorized);
}

// Tries the segment's voice, then the settings' voice, then a default. A voice the engine does not
// list is passed over without an error. The result may point into `request.voice` or the target,
// so both must outlive it.
std::optional<std::string_view> choose_voice(const ReadAloudRequest& request, const ReadAloudTarget& target) {
    const auto voices = target.engine.voices;
    // With no list there is nothing to check a voice against, so even a requested one is ignored.
    // The speech and voice-id bodies then leave the field out, while the chat and Gemini bodies
    // put in their own default.
    if (voices.empty()) return std::nullopt;
    if (request.voice) {
        const std::string_view asked = unicode::trim(*request.voice);
        if (!asked.empty() && listed(voices, asked)) return asked;
    }
    if (target.voice && listed(voices, *target.voice)) return *target.voice;
    // This default depends on the language and is not checked against the engine's list.
    if (target.engine.provider == "OpenAI") return default_voice(request.language);
    return voices.front();
}

// Only a bare two-letter code can match: " FR " gives "nova", but "fr-CA" has five characters and
// gets "alloy", as does an unlisted code such as "sv".
std::string_view default_voice(std::string_view language) {
    const std::string_view code = unicode::trim(language);
    if (code.size() == 2) {
        for (const CodeName& row : DEFAULT_VOICES)
            if (ascii_iequal(row.code, code)) return row.name;
    }
    return "alloy";
}

// "fr" names French as both language and accent. "fr-CA" or an empty language matches no row and
// gets the general sentence, which leaves the language to be told from the text.
std::string instructions(std::string_view language) {
    const std::string_view code = unicode::trim(language);
    for (const CodeName& row : LANGUAGE_NAMES) {
        if (ascii_iequal(row.code, code))
            return fmt::format("Speak in {0} with a clear, natural {0} accent. Pronounce numbers, names, and "
                               "abbreviations in {0}.",
                               row.name);
    }
    return "Speak naturally in the target language indicated by the input text.";
}

// Returns the table's own spelling, so "PT-br" gives "pt-BR", and the view stays valid after
// `language` is gone. A region the table lacks is not shortened to its language: "fr-CA" gives
// "auto", not "fr".
std::string_view voice_id_locale(std::string_view language) {
    const std::string_view code = unicode::trim(language);
    if (code.empty()) return "auto";
    std::string lower(code);
    std::ranges::transform(lower, lower.begin(), ascii_lower);
    std::string_view candidate = code;
    // The table holds these three languages only with a region, so a bare code would otherwise end
    // as "auto". `candidate` takes a literal here and never points into `lower`.
    if (lower == "pt") candidate = "pt-PT";
    else if (lower == "es") candidate = "es-ES";
    else if (lower == "ar") candidate = "ar-SA";
    if (candidate.size() > 15) return "auto";
    for (std::string_view locale : VOICE_ID_LOCALES)
        if (ascii_iequal(locale, candidate)) return locale;
    return "auto";
}

std::string speech_body(const ReadAloudRequest& request, const ReadAloudTarget& target) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    writer.key("input").string(request.text);
    writer.key("model").string(target.model);
    // SpeechBranch feeds the answer's bytes straight to the sample assembler and skips no header,
    // so the audio has to come as bare PCM.
    writer.key("response_format").string("pcm");
    if (const auto voice = choose_voice(request, target)) writer.key("voice").string(*voice);
    writer.end_object();
    return std::move(writer).take();
}

// The text travels as a user message of its own, apart from the system message that says to read
// it and not answer it.
std::string chat_body(std::string_view model, std::string_view text, std::string_view language,
                      std::optional<std::string_view> voice) {
    const std::string system = fmt::format("{} {}", SYSTEM_PROMPT, instructions(language));
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    writer.key("audio").begin_object();
    writer.key("format").string("pcm16");
    // Unlike the speech body, this one always names a voice: with none chosen, the language's
    // default is used.
    writer.key("voice").string(voice.value_or(default_voice(language)));
    writer.end_object();
    writer.key("messages").begin_array();
    writer.begin_object().key("content").string(system).key("role").string("system").end_object();
    writer.begin_object().key("content").string(text).key("role").string("user").end_object();
    writer.end_array();
    writer.key("modalities").begin_array().string("text").string("audio").end_array();
    writer.key("model").string(model);
    // ChatBranch reads the answer only as an event stream, so the request has to ask for one.
    writer.key("stream").boolean(true);
    writer.end_object();
    return std::move(writer).take();
}

std::string voice_id_body(const ReadAloudRequest& request, const ReadAloudTarget& target) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    writer.key("language").string(voice_id_locale(request.language));
    writer.key("output_format").begin_object();
    writer.key("codec").string("pcm");
    // PcmFeed does not resample, so the rate asked for here must be the one the sink plays.
    writer.key("sample_rate").unsigned_integer(READ_ALOUD_RATE);
    writer.end_object();
    writer.key("text").string(request.text);
    if (const auto voice = choose_voice(request, target)) writer.key("voice_id").string(*voice);
    writer.end_object();
    return std::move(writer).take();
}

std::string gemini_body(std::string_view model, std::string_view text, std::optional<std::string_view> voice) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_object();
    writer.key("generation_config").begin_object().key("speech_config").begin_array().begin_object();
    // Stands in when the engine lists no voices and choose_voice therefore gave none.
    writer.key("voice").string(voice.value_or("Kore"));
    writer.end_object().end_array().end_object();
    writer.key("input").begin_array().begin_object();
    writer.key("content").begin_array().begin_object();
    writer.key("text").string(text).key("type").string("text");
    writer.end_object().end_array();
    writer.key("type").string("user_input");
    writer.end_object().end_array();
    writer.key("model").string(model);
    writer.key("response_format").begin_object().key("type").string("audio").end_object();
    writer.end_object();
    return std::move(writer).take();
}

// Each step fails with a fixed text, so nothing from the answer's content gets into the error.
std::expected<std::vector<float>, ProviderError> parse_json_answer(std::string_view body) {
    const auto answer = speech::JsonAnswer::from_json(body);
    if (!answer) return std::unexpected(unreadable("the read-aloud answer is not JSON"));
    if (!answer->audio) return std::unexpected(unreadable("the read-aloud answer has no audio"));
    const auto bytes = speech::decode_audio_base64(*answer->audio);
    if (!bytes) return std::unexpected(unreadable("the read-aloud answer's audio is not base64"));
    return pcm16_to_float(*bytes);
}

}  // namespace vellumary::tts
