// Error answers of a read-aloud provider that holds a key, through the exchange to the interface
// text: the key, although the server echoes it, shows up in no text and no log line.
#include <gtest/gtest.h>

#include <mutex>

#include "core/i18n/i18n.h"
#include "core/base/log.h"
#include "support/captured_log.h"
#include "core/speech/tts_request.h"
#include "core/speech/tts_synthesis.h"
#include "src/platform/audio_errors.h"
#include "support/loopback_server.h"
#include "support/own_network.h"

namespace vellumary::audio {
namespace {

using namespace std::chrono_literals;
// The text that each leak check searches for, distinctive enough that a hit in an interface text
// or a log line can only come from the key itself.
constexpr std::string_view KEY = "sk-echoed-7f3c9a1e";

// Accepts whatever samples arrive and keeps none, because each case has to end in an error and
// only that error is looked at.
struct Discard final : tts::SampleSink {
    bool push(std::span<const float>) override { return true; }
};

TEST(ReadAloudErrorAnswers, BecomeInterfaceTextsWithoutTheKey) {
    i18n::set_language("en");
    // Has to exist before the first request, since the checks at the end expect one captured
    // message for each case.
    const test::CapturedLog log(log::Level::Warn);

    client::ClientSettings settings;
    settings.standard_answer_deadline = 5s;
    settings.stall_limit = 5s;
    auto network = test::own_network(settings);
    ASSERT_TRUE(network.client);
    // The handler reads status and body by reference. The loop sets both before it sends a request
    // and then blocks until the exchange is over, so one server serves all cases.
    int status = 200;
    std::string body;
    test::LoopbackServer server;
    server.server().Post("/v1/interactions", [&](const httplib::Request& req, httplib::Response& res) {
        res.status = status;
        // The Authorization header is appended to every body, so an error text or log line that
        // quoted the answer would carry the key along. In the last case it lands inside the audio
        // string that is never closed.
        res.set_content(body + " " + req.get_header_value("Authorization"), "application/json");
    });
    server.start();

    constexpr SpeechEngine engine{"OpenAICompatible", "compatible", "Compatible", {}, {}, RequestStyle::Interactions,
                                  SpeechKind::ReadAloud, 1, 0};
    ProviderConfig provider;
    provider.base_url = server.url("");
    // The target below holds only a pointer to this key, so the key has to outlive every request
    // built from it.
    const SecretString key(KEY);
    const ReadAloudTarget target{engine, "m", provider, "", std::nullopt, &key};
    const std::string name = "Compatible OpenAI";
    // Status alone does not settle the text: a 429 whose code is insufficient_quota gets the quota
    // text, any other body here the rate limit text. The two answers with status 200 fail on their
    // content.
    const struct {
        int status;
        std::string body;
        std::string text;
    } cases[] = {
        {401, "denied", i18n::tr_args("OnboardingTestKeyRejected", {name})},
        {429, R"({"error":{"code":"insufficient_quota"}})", i18n::tr_args("OnboardingTestQuota", {name})},
        {429, "slow down", i18n::tr_args("ErrProviderRateLimited", {name})},
        {500, "oops", std::string(i18n::tr("SpeechFailed"))},
        {200, "this is not audio", std::string(i18n::tr("SpeechFailed"))},
        {200, R"({"steps":[{"type":"model_output","content":[{"type":"audio","data":"AAAA)", std::string(i18n::tr("SpeechFailed"))},
    };
    for (const auto& c : cases) {
        status = c.status;
        body = c.body;
        // Built afresh for each case because synthesize takes the request by move.
        auto request = tts::build_request({"Hello", "en", std::nullopt}, target);
        ASSERT_TRUE(request);
        client::HostSet hosts;
        ASSERT_TRUE(client::add_host(hosts, server.url("")));
        Discard sink;
        auto done = network.runtime->block_on(
            tts::synthesize(std::move(*request), *network.client, hosts, {}, sink, engine.style));
        // Two layers: done tells whether the runtime finished the task, *done whether the
        // synthesis succeeded, which it must not even for status 200.
        ASSERT_TRUE(done);
        ASSERT_FALSE(*done) << c.body;
        const ReadAloudError error{ReadAloudError::Synthesis{std::make_shared<const SynthesisError>(done->error())}};
        const std::string text = read_aloud_error_text(error, name);
        EXPECT_EQ(text, c.text) << c.status << " " << c.body;
        EXPECT_EQ(text.find(KEY), std::string::npos);
    }
    const auto lines = log.messages();
    // One message per case. Without this count the loop below would also pass on an empty log.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (const auto& line : lines) EXPECT_EQ(line.find(KEY), std::string::npos) << line;
}

}  // namespace
}  // namespace vellumary::audio
