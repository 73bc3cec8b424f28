// The dictation service end to end against a loopback speech-to-text server: the text or the
// interface text, and what reaches the log.
#include "src/platform/audio_transcribe.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/i18n/i18n.h"
#include "core/base/log.h"
#include "support/captured_log.h"
#include "src/platform/audio_errors.h"
#include "support/loopback_server.h"
#include "support/own_network.h"

namespace vellumary::audio {
namespace {

using namespace std::chrono_literals;

// The 44-byte header of an empty dictation and two samples.
const std::vector<unsigned char> WAV = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                        16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0, 0x7D, 0, 0, 2, 0, 16, 0,
                                        'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 0, 2, 0};

// Each test gets its own client and its own server. The handler runs on a server thread while the
// test body sets and reads the same members, hence the atomics.
class DictationServiceTest : public testing::Test {
protected:
    void SetUp() override {
        i18n::set_language("en");
        client::ClientSettings settings;
        // Both limits are half the 10 s for which a held handler may wait, so a request that is
        // not cancelled cannot outlast the hold.
        settings.standard_answer_deadline = 5s;
        settings.stall_limit = 5s;
        network_ = test::own_network(settings);
        ASSERT_TRUE(network_.client);
        server_.server().Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            // Counted before anything else, so a test that expects zero requests also notices one
            // that would have been rejected.
            ++requests_;
            // Raises arrived_ first, which tells the test that the request is now in flight, then
            // keeps the answer back.
            if (hold_) {
                arrived_ = true;
                server_.wait_or_stop(10s);
            }
            // The chosen status is sent only if the upload has a "file" part; otherwise the answer
            // is 400, so a successful dictation also proves that the recording was sent under that
            // name.
            res.status = req.has_file("file") ? status_.load() : 400;
            // The blanks around the text show whether it gets trimmed, and the content type is not
            // JSON, so the body has to be parsed regardless of it.
            res.set_content(R"({"text":"  hello there "})", "application/octet-stream");
        });
        server_.start();
    }

    // The lambdas capture the fixture and hand out references into network_, so a source must not
    // be used after its test ends.
    NetworkSource source() {
        return {[this]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> { return *network_.runtime; },
                [this]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> { return *network_.client; }};
    }

    SpeechTarget local(std::string model) {
        return {{VoiceTier::Free, "ollama", std::move(model), std::nullopt}, server_.url(""), {}, std::nullopt};
    }

    std::expected<std::string, std::string> dictate(SpeechTarget target, net::CancellationToken token = {}) {
        return transcribe({WAV, std::nullopt}, std::move(target), token, source());
    }

    test::OwnNetwork network_;
    std::atomic<int> requests_{0};
    std::atomic<int> status_{200};
    std::atomic<bool> hold_{false};
    std::atomic<bool> arrived_{false};
    test::LoopbackServer server_;  // last: its handlers use the members above until it stops
};

TEST_F(DictationServiceTest, TextComesBackUntrimmed) {
    const test::CapturedLog log(log::Level::Warn);
    EXPECT_EQ(dictate(local("whisper")), "  hello there ");
    EXPECT_TRUE(log.messages(LOG_TARGET).empty());
}

TEST_F(DictationServiceTest, FailuresBecomeInterfaceTexts) {
    const test::CapturedLog log(log::Level::Warn);
    // A model name of blanks counts as no model, as the first log line below confirms.
    EXPECT_EQ(dictate(local("  ")), std::unexpected(std::string(i18n::tr("DictationFailed"))));
    SpeechTarget paid{VoiceChoice::default_for(SpeechKind::Dictation), server_.url(""), {}, std::nullopt};
    EXPECT_EQ(dictate(paid), std::unexpected(i18n::tr_args("ErrProviderNoKey", {"OpenAI"})));
    // Neither of the first two failures reached the server. This has to be checked before the next
    // calls, which do send requests.
    EXPECT_EQ(requests_, 0);
    status_ = 401;
    EXPECT_EQ(dictate(local("whisper")), std::unexpected(i18n::tr_args("OnboardingTestKeyRejected", {"Ollama"})));
    status_ = 500;
    EXPECT_EQ(dictate(local("whisper")), std::unexpected(std::string(i18n::tr("DictationFailed"))));
    // One line for each of the four failures. It is an ASSERT because the lines below index into
    // the list.
    ASSERT_EQ(log.messages(LOG_TARGET).size(), 4u);
    EXPECT_EQ(log.messages(LOG_TARGET)[0], "the dictation failed: no dictation model is set");
    EXPECT_EQ(log.messages(LOG_TARGET)[1], "the dictation failed: the OpenAI provider has no API key");
}

TEST_F(DictationServiceTest, CancelledUploadLeavesNoLogLine) {
    const test::CapturedLog log(log::Level::Warn);
    hold_ = true;
    net::CancellationToken token;
    // dictate() blocks this thread, so the cancel comes from another one, and only once the
    // handler has the request. Cancelling earlier would not test an upload under way.
    std::thread canceller([&] {
        while (!arrived_) std::this_thread::sleep_for(1ms);
        token.cancel();
    });
    // The caller gets the same text as for an ordinary failure; only the silent log tells a
    // cancellation apart.
    EXPECT_EQ(dictate(local("whisper"), token), std::unexpected(std::string(i18n::tr("DictationFailed"))));
    canceller.join();
    EXPECT_TRUE(log.messages(LOG_TARGET).empty());
}

TEST_F(DictationServiceTest, MissingClientIsLogged) {
    const test::CapturedLog log(log::Level::Warn);
    NetworkSource broken = source();
    // Only the client getter is replaced; the runtime getter still works, so the failure can come
    // from the client alone.
    broken.client = []() -> std::expected<std::reference_wrapper<HttpClient>, NetError> {
        return std::unexpected(NetError::ClientUnavailable{"no TLS"});
    };
    EXPECT_EQ(transcribe({WAV, std::nullopt}, local("whisper"), {}, broken),
              std::unexpected(std::string(i18n::tr("DictationFailed"))));
    ASSERT_EQ(log.messages(LOG_TARGET).size(), 1u);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // detail after it open.
    EXPECT_EQ(log.messages(LOG_TARGET)[0].rfind("the dictation's HTTP client is unavailable: ", 0), 0u);
}

}  // namespace
}  // namespace vellumary::audio
