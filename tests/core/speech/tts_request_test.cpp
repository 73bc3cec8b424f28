/*
 * Checks how read-aloud requests are built for several engines and how the PCM in an answer
 * becomes samples. A Target keeps settings, key, voice and model alive while of() joins them to an
 * engine row, and the result goes with a segment() into build_request or choose_voice. Bodies are
 * compared as whole strings, so a changed field or key order fails. Decoding is tested on complete
 * JSON answers and on raw bytes that arrive in pieces.
 */
#include "core/speech/tts_request.h"

#include <gtest/gtest.h>

#include "core/speech/tts_stream.h"

namespace vellumary::tts {
namespace {

const SpeechEngine& row(size_t index) { return engines::ENGINES[index]; }
// Positions in engines::ENGINES, which row() uses unchecked. Reordering that table or inserting a
// row before these moves the tests to another engine.
constexpr size_t OPENAI = 5, OPENROUTER = 6, GROK = 7, GEMINI = 8, OLLAMA = 9;

struct Target {
    ProviderConfig provider;
    std::optional<SecretString> key;
    std::optional<std::string_view> voice;
    std::string model;

    // The result points at this object's key, so the Target has to outlive it. Without a key the
    // pointer is null.
    ReadAloudTarget of(const SpeechEngine& engine) const {
        return {engine, model, provider, "http://127.0.0.1:11434", voice, key ? &*key : nullptr};
    }
};

ReadAloudRequest segment(std::string text, std::string language = "en", std::optional<std::string> voice = {}) {
    return {std::move(text), std::move(language), std::move(voice)};
}

TEST(TtsBuildRequest, FailuresInTheirOrder) {
    const Target keyless{{}, std::nullopt, std::nullopt, "m"};
    // Returns an empty text if a request was built after all, because error() may be read only
    // when there is no value; the comparison then fails too.
    const auto error_of = [](const std::expected<HttpRequest, SynthesisError>& built) {
        EXPECT_FALSE(built);
        return built ? std::string() : speech::error_text(built.error());
    };
    // Blank text comes first, even for a style that is not a read-aloud style.
    EXPECT_EQ(error_of(build_request(segment(" \n\t "), keyless.of(engines::ENGINES[0]))), "there is no text to read aloud");
    EXPECT_EQ(error_of(build_request(segment("hi"), keyless.of(engines::ENGINES[0]))),
              "this read-aloud engine is not supported yet");
    EXPECT_EQ(error_of(build_request(segment("hi"), keyless.of(row(GROK)))), "the Grok provider has no API key");
    // A model of blanks counts as unset. Grok still reports its missing key first, while Ollama
    // needs no key and so gets as far as the model check.
    const Target blank_model{{}, std::nullopt, std::nullopt, "  "};
    EXPECT_EQ(error_of(build_request(segment("hi"), blank_model.of(row(GROK)))), "the Grok provider has no API key");
    EXPECT_EQ(error_of(build_request(segment("hi"), blank_model.of(row(OLLAMA)))), "no read-aloud model is set");
    // The key is missing here too, yet the unknown provider is what gets reported, so that check
    // comes before the one for the key.
    constexpr SpeechEngine stranger{"Nobody", "x", "X", {}, {}, RequestStyle::Speech, SpeechKind::ReadAloud, 1, 0};
    EXPECT_EQ(error_of(build_request(segment("hi"), keyless.of(stranger))),
              "unreadable answer: the read-aloud engine's provider is not in the catalogue");
}

TEST(TtsBuildRequest, UrlHeadersAndKey) {
    // The blanks around the key must be gone in the authorization header below.
    const Target grok{{}, SecretString(" xai-secret "), std::nullopt, "grok-voice-tts-1.0"};
    const auto built = build_request(segment("Bonjour", "fr"), grok.of(row(GROK)));
    ASSERT_TRUE(built);
    EXPECT_EQ(built->url.text(), "https://api.x.ai/v1/tts");
    EXPECT_EQ(built->method, HttpMethod::Post);
    ASSERT_EQ(built->headers.size(), 2u);
    EXPECT_EQ(built->headers[0], Header("content-type", "application/json"));
    EXPECT_EQ(built->headers[1], Header("authorization", "Bearer xai-secret"));
    // The target names no voice, so the engine's default is sent. The model name does not appear
    // in this body.
    EXPECT_EQ(built->body, R"({"language":"fr","output_format":{"codec":"pcm","sample_rate":24000},"text":"Bonjour","voice_id":"eve"})");

    // A local server address with trailing slashes joins with exactly one.
    const Target local{{}, std::nullopt, std::nullopt, "phonon"};
    ReadAloudTarget target = local.of(row(OLLAMA));
    target.server_url = "http://127.0.0.1:11434///";
    const auto ollama = build_request(segment("hi"), target);
    ASSERT_TRUE(ollama);
    EXPECT_EQ(ollama->url.text(), "http://127.0.0.1:11434/v1/audio/speech");
    EXPECT_EQ(ollama->headers.size(), 1u);  // no key needed
    EXPECT_EQ(ollama->body, R"({"input":"hi","model":"phonon","response_format":"pcm","voice":"default"})");
}

TEST(TtsVoice, Choice) {
    const Target none{{}, std::nullopt, std::nullopt, "m"};
    const Target puck{{}, std::nullopt, "Puck", "m"};
    // A voice in the request wins if it is known: " coral " is trimmed and used, but "Coral" has
    // the wrong case and gives way to the French default. "de" has its own OpenAI voice, while
    // "de-DE" falls back to "alloy". The target's voice replaces Gemini's default.
    const struct {
        size_t engine;
        const Target* target;
        ReadAloudRequest request;
        std::optional<std::string_view> voice;
    } cases[] = {
        {OPENAI, &none, segment("x", "de"), "onyx"},
        {OPENAI, &none, segment("x", "de-DE"), "alloy"},
        {OPENAI, &none, segment("x", "de", " coral "), "coral"},
        {OPENAI, &none, segment("x", "fr", "Coral"), "nova"},
        {OPENROUTER, &none, segment("x"), std::nullopt},
        {OLLAMA, &none, segment("x"), "default"},
        {GEMINI, &none, segment("x"), "Kore"},
        {GEMINI, &puck, segment("x"), "Puck"},
        {GROK, &none, segment("x"), "eve"},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_voice(c.request, c.target->of(row(c.engine))), c.voice) << c.engine;
    EXPECT_EQ(default_voice(" JA "), "echo");
}

TEST(TtsVoice, LocalesOfTheTtsBody) {
    // A bare "ar", "es" or "pt" gains a default region, and listed regions get their usual letter
    // case. The rest becomes "auto", even "en-US", although plain "en" is accepted.
    const struct {
        std::string_view code, locale;
    } cases[] = {{"ar", "ar-SA"}, {"AR-eg", "ar-EG"}, {"es", "es-ES"}, {"es-MX", "es-MX"}, {"pt", "pt-PT"},
                 {"PT-br", "pt-BR"}, {"EN", "en"},  {"nl", "auto"},  {"en-US", "auto"}, {"", "auto"}, {"  ", "auto"}};
    for (const auto& c : cases) EXPECT_EQ(voice_id_locale(c.code), c.locale) << c.code;
}

TEST(TtsBodies, ChatAndInteractions) {
    EXPECT_EQ(instructions("ZH"), "Speak in Mandarin Chinese with a clear, natural Mandarin Chinese accent. Pronounce "
                                  "numbers, names, and abbreviations in Mandarin Chinese.");
    EXPECT_EQ(instructions("pt-BR"), "Speak naturally in the target language indicated by the input text.");
    // Catches an accidental edit of the prompt that changes its length.
    EXPECT_EQ(SYSTEM_PROMPT.size(), 348u);
    const std::string chat = chat_body("gpt-audio-1.5", "Hi \"you\"", "fr", std::nullopt);
    EXPECT_EQ(chat, std::string(R"({"audio":{"format":"pcm16","voice":"nova"},"messages":[{"content":")") +
                        std::string(SYSTEM_PROMPT) + " " + instructions("fr") +
                        R"(","role":"system"},{"content":"Hi \"you\"","role":"user"}],"modalities":["text","audio"],"model":"gpt-audio-1.5","stream":true})");
    EXPECT_EQ(gemini_body("gemini-3.8-flash-tts", "Hallo", std::nullopt),
              R"({"generation_config":{"speech_config":[{"voice":"Kore"}]},"input":[{"content":[{"text":"Hallo","type":"text"}],"type":"user_input"}],"model":"gemini-3.8-flash-tts","response_format":{"type":"audio"}})");
}

TEST(TtsJsonAnswer, Table) {
    // A missing or null audio field means no audio, while a wrong type or a repeated key counts as
    // not JSON. "AAAB" decodes to 00 00 01: one zero sample, and the odd byte is dropped. " AIA= "
    // is trimmed to 00 80, which is -32768 or -1.0. "/38" decodes to FF 7F without its padding,
    // but the URL-safe characters in "AA-_" are refused.
    const struct {
        std::string_view body;
        std::optional<std::string_view> reason;
        std::vector<float> samples;
    } cases[] = {
        {R"({"audio":null})", "the read-aloud answer has no audio", {}},
        {"{}", "the read-aloud answer has no audio", {}},
        {R"({"audio":5})", "the read-aloud answer is not JSON", {}},
        {R"({"audio":"a","audio":"b"})", "the read-aloud answer is not JSON", {}},
        {R"({"audio":"AAAB"} x)", "the read-aloud answer is not JSON", {}},
        {R"({"audio":"AA-_"})", "the read-aloud answer's audio is not base64", {}},
        {R"({"audio":"AAAB"})", std::nullopt, {0.0f}},
        {R"({"audio":" AIA= ","other":[1]})", std::nullopt, {-1.0f}},
        {R"({"audio":"/38"})", std::nullopt, {32767.0f / 32768.0f}},
        {R"({"audio":""})", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const auto got = parse_json_answer(c.body);
        if (c.reason) {
            ASSERT_FALSE(got) << c.body;
            EXPECT_EQ(got.error(), ProviderError(ProviderError::Unreadable{std::string(*c.reason)})) << c.body;
        } else {
            ASSERT_TRUE(got) << c.body;
            EXPECT_EQ(*got, c.samples) << c.body;
        }
    }
}

struct Collect final : SampleSink {
    std::vector<std::vector<float>> blocks;
    // Copies the samples, since a span owns nothing, and keeps each push as its own block so that
    // a test can count the calls.
    bool push(std::span<const float> samples) override {
        blocks.emplace_back(samples.begin(), samples.end());
        return true;
    }
};

TEST(TtsPcm, AssemblerCarriesOddBytes) {
    Pcm16Assembler assembler;
    std::vector<int16_t> out;
    const unsigned char three[] = {0x01, 0x02, 0x03};
    // 01 02 makes 0x0201, low byte first, and 03 is carried. The 04 of the next push completes
    // 0x0403, which is appended to what out already holds.
    assembler.push(three, out);
    EXPECT_EQ(out, std::vector<int16_t>{0x0201});
    EXPECT_TRUE(assembler.has_carry);
    const unsigned char one[] = {0x04};
    assembler.push(one, out);
    EXPECT_EQ(out, (std::vector<int16_t>{0x0201, 0x0403}));
    EXPECT_FALSE(assembler.has_carry);

    Collect sink;
    PcmFeed feed(sink);
    const unsigned char single[] = {0x00};
    EXPECT_TRUE(feed.push_bytes(single));
    EXPECT_TRUE(sink.blocks.empty());  // one byte waits for its partner
    // The waiting 00 joins 80 to make 0x8000, or -1.0, and FF 7F makes 32767. Both samples reach
    // the sink in one block.
    const unsigned char rest[] = {0x80, 0xFF, 0x7F};
    EXPECT_TRUE(feed.push_bytes(rest));
    ASSERT_EQ(sink.blocks.size(), 1u);
    EXPECT_EQ(sink.blocks[0], (std::vector<float>{-1.0f, 32767.0f / 32768.0f}));
}

}  // namespace
}  // namespace vellumary::tts
