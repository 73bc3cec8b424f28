// The transcription exchange against a loopback speech-to-text server that reads the upload the
// way a real server does (the HTTP library's own multipart reader) and checks every field.
#include "core/speech/stt.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/base/base64.h"
#include "core/json/json.h"
#include "core/speech/wav.h"
#include "support/loopback_server.h"
#include "support/own_network.h"

namespace vellumary::stt {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// A 16 kHz mono 16-bit WAV with the 44-byte header of a dictation.
std::vector<unsigned char> dictation_wav(const std::vector<int16_t>& samples) {
    std::vector<unsigned char> wav;
    // WAV numbers are little-endian, so the lowest byte goes first, whatever the byte order of the
    // machine.
    const auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) wav.push_back(static_cast<unsigned char>(v >> (8 * i))); };
    const auto u16 = [&](uint16_t v) { wav.push_back(v & 0xFF); wav.push_back(v >> 8); };
    const auto tag = [&](std::string_view t) { wav.insert(wav.end(), t.begin(), t.end()); };
    const auto data_bytes = static_cast<uint32_t>(samples.size() * 2);
    // The RIFF size leaves out its own tag and size field: 44 header bytes less 8 is 36, plus the
    // data. With no samples the header stands alone with a data size of 0.
    tag("RIFF"); u32(36 + data_bytes); tag("WAVE");
    // PCM, one channel, 16,000 samples a second at 2 bytes each, hence 32,000 bytes a second, 2
    // bytes a frame and 16 bits a sample.
    tag("fmt "); u32(16); u16(1); u16(1); u32(16000); u32(32000); u16(2); u16(16);
    tag("data"); u32(data_bytes);
    for (int16_t s : samples) u16(static_cast<uint16_t>(s));
    return wav;
}

std::vector<int16_t> ramp(size_t count) {
    std::vector<int16_t> samples(count);
    // Starts at -32768 and climbs by 977, wrapping round at the top: index 67 gives 32691 and
    // index 68 gives -31868. As 977 is odd, no value repeats within 65,536 samples, so a lost or
    // swapped sample shows.
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>((i * 977) % 65536 - 32768);
    return samples;
}

// Takes null and gives null for a missing name or a value that is no object, so lookups can be
// nested without a check at each level. Of two members with the same name the first wins.
const json::Value* member(const json::Value* value, std::string_view name) {
    if (value == nullptr || value->object() == nullptr) return nullptr;
    for (const json::Member& m : *value->object())
        if (m.name == name) return &m.value;
    return nullptr;
}
const json::Value* first(const json::Value* value) {
    return value && value->array() && !value->array()->empty() ? &value->array()->front() : nullptr;
}
std::optional<std::string> text(const json::Value* value) {
    if (value == nullptr || value->string() == nullptr) return std::nullopt;
    return *value->string();
}

constexpr std::string_view MODEL_LIST[] = {"m"};
// The requests built here carry no key, and this provider is accepted without one, so they get as
// far as the loopback server.
constexpr SpeechEngine local_engine(RequestStyle style) {
    return {"Ollama", "ollama", "Ollama", MODEL_LIST, {}, style, SpeechKind::Dictation, 0, 1};
}
constexpr SpeechEngine TRANSCRIPTIONS = local_engine(RequestStyle::Transcriptions);
constexpr SpeechEngine STT = local_engine(RequestStyle::Stt);
constexpr SpeechEngine INTERACTIONS = local_engine(RequestStyle::Interactions);

// What the server saw of one upload.
struct Upload {
    std::string path;
    std::string model;
    // Empty means the request had no language field at all, which is not the same as an empty
    // text.
    std::optional<std::string> language;
    std::vector<int16_t> samples;
    bool well_formed = false;
};

// The test thread sets the answer and reads the uploads while the server's handlers do the
// opposite, so both go through mutex_, and the two flags are atomic. A test sets hold_ if it needs
// it, starts the server, and then calls answer() and run() for each exchange. The handlers only
// record what they saw; the checks are made in the test body.
class SttExchangeTest : public testing::Test {
protected:
    void SetUp() override {
        client::ClientSettings settings;
        settings.standard_answer_deadline = 5s;
        settings.stall_limit = 5s;
        network_ = test::own_network(settings);
        // A fatal failure in SetUp skips the test body, so no test goes on without a client.
        ASSERT_TRUE(network_.client);
        const auto form = [this](const httplib::Request& req, httplib::Response& res) { read_form(req, res); };
        server_.server().Post("/v1/audio/transcriptions", form);
        server_.server().Post("/v1/stt", form);
        server_.server().Post("/v1/interactions", [this](const httplib::Request& req, httplib::Response& res) {
            read_json(req, res);
        });
    }

    // Sets all three parts each time, so a status or Retry-After from an earlier case does not
    // carry over to the next.
    void answer(std::string body, int status = 200, std::optional<std::string> retry_after = {}) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(body);
        status_ = status;
        retry_after_ = std::move(retry_after);
    }

    void read_form(const httplib::Request& req, httplib::Response& res) {
        Upload upload{req.path, {}, {}, {}, false};
        const bool multipart = req.is_multipart_form_data();
        if (multipart && req.has_file("file") && req.has_file("model")) {
            const auto file = req.get_file_value("file");
            upload.model = req.get_file_value("model").content;
            if (req.has_file("language")) upload.language = req.get_file_value("language").content;
            // Only a view into the local `file`, which has to stay alive until the WAV has been
            // read.
            const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(file.content.data()),
                                                       file.content.size());
            const auto wav = tts::read_wav(bytes);
            // At any other rate the samples stay empty, and the comparison in the test fails.
            if (wav && wav->rate == 16000) upload.samples = wav->samples;
            // The boundary is compared as a whole, so a change to it in the client has to be made
            // here as well.
            upload.well_formed = file.filename == "dictation.wav" && file.content_type == "audio/wav" && wav &&
                                 req.get_header_value("Content-Type") ==
                                     "multipart/form-data; boundary=VellumaryDictation7f3c9a1e";
        }
        finish(std::move(upload), res);
    }

    void read_json(const httplib::Request& req, httplib::Response& res) {
        Upload upload{req.path, {}, {}, {}, false};
        // The pointers taken below lead into this parsed document, so it must outlive them; text()
        // copies the strings out.
        const auto root = json::parse(req.body);
        const json::Value* audio = root ? first(member(&*root, "input")) : nullptr;
        const auto data = text(member(audio, "data"));
        // Each step passes on the absence of the one before, so a body that is not JSON, has no
        // data or holds bad base64 ends as an upload that is not well formed, not as a crash in
        // the handler.
        const auto bytes = data ? base64::decode(*data) : std::nullopt;
        const auto wav = bytes ? tts::read_wav(*bytes) : std::nullopt;
        if (wav) upload.samples = wav->samples;
        upload.model = text(member(root ? &*root : nullptr, "model")).value_or("");
        upload.language = text(first(
            member(member(member(root ? &*root : nullptr, "generation_config"), "transcription_config"), "language_codes")));
        // A missing text is an empty optional and compares unequal to the literal, so an absent
        // field counts as malformed.
        upload.well_formed = wav && req.get_header_value("Content-Type") == "application/json" &&
                             text(member(audio, "mime_type")) == "audio/wav" && text(member(audio, "type")) == "audio";
        finish(std::move(upload), res);
    }

    void finish(Upload upload, httplib::Response& res) {
        // Waits before taking the mutex, so the test thread can still use answer() and uploads()
        // meanwhile. The wait ends after 10 seconds or when the server stops.
        if (hold_) {
            arrived_ = true;
            server_.wait_or_stop(10s);
        }
        std::lock_guard lock(mutex_);
        uploads_.push_back(std::move(upload));
        res.status = status_;
        if (retry_after_) res.set_header("Retry-After", *retry_after_);
        res.set_content(answer_, "application/octet-stream");
    }

    std::expected<std::string, TranscriptionError> run(const SpeechEngine& engine, DictationAudio audio,
                                                       std::string model = "m", net::CancellationToken token = {}) {
        // The target and the audio are locals of this function, and block_on keeps them alive
        // until the exchange has finished.
        const TranscriptionTarget target{engine, std::move(model), {}, server_.url(""), std::nullopt};
        auto done = network_.runtime->block_on(transcribe(*network_.client, std::move(token), audio, target));
        EXPECT_TRUE(done);
        return std::move(*done);
    }

    std::vector<Upload> uploads() {
        std::lock_guard lock(mutex_);
        return uploads_;
    }

    test::OwnNetwork network_;
    std::mutex mutex_;
    std::vector<Upload> uploads_;
    std::string answer_ = R"({"text":"  bonjour  "})";
    int status_ = 200;
    std::optional<std::string> retry_after_;
    std::atomic<bool> hold_{false};
    std::atomic<bool> arrived_{false};
    LoopbackServer server_;  // last: its handlers use the members above until it stops
};

// Gives nothing for a success and also for an error of another kind, so comparing the result with
// an expected provider error fails in both cases.
std::optional<ProviderError> provider_error(const std::expected<std::string, TranscriptionError>& got) {
    if (got) return std::nullopt;
    const auto* provider = std::get_if<TranscriptionError::Provider>(&got.error().value);
    if (provider == nullptr) return std::nullopt;
    return provider->error;
}

TEST_F(SttExchangeTest, MultipartUploadsCarryTheSamplesModelAndLanguage) {
    server_.start();
    const auto samples = ramp(16000);
    const struct {
        const SpeechEngine* engine;
        std::string path;
    } cases[] = {{&TRANSCRIPTIONS, "/v1/audio/transcriptions"}, {&STT, "/v1/stt"}, {&INTERACTIONS, "/v1/interactions"}};
    for (const auto& c : cases) {
        // Each request style has its own answer shape. Here the text sits in the content of a
        // step, and the empty "outputs" beside it must not hide it.
        if (c.engine == &INTERACTIONS) answer(R"({"outputs":[],"steps":[{"type":"model_output","content":[{"type":"text","text":"  bonjour  "}]}]})");
        else answer(R"({"text":"  bonjour  "})");
        const auto got = run(*c.engine, {dictation_wav(samples), " pt-BR "}, " m ");
        ASSERT_TRUE(got) << c.path;
        EXPECT_EQ(*got, "  bonjour  ");  // never trimmed
    }
    const auto seen = uploads();
    // Fatal on purpose: the loop below uses the same index for `cases`, which has three rows.
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(seen[i].path, cases[i].path);
        EXPECT_TRUE(seen[i].well_formed);
        EXPECT_EQ(seen[i].model, " m ");  // the model travels untrimmed
        // The language went in as " pt-BR ", so unlike the model it is trimmed before it is sent.
        EXPECT_EQ(seen[i].language, "pt-BR");
        EXPECT_EQ(seen[i].samples, samples);
    }
}

TEST_F(SttExchangeTest, HeaderOnlyWavIsSentAndOddLanguagesAreLeftOut) {
    server_.start();
    // A tag with an underscore and one of blanks only are both left out, and neither stops the
    // upload.
    ASSERT_TRUE(run(TRANSCRIPTIONS, {dictation_wav({}), "pt_BR"}));
    ASSERT_TRUE(run(STT, {dictation_wav({}), "   "}));
    const auto seen = uploads();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& upload : seen) {
        EXPECT_TRUE(upload.well_formed);
        EXPECT_TRUE(upload.samples.empty());
        EXPECT_EQ(upload.language, std::nullopt);
    }
}

TEST_F(SttExchangeTest, FailuresBeforeAnyRequest) {
    server_.start();
    // Having no audio at all is refused, unlike the header-only WAV above, which is sent.
    EXPECT_TRUE(std::holds_alternative<TranscriptionError::NoSound>(run(TRANSCRIPTIONS, {}).error().value));
    // A model of blanks only counts as none, although a model with other characters travels with
    // its blanks.
    EXPECT_TRUE(std::holds_alternative<TranscriptionError::NoModel>(
        run(TRANSCRIPTIONS, {dictation_wav({1}), {}}, " \t").error().value));
    constexpr SpeechEngine speaking = local_engine(RequestStyle::Speech);
    EXPECT_TRUE(std::holds_alternative<TranscriptionError::Unsupported>(run(speaking, {dictation_wav({1}), {}}).error().value));
    constexpr SpeechEngine stranger{"Nobody", "x", "X", MODEL_LIST, {}, RequestStyle::Stt, SpeechKind::Dictation, 1, 0};
    EXPECT_EQ(provider_error(run(stranger, {dictation_wav({1}), {}})),
              ProviderError(ProviderError::Unreadable{"the dictation engine's provider is not in the catalogue"}));
    // The OpenAI row needs a key: refused before a request is even built.
    const auto no_key = run(engines::ENGINES[0], {dictation_wav({1}), {}});
    ASSERT_FALSE(no_key);
    const auto* missing = std::get_if<TranscriptionError::NoKey>(&no_key.error().value);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->provider, "OpenAI");
    net::CancellationToken cancelled;
    // Cancelled before the exchange starts, so the result must be Cancelled without any contact
    // with the server.
    cancelled.cancel();
    EXPECT_EQ(provider_error(run(TRANSCRIPTIONS, {dictation_wav({1}), {}}, "m", cancelled)),
              ProviderError(ProviderError::Cancelled{}));
    // The server was running all along, so an empty list proves that none of the refusals above
    // came after a request.
    EXPECT_TRUE(uploads().empty());
}

TEST_F(SttExchangeTest, ErrorAnswersBecomeProviderErrors) {
    server_.start();
    // Retry-After may be a number of seconds or a date. The date here is long past, so the wait
    // becomes 0 and not a negative time. The 302 is reported as it stands, not followed.
    const struct {
        int status;
        std::string body;
        std::optional<std::string> retry_after;
        ProviderError expected;
    } cases[] = {
        {401, R"({"error":"bad key"})", {}, ProviderError::KeyRejected{401}},
        {429, "slow down", "7", ProviderError::RateLimited{std::chrono::seconds(7)}},
        {429, "slow down", "Sun, 06 Nov 1994 08:49:37 GMT", ProviderError::RateLimited{std::chrono::seconds(0)}},
        {500, "oops", {}, ProviderError::ProviderFailed{500}},
        {302, "", {}, ProviderError::UnexpectedStatus{302}},
    };
    for (const auto& c : cases) {
        answer(c.body, c.status, c.retry_after);
        EXPECT_EQ(provider_error(run(TRANSCRIPTIONS, {dictation_wav({1, 2}), {}})), c.expected) << c.status;
    }
}

TEST_F(SttExchangeTest, AnswerCapAndUnreadableAnswers) {
    server_.start();
    const std::string prefix = R"({"text":")";
    // The 2 is for the closing quote and brace, so the whole body is exactly ANSWER_CAP bytes
    // long, and reading it shows that the cap itself is still allowed.
    const std::string exact = prefix + std::string(ANSWER_CAP - prefix.size() - 2, 'a') + "\"}";
    ASSERT_EQ(exact.size(), ANSWER_CAP);
    answer(exact);
    const auto read = run(TRANSCRIPTIONS, {dictation_wav({1}), {}});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), ANSWER_CAP - prefix.size() - 2);

    // The added blank leaves the first body valid JSON, one byte over the cap, so only its length
    // can be the reason for the refusal.
    const struct {
        std::string body;
        std::string reason;
    } cases[] = {
        {exact + " ", "the transcription answer is too long"},
        {R"({"text":"a"} x)", "the transcription answer is not JSON"},
        {R"({"text":5})", "the transcription answer has no text"},
    };
    for (const auto& c : cases) {
        answer(c.body);
        EXPECT_EQ(provider_error(run(TRANSCRIPTIONS, {dictation_wav({1}), {}})),
                  ProviderError(ProviderError::Unreadable{c.reason}));
    }
}

TEST_F(SttExchangeTest, CancellingWhileTheServerWorksEndsAtOnce) {
    // Set before the server starts, so the first upload is already held.
    hold_ = true;
    server_.start();
    net::CancellationToken token;
    // Cancels only once the upload has reached the handler, so the exchange is waiting for its
    // answer at that moment. The token given to run() is a copy that shares its state with this
    // one.
    std::thread canceller([&] {
        while (!arrived_) std::this_thread::sleep_for(1ms);
        token.cancel();
    });
    const auto got = run(TRANSCRIPTIONS, {dictation_wav(ramp(1000)), {}}, "m", token);
    // Joined before the check, since destroying a std::thread that is still joinable ends the
    // program.
    canceller.join();
    // The handler would hold the answer for up to 10 seconds and the client's own limits are 5, so
    // the Cancelled error shows that the token ended the exchange and not a timeout.
    EXPECT_EQ(provider_error(got), ProviderError(ProviderError::Cancelled{}));
}

}  // namespace
}  // namespace vellumary::stt
