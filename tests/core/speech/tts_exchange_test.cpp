// Read-aloud exchanges against a loopback text-to-speech server answering in every style the
// engines use, with real speech (an espeak-ng recording) and a generated ramp: what reaches the
// sink matches the answer sample for sample after the conversions.
#include "core/speech/tts_fetch.h"
#include "core/speech/tts_synthesis.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/base/base64.h"
#include "core/base/files.h"
#include "core/speech/resample.h"
#include "core/speech/wav.h"
#include "support/loopback_server.h"
#include "support/own_network.h"

namespace vellumary::tts {
namespace {

using namespace std::chrono_literals;
using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Paths start at the source directory, so the tests do not depend on the working directory. An
// unreadable file records a test failure and yields an empty string.
std::string fixture(std::string_view name) {
    auto bytes = files::read_file(std::filesystem::path(VELLUMARY_SOURCE_DIR) / "tests/core/speech/fixtures" / name);
    EXPECT_TRUE(bytes) << name;
    return bytes ? std::move(*bytes) : std::string();
}

// The span only views the text, so the string behind it must outlive every use of the result.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The raw PCM bytes of the espeak-ng recording and its rate.
struct Speech {
    std::string wav = fixture("hello.wav");
    // Initialised from wav, which therefore has to stay declared before it.
    WavAudio audio = *read_wav(bytes_of(wav));
    std::string pcm() const {
        std::string bytes;
        // Writes each sample low byte first, the order the expected PCM has: 0x050A becomes 0A 05.
        // Masking after the shift keeps the high byte of negative samples right.
        for (int16_t s : audio.samples) {
            bytes.push_back(static_cast<char>(s & 0xFF));
            bytes.push_back(static_cast<char>((s >> 8) & 0xFF));
        }
        return bytes;
    }
};

std::string ramp_pcm(size_t samples) {
    std::string bytes;
    for (size_t i = 0; i < samples; ++i) {
        // The cast wraps modulo 65536, so the ramp covers both signs: sample 250 is 32750, sample
        // 251 is 32881 and reads as -32655 in 16 bits, and sample 501 starts again at 95.
        const auto s = static_cast<uint16_t>(i * 131);
        bytes.push_back(static_cast<char>(s & 0xFF));
        bytes.push_back(static_cast<char>(s >> 8));
    }
    return bytes;
}

// Writes each piece as its own chunk.
void stream(httplib::Response& res, std::vector<std::string> pieces, std::string type) {
    // The provider runs after the handler has returned, so it must own the pieces; a reference to
    // the argument would dangle. Returning false when a write fails ends the response early, and
    // done() marks the regular end of the chunked body.
    res.set_chunked_content_provider(type, [pieces = std::move(pieces)](size_t, httplib::DataSink& sink) {
        for (const auto& piece : pieces)
            if (!sink.write(piece.data(), piece.size())) return false;
        sink.done();
        return true;
    });
}

// The last piece holds the remainder and may be shorter; empty input gives no pieces at all.
std::vector<std::string> cut(std::string_view bytes, size_t size) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < bytes.size(); at += size) pieces.emplace_back(bytes.substr(at, size));
    return pieces;
}

std::string chunk_event(std::string_view pcm, std::optional<std::string_view> finish = {}) {
    std::string choice = fmt::format(R"({{"delta":{{"audio":{{"data":"{}"}}}}}})", base64::encode(bytes_of(pcm)));
    // Inserts before the closing brace of the choice, so finish_reason lands beside delta and not
    // inside it.
    if (finish) choice.insert(choice.size() - 1, fmt::format(R"(,"finish_reason":"{}")", *finish));
    // The blank line is what dispatches a server-sent event; an event without it stays pending.
    return fmt::format("data: {{\"choices\":[{}]}}\n\n", choice);
}

// The engines built here differ only in style, so a differing result between them comes from the
// style alone.
constexpr SpeechEngine local_engine(RequestStyle style) {
    return {"Ollama", "ollama", "Ollama", {}, {}, style, SpeechKind::ReadAloud, 0, 0};
}
constexpr SpeechEngine SPEECH = local_engine(RequestStyle::Speech);
constexpr SpeechEngine CHAT = local_engine(RequestStyle::ChatCompletions);
constexpr SpeechEngine TTS = local_engine(RequestStyle::Tts);
constexpr SpeechEngine INTERACTIONS = local_engine(RequestStyle::Interactions);

struct Collect final : SampleSink {
    std::vector<float> samples;
    std::vector<size_t> blocks;
    size_t refuse_after = SIZE_MAX;  // blocks
    bool push(std::span<const float> block) override {
        samples.insert(samples.end(), block.begin(), block.end());
        blocks.push_back(block.size());
        // The refused block is still recorded: with refuse_after at 1, the first push stores its
        // samples and then returns false.
        return blocks.size() < refuse_after;
    }
};

// Runs real HTTP exchanges against a loopback server. A test installs a handler with answer(),
// then calls synthesize_with() for a bare exchange or read_with() for one that goes through the
// cache; both block until the exchange is over, after which the sink, requests_ and the returned
// error can be inspected.
class TtsExchangeTest : public testing::Test {
protected:
    void SetUp() override {
        client::ClientSettings settings;
        // Short limits make an exchange that hangs end within seconds instead of blocking the test
        // run.
        settings.standard_answer_deadline = 5s;
        settings.stall_limit = 5s;
        network_ = test::own_network(settings);
        ASSERT_TRUE(network_.client);
        // The paths share one handler, so a test sets its answer without knowing which path a
        // style posts to.
        for (const char* path : {"/v1/audio/speech", "/v1/chat/completions", "/v1/tts", "/v1/interactions"}) {
            server_.server().Post(path, [this](const httplib::Request& req, httplib::Response& res) {
                ++requests_;
                // Guards bodies_ and handler_ against the test thread. The handler runs with the
                // lock held, so requests are answered one at a time, and a handler that called
                // answer() would deadlock.
                std::lock_guard lock(mutex_);
                bodies_.push_back(req.body);
                handler_(req, res);
            });
        }
        server_.start();
        server_url_ = server_.url("");
    }

    // Replaces the handler for later requests. Tests capture their locals by reference, so the
    // handler must not be asked for an answer once those locals are gone.
    void answer(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    ReadAloudTarget target(const SpeechEngine& engine) {
        return {engine, "m", provider_, server_url_, std::nullopt, nullptr};
    }

    // Sends a fixed text through build_request and synthesize, leaving the cache out. The result
    // has two layers: the outer one, from block_on, is checked here, and the inner one, the
    // outcome of the synthesis, goes back to the test.
    std::expected<void, SynthesisError> synthesize_with(const SpeechEngine& engine, Collect& sink,
                                                        net::CancellationToken token = {}) {
        auto request = build_request({"Hello", "en", std::nullopt}, target(engine));
        EXPECT_TRUE(request);
        client::HostSet hosts;
        (void)client::add_host(hosts, server_url_);
        auto done = network_.runtime->block_on(
            synthesize(std::move(*request), *network_.client, hosts, std::move(token), sink, engine.style));
        EXPECT_TRUE(done);
        return std::move(*done);
    }

    // Takes the route through read_aloud, which gets the raw request and the cache, so a reading
    // may finish without reaching the server.
    std::expected<void, SynthesisError> read_with(const SpeechEngine& engine, AudioCache& cache, Collect& sink,
                                                  ReadAloudRequest request) {
        auto done = network_.runtime->block_on(
            read_aloud(sink, cache, *network_.client, {}, request, target(engine)));
        EXPECT_TRUE(done);
        return std::move(*done);
    }

    test::OwnNetwork network_;
    ProviderConfig provider_;
    std::string server_url_;
    std::mutex mutex_;
    Handler handler_;
    std::vector<std::string> bodies_;
    // Atomic because it is incremented before the lock is taken and read by the test thread
    // without it.
    std::atomic<int> requests_{0};
    test::LoopbackServer server_;  // last: its handlers use the members above until it stops
};

// Gives nullopt for success and also for a failure that is not a Provider error.
std::optional<ProviderError> provider_error(const std::expected<void, SynthesisError>& got) {
    if (got) return std::nullopt;
    const auto* provider = std::get_if<SynthesisError::Provider>(&got.error().value);
    if (provider == nullptr) return std::nullopt;
    return provider->error;
}

ProviderError unreadable(std::string_view reason) { return ProviderError::Unreadable{std::string(reason)}; }

TEST_F(TtsExchangeTest, RawPcmOfRealSpeechStreamsWhateverTheContentType) {
    const Speech speech;
    // The recording is not at 24,000 Hz, yet the samples are expected unchanged: a raw answer
    // names no rate, so nothing is resampled.
    ASSERT_EQ(speech.audio.rate, 22050u);
    const std::string pcm = speech.pcm() + "x";  // an odd last byte is dropped
    // Pieces of 333 bytes split samples across chunks, so a leftover byte has to be joined with
    // the next piece. The JSON content type must not change how this style reads the body.
    answer([&](const httplib::Request&, httplib::Response& res) { stream(res, cut(pcm, 333), "application/json"); });
    Collect sink;
    ASSERT_TRUE(synthesize_with(SPEECH, sink));
    EXPECT_EQ(sink.samples, pcm16_to_float(bytes_of(speech.pcm())));
    EXPECT_GT(sink.blocks.size(), 1u);  // piece by piece, not after the whole body
}

TEST_F(TtsExchangeTest, SinkRefusalStopsTheReading) {
    answer([&](const httplib::Request&, httplib::Response& res) { stream(res, cut(ramp_pcm(4000), 1000), "audio/pcm"); });
    Collect sink;
    // The first block is kept and then refused. The remaining pieces of the 8,000 bytes must not
    // reach the sink, and the refusal is reported as a cancellation.
    sink.refuse_after = 1;
    EXPECT_EQ(provider_error(synthesize_with(SPEECH, sink)), ProviderError(ProviderError::Cancelled{}));
    EXPECT_EQ(sink.blocks.size(), 1u);
}

TEST_F(TtsExchangeTest, ChatStreamOfTheRampArrivesWhole) {
    const std::string pcm = ramp_pcm(3001);
    std::string body;
    for (const auto& piece : cut(pcm, 301)) body += chunk_event(piece);  // odd pieces: bytes carried across events
    body += chunk_event("", "stop") + "data: [DONE]\n\n";
    // Chunks of 97 bytes fall inside lines and inside base64 text, so events must be reassembled
    // before they are parsed.
    answer([&](const httplib::Request&, httplib::Response& res) { stream(res, cut(body, 97), "text/event-stream"); });
    Collect sink;
    ASSERT_TRUE(synthesize_with(CHAT, sink));
    EXPECT_EQ(sink.samples, pcm16_to_float(bytes_of(pcm)));
}

TEST_F(TtsExchangeTest, ChatStreamEndings) {
    const std::string two = ramp_pcm(2);
    // error is nullopt where the stream ends properly; samples counts what reached the sink,
    // failure or not. "stop" ends the reading, so the second event's two samples are dropped,
    // whereas "length" reads on to four and is then reported as cut. An error inside an event wins
    // over audio in the same event, hence zero samples, and maps to a status although the HTTP
    // answer succeeded.
    const struct {
        std::string name;
        std::string body;
        std::optional<ProviderError> error;
        size_t samples;
    } cases[] = {
        {"done", chunk_event(two) + "data: [DONE]\n\n" + chunk_event(two), std::nullopt, 2},
        {"stop without done", chunk_event(two, "stop") + chunk_event(two), std::nullopt, 2},
        {"length then done", chunk_event(two, "length") + chunk_event(two) + "data: [DONE]\n\n",
         unreadable("the read-aloud answer was cut before its end"), 4},
        {"STOP is no stop", chunk_event(two, "STOP"), unreadable("the read-aloud answer was cut before its end"), 2},
        {"cut inside a line", chunk_event(two) + "data: {\"cho", unreadable("the read-aloud answer is not a readable event stream"), 2},
        {"undispatched data", chunk_event(two) + "data: [DONE]\n", unreadable("the read-aloud answer is not a readable event stream"), 2},
        {"empty data", "data:\n\n", unreadable("a stream event that is not a chat completion chunk"), 0},
        {"error with audio",
         fmt::format("data: {{\"error\":{{\"code\":\"invalid_api_key\"}},\"choices\":[{{\"delta\":{{\"audio\":{{\"data\":\"{}\"}}}}}}]}}\n\n",
                     base64::encode(bytes_of(two))),
         ProviderError::KeyRejected{401}, 0},
        {"error false", "data: {\"error\":false}\n\n", ProviderError::ProviderFailed{500}, 0},
        {"url-safe audio", "data: {\"choices\":[{\"delta\":{\"audio\":{\"data\":\"__8=\"}},\"finish_reason\":\"stop\"}]}\n\n",
         unreadable("the read-aloud answer's audio is not base64"), 0},
        {"two choices", "data: {\"choices\":[{\"delta\":{\"audio\":{\"data\":\"AIA=\"}}},{\"finish_reason\":\"stop\"}]}\n\n"
                        "event: error\ndata: {\"choices\":[{\"finish_reason\":\"stop\"}]}\n\n", std::nullopt, 1},
    };
    for (const auto& c : cases) {
        answer([&](const httplib::Request&, httplib::Response& res) { stream(res, {c.body}, "text/event-stream"); });
        Collect sink;
        // Audio delivered before a failure is not taken back, so the error and the sample count
        // are checked separately.
        EXPECT_EQ(provider_error(synthesize_with(CHAT, sink)), c.error) << c.name;
        EXPECT_EQ(sink.samples.size(), c.samples) << c.name;
    }
}

TEST_F(TtsExchangeTest, TtsAnswersJsonOrRawPcm) {
    const std::string pcm = ramp_pcm(10000);
    const std::string json = fmt::format("\n  {{\"audio\":\"{}\"}}", base64::encode(bytes_of(pcm)));
    // An empty blocks list means the block sizes are not checked, since those of raw PCM may
    // follow the arriving pieces. JSON audio comes in blocks of 4096: 10,000 samples make 4096 +
    // 4096 + 1808. Without a content type, the first byte that is not white space decides, and an
    // opening brace means JSON.
    const struct {
        std::string name;
        std::string type;
        std::string body;
        std::vector<size_t> blocks;
    } cases[] = {
        {"json by type", "Application/JSON; charset=utf-8", json, {4096, 4096, 1808}},
        {"json by first byte", "", json, {4096, 4096, 1808}},
        {"raw by type", "audio/pcm", pcm, {}},
        {"raw by first byte", "", "\x0A\x05", {1}},
        {"white space only", "", " \r\n", {}},
    };
    for (const auto& c : cases) {
        answer([&](const httplib::Request&, httplib::Response& res) { stream(res, cut(c.body, 4000), c.type); });
        Collect sink;
        ASSERT_TRUE(synthesize_with(TTS, sink)) << c.name;
        if (!c.blocks.empty()) {
            EXPECT_EQ(sink.blocks, c.blocks) << c.name;
        }
        if (c.name == "raw by first byte") {
            // 0x0A is also a line feed, so it is passed over while looking for the first telling
            // byte, yet must still count as audio: 0A 05 is the sample 0x050A, or 1290.
            EXPECT_EQ(sink.samples, std::vector<float>{0x050A / 32768.0f});
        } else if (c.name == "white space only") {
            // Three bytes would hold a whole sample if read as PCM, but white space alone succeeds
            // without any audio.
            EXPECT_TRUE(sink.blocks.empty());
        } else {
            EXPECT_EQ(sink.samples, pcm16_to_float(bytes_of(pcm))) << c.name;
        }
    }
}

TEST_F(TtsExchangeTest, InteractionsWavIsResampledAndRawPcmKept) {
    const Speech speech;
    // The thought step with empty content comes first, so the audio has to be searched for beyond
    // the first step.
    const auto answer_of = [](std::string_view mime, std::string_view bytes) {
        return fmt::format(R"({{"steps":[{{"type":"thought","content":[]}},{{"type":"model_output","content":[{{"type":"audio","mime_type":"{}","data":"{}"}}]}}]}})",
                           mime, base64::encode(bytes_of(bytes)));
    };
    std::vector<float> expected;
    {
        Resampler resampler(speech.audio.rate, READ_ALOUD_RATE);
        const auto floats = pcm16_to_float(bytes_of(speech.pcm()));
        resample::process(resampler, floats, expected);
        // Appends what the resampler still holds; without it the expected samples could lack their
        // tail.
        resample::flush(resampler, expected);
    }
    const std::string wav_answer = answer_of("audio/wav", speech.wav);
    answer([&](const httplib::Request&, httplib::Response& res) { stream(res, cut(wav_answer, 5000), "application/json"); });
    Collect sink;
    ASSERT_TRUE(synthesize_with(INTERACTIONS, sink));
    EXPECT_EQ(sink.samples, expected);
    // Adding 22049 before the integer division rounds up: 22,050 samples give exactly 24,000, and
    // a single one gives 46049 / 22050 = 2.
    EXPECT_EQ(sink.samples.size(), (speech.audio.samples.size() * 24000 + 22049) / 22050);

    const std::string pcm = ramp_pcm(5000);
    const std::string raw_answer = answer_of("audio/L16;codec=pcm;rate=24000", pcm);
    answer([&](const httplib::Request&, httplib::Response& res) { res.set_content(raw_answer, "application/json"); });
    Collect raw;
    ASSERT_TRUE(synthesize_with(INTERACTIONS, raw));
    EXPECT_EQ(raw.samples, pcm16_to_float(bytes_of(pcm)));
    // The 5,000 samples arrive in full blocks of 4096 and a remainder of 904.
    EXPECT_EQ(raw.blocks, (std::vector<size_t>{4096, 904}));
}

// The rate an answer names decides how much the conversion builds: a WAV of 2,000 samples at
// 1 Hz (made by sox) would come to 48 million samples, and a raw answer likewise.
TEST_F(TtsExchangeTest, InteractionsRateBelowTheFloorIsRefusedBeforeAnyConversion) {
    const auto answer_of = [](std::string_view mime, std::string_view bytes) {
        return fmt::format(R"({{"steps":[{{"content":[{{"mime_type":"{}","data":"{}"}}]}}]}})", mime,
                           base64::encode(bytes_of(bytes)));
    };
    const std::string wav = fixture("rate_1.wav");
    // Drops the first 44 bytes, the length of a plain PCM WAV header, so that the same audio can
    // be sent as a raw answer.
    const auto raw = std::string(wav.substr(44));
    // Covers both ways a rate is named, in the WAV header and in the mime type. The rate 999 shows
    // that the floor lies above it, not just above absurd values like 1.
    for (const auto& [body, reason] :
         {std::pair{answer_of("audio/wav", wav), "the read-aloud answer's audio rate is too low"},
          std::pair{answer_of("audio/pcm;rate=1", raw), "the read-aloud answer's audio rate is too low"},
          std::pair{answer_of("audio/pcm;rate=999", raw), "the read-aloud answer's audio rate is too low"}}) {
        answer([&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
        Collect sink;
        EXPECT_EQ(provider_error(synthesize_with(INTERACTIONS, sink)), unreadable(reason));
        EXPECT_TRUE(sink.samples.empty());
    }
}

TEST_F(TtsExchangeTest, ErrorAnswersOfEachStyle) {
    const struct {
        int status;
        std::string body;
        ProviderError error;
    } statuses[] = {
        {401, R"({"error":{"message":"bad key"}})", ProviderError::KeyRejected{401}},
        {429, R"({"error":{"message":"You exceeded your current quota","code":"insufficient_quota"}})",
         ProviderError::QuotaExhausted{}},
        {500, "oops", ProviderError::ProviderFailed{500}},
    };
    // Runs each status against each style, because error answers must be understood the same way
    // whichever parser a successful body would get. The body refines the status where it can: 429
    // with insufficient_quota becomes QuotaExhausted, while the unparsable "oops" still yields
    // ProviderFailed from the status.
    for (const SpeechEngine* engine : {&SPEECH, &CHAT, &TTS, &INTERACTIONS}) {
        for (const auto& c : statuses) {
            answer([&](const httplib::Request&, httplib::Response& res) {
                res.status = c.status;
                res.set_content(c.body, "application/json");
            });
            Collect sink;
            EXPECT_EQ(provider_error(synthesize_with(*engine, sink)), c.error) << c.status;
            EXPECT_TRUE(sink.samples.empty());
        }
    }
    // Here the HTTP status is a success, so the failure has to come from parsing the body.
    answer([&](const httplib::Request&, httplib::Response& res) { res.set_content("<html>busy</html>", "text/html"); });
    Collect sink;
    EXPECT_EQ(provider_error(synthesize_with(INTERACTIONS, sink)),
              ProviderError(ProviderError::Unreadable{"the read-aloud answer is not JSON"}));
}

TEST_F(TtsExchangeTest, UnsupportedStyleAndCancelledTokenSendNothing) {
    Collect sink;
    auto request = build_request({"Hello", "en", std::nullopt}, target(SPEECH));
    ASSERT_TRUE(request);
    // The style argument decides, not the engine the request was built for: a Speech request
    // passed with Stt is turned down. The outer result still holds a value, as the coroutine
    // itself ran to its end.
    const auto unsupported = network_.runtime->block_on(
        synthesize(*request, *network_.client, {}, {}, sink, RequestStyle::Stt));
    ASSERT_TRUE(unsupported);
    EXPECT_TRUE(!*unsupported && std::holds_alternative<SynthesisError::Unsupported>(unsupported->error().value));
    net::CancellationToken cancelled;
    // Cancelled before the exchange starts, so the outcome does not depend on timing.
    cancelled.cancel();
    EXPECT_EQ(provider_error(synthesize_with(SPEECH, sink, cancelled)), ProviderError(ProviderError::Cancelled{}));
    // Covers both attempts above, since the counter starts at zero for each test.
    EXPECT_EQ(requests_, 0);
}

TEST_F(TtsExchangeTest, SecondReadingReplaysFromTheCache) {
    const std::string pcm = ramp_pcm(9000);
    answer([&](const httplib::Request&, httplib::Response& res) { stream(res, cut(pcm, 7001), "audio/pcm"); });
    AudioCache cache;
    Collect first;
    ASSERT_TRUE(read_with(SPEECH, cache, first, {"Hello", "en", std::nullopt}));
    Collect second;
    // The added white space around text and language must not make a new cache key, so this
    // reading finds the first one's entry.
    ASSERT_TRUE(read_with(SPEECH, cache, second, {"  Hello\n", " en ", std::nullopt}));
    EXPECT_EQ(requests_, 1);
    EXPECT_EQ(second.samples, first.samples);
    // A replay is cut into its own blocks, whatever pieces the server sent: 9,000 samples make
    // 4096 + 4096 + 808.
    EXPECT_EQ(second.blocks, (std::vector<size_t>{4096, 4096, 808}));
    Collect other_language;
    // The language is part of the key, so the same text in French needs a second request.
    ASSERT_TRUE(read_with(SPEECH, cache, other_language, {"Hello", "fr", std::nullopt}));
    EXPECT_EQ(requests_, 2);

    // An answer without any sample is an error and stores nothing.
    answer([&](const httplib::Request&, httplib::Response& res) { res.set_content("", "audio/pcm"); });
    Collect empty;
    EXPECT_EQ(provider_error(read_with(SPEECH, cache, empty, {"Silence", "en", std::nullopt})),
              ProviderError(ProviderError::Unreadable{"the read-aloud answer has no audio"}));
    // The two entries are the English and the French reading; the failed one added nothing.
    EXPECT_EQ(cache.size(), 2u);
}

// Keys differ only in their text, so the entries stay distinct solely through n.
AudioKey key_of(int n) { return {"openai", "m", std::nullopt, "en", fmt::format("segment {}", n)}; }
std::shared_ptr<const std::vector<float>> samples_of(size_t count) {
    return std::make_shared<const std::vector<float>>(count, 0.5f);
}

TEST(AudioCache, KeepsTheSixteenMostRecentWithinSixteenMebibytes) {
    AudioCache cache;
    for (int n = 0; n < 17; ++n) {
        cache.store(key_of(n), samples_of(10));
        // Without this lookup, storing the seventeenth entry would evict entry 0. With it, entry 1
        // is the least recently used and goes instead, which the checks below rely on.
        if (n == 5) {
            EXPECT_TRUE(cache.find(key_of(0)));  // a replay makes it the most recent
        }
    }
    EXPECT_EQ(cache.size(), 16u);
    EXPECT_TRUE(cache.find(key_of(0)));
    EXPECT_FALSE(cache.find(key_of(1)));
    EXPECT_EQ(cache.bytes(), 16u * 10 * sizeof(float));

    AudioCache big;
    // An entry of exactly the maximum size is still accepted; the limit itself is allowed.
    big.store(key_of(0), samples_of(CACHE_MAX_SAMPLES));
    EXPECT_EQ(big.size(), 1u);
    big.store(key_of(1), samples_of(1));
    EXPECT_EQ(big.size(), 1u);  // the sum passed 16 MiB: the older one went
    EXPECT_TRUE(big.find(key_of(1)));
    // One sample over the maximum can never fit, so this entry is not kept even though older ones
    // could be evicted.
    big.store(key_of(2), samples_of(CACHE_MAX_SAMPLES + 1));
    EXPECT_FALSE(big.find(key_of(2)));
}

TEST(RecordingSink, GivesUpTheCopyPastTheCap) {
    Collect inner;
    RecordingSink exact(inner);
    // Two pushes of half the maximum reach the cap exactly, which must still keep the copy.
    const std::vector<float> block(CACHE_MAX_SAMPLES / 2, 0.25f);
    EXPECT_TRUE(exact.push(block));
    EXPECT_TRUE(exact.push(block));
    EXPECT_FALSE(exact.abandoned);
    EXPECT_EQ(exact.copy.size(), CACHE_MAX_SAMPLES);
    const float one = 0.0f;
    // The sample that passes the cap discards the whole copy, as a partial one would replay a cut
    // reading. push still returns true, because false would stop the playback.
    EXPECT_TRUE(exact.push({&one, 1}));
    EXPECT_TRUE(exact.abandoned);
    EXPECT_TRUE(exact.copy.empty());
    EXPECT_EQ(inner.samples.size(), CACHE_MAX_SAMPLES + 1);  // played all the same
}

}  // namespace
}  // namespace vellumary::tts
