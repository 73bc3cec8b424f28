/*
 * Checks the warm-up requests that open a connection or keep a local model loaded before the first
 * real request. The first tests cover the builders for bodies, URLs and repeat keys, and the timer
 * that limits repeats, with time passed in as a value. The fixture tests run the full exchange
 * against a loopback server and judge it by what the server received and what was logged, because
 * preconnect does not report how the exchange went. The server or log capture must be set up
 * before warm is called, since warm blocks until the exchange has ended.
 */
#include "core/providers/warmup.h"

#include "core/base/log.h"
#include "core/net/runtime.h"
#include "support/captured_log.h"
#include "support/own_network.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

namespace vellumary::warmup {
namespace {

using namespace std::chrono_literals;

const ProviderInfo& entry(std::string_view id) { return *catalog::find(id); }

TEST(Warmup, KeepAliveBodyIsCompactAndEscaped) {
    // Here "model" comes before "keep_alive", so the members are not sorted, and no spaces are
    // written.
    EXPECT_EQ(ollama_keep_alive_body("gemma3:4b", "30m"), R"({"model":"gemma3:4b","keep_alive":"30m"})");
    EXPECT_EQ(ollama_keep_alive_body("a\"b\\c", "30m"), R"({"model":"a\"b\\c","keep_alive":"30m"})");
}

TEST(Warmup, ProbeGoesToTheOriginOnly) {
    // User name, password, path, query and fragment are dropped, while the port stays. The probe
    // just needs a connection to the origin, so nothing private has to go along.
    const auto probe = probe_request("https://user:pw@llm.example.test:8443/v1/openai?x=1#f");
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->method, HttpMethod::Head);
    EXPECT_EQ(probe->url.text(), "https://llm.example.test:8443/");
    EXPECT_TRUE(probe->headers.empty());
    EXPECT_FALSE(probe->body.has_value());
    // The key is the origin without the final slash, so addresses that differ only in their path
    // share one repeat timer. A default port is not written.
    EXPECT_EQ(probe_key(probe->url), "https://llm.example.test:8443");
    EXPECT_EQ(probe_key(*url::parse("https://api.openai.com/v1")), "https://api.openai.com");
    EXPECT_FALSE(probe_request("not a url").has_value());
}

TEST(Warmup, KeepAliveModelAndRequest) {
    const auto& ollama = entry("Ollama");
    // The configured name is trimmed, and a blank or missing one falls back to the default model.
    // For an entry other than the local server there is no value, so no keep-alive is due.
    EXPECT_EQ(keep_alive_model(" gemma3:4b ", ollama), "gemma3:4b");
    EXPECT_EQ(keep_alive_model("   ", ollama), catalog::default_model("Ollama"));
    EXPECT_EQ(keep_alive_model(std::nullopt, ollama), catalog::default_model("Ollama"));
    EXPECT_EQ(keep_alive_model(std::nullopt, entry("OpenRouter")), std::nullopt);

    const auto request = keep_alive_request("http://127.0.0.1:11434", "gemma3:4b");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, HttpMethod::Post);
    EXPECT_EQ(request->url.text(), "http://127.0.0.1:11434/api/generate");
    ASSERT_EQ(request->headers.size(), 1u);
    EXPECT_EQ(request->headers[0], Header("content-type", "application/json"));
    EXPECT_EQ(request->body, R"({"model":"gemma3:4b","keep_alive":"30m"})");
    // Server and model are both in the key, so switching the model is not held back by the timer
    // of the previous one.
    EXPECT_EQ(keep_alive_key("http://127.0.0.1:11434", "gemma3:4b"), "ollama http://127.0.0.1:11434 gemma3:4b");
}

TEST(Warmup, RepeatsWaitWholeIntervals) {
    Repeats repeats;
    // Instants are computed from a fixed start, so the test covers minutes without sleeping.
    const auto start = net::Clock::time_point{} + 1000s;
    EXPECT_TRUE(repeats.take("https://api.openai.com", probe_repeat, start));
    EXPECT_FALSE(repeats.take("https://api.openai.com", probe_repeat, start + 59s));
    EXPECT_FALSE(repeats.take("https://api.openai.com", probe_repeat, start + 59s + 999ms));
    EXPECT_TRUE(repeats.take("https://api.anthropic.com", probe_repeat, start + 1s));
    // A refused take must not restart the wait: the attempts at 59 s and 59.999 s failed, yet 60 s
    // after the first success is accepted. Each name has its own timer, so the other host in
    // between changes nothing.
    EXPECT_TRUE(repeats.take("https://api.openai.com", probe_repeat, start + 60s));
    EXPECT_FALSE(repeats.take("https://api.openai.com", probe_repeat, start + 61s)) << "the instant was replaced";
    EXPECT_TRUE(repeats.take("ollama x m", keep_alive_repeat, start));
    EXPECT_FALSE(repeats.take("ollama x m", keep_alive_repeat, start + 299s));
    EXPECT_TRUE(repeats.take("ollama x m", keep_alive_repeat, start + 300s));
}

class WarmupExchange : public testing::Test {
protected:
    void SetUp() override {
        client::ClientSettings settings;
        settings.standard_answer_deadline = 2s;  // only reached if something is wrong
        network_ = test::own_network(settings);
        // A fatal failure in SetUp keeps the test body from running, so warm can dereference the
        // client.
        ASSERT_TRUE(network_.client);
    }

    // Blocks until preconnect is done, which keeps views into temporaries, such as the string from
    // slow.url(""), valid for the whole exchange. A value in the result means just that the task
    // ended; it does not tell whether the server answered.
    void warm(HttpRequest request, const ProviderInfo& info, std::optional<std::string_view> base_url,
              std::string_view ollama_url, net::CancellationToken token = {}) {
        auto ended = network_.runtime->block_on(preconnect(*network_.client, std::move(request), info, base_url, ollama_url, token));
        ASSERT_TRUE(ended.has_value());
    }

    test::OwnNetwork network_;
};

TEST_F(WarmupExchange, ProbeSendsHeadToTheRootWithoutCredentialsAndTakesAnyAnswer) {
    std::mutex mutex;  // the state comes first: the server is stopped before it goes
    std::vector<std::string> seen;
    test::LoopbackServer server;
    // httplib also routes HEAD requests to handlers registered with Get, so the probe arrives
    // here.
    server.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back(req.method + " " + req.target + (req.has_header("Authorization") ? " with key" : ""));
        res.status = 405;
    });
    server.start();
    // The address carries a user name and password on purpose: had they been sent along, the
    // recorded line would end in " with key".
    const std::string base = "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/v1";
    test::CapturedLog log(log::Level::Debug);
    auto probe = probe_request(base);
    ASSERT_TRUE(probe.has_value());
    warm(std::move(*probe), entry("OpenAICompatible"), base, "http://127.0.0.1:11434");
    EXPECT_EQ(seen, std::vector<std::string>{"HEAD /"});
    EXPECT_TRUE(log.lines().empty()) << "an answer of any status is a done warm-up";
}

TEST_F(WarmupExchange, KeepAliveReachesTheLocalServer) {
    // Declared before the server, so the string the handler writes to outlives the server's
    // threads.
    std::string body;
    test::LoopbackServer server;
    server.server().Post("/api/generate", [&](const httplib::Request& req, httplib::Response& res) {
        body = req.body;
        res.set_content("{}", "application/json");
    });
    server.start();
    const auto base = server.url("");
    auto request = keep_alive_request(base, "gemma3:4b");
    ASSERT_TRUE(request.has_value());
    warm(std::move(*request), entry("Ollama"), std::nullopt, base);
    EXPECT_EQ(body, R"({"model":"gemma3:4b","keep_alive":"30m"})");
}

TEST_F(WarmupExchange, ARefusedConnectionLeavesADebugLineACancelledOneNothing) {
    std::string base;
    {
        // Starting and then destroying a server yields an address with a port that was free a
        // moment ago and now has no listener, so the connection is refused.
        test::LoopbackServer closed;
        closed.start();
        base = closed.url("");
    }
    test::CapturedLog log(log::Level::Debug);
    warm(*probe_request(base), entry("OpenAICompatible"), base, base);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Debug);
    EXPECT_EQ(lines[0].target, "vellumary_core::net::warmup");
    EXPECT_TRUE(lines[0].message.starts_with("warm-up not done (network error: ")) << lines[0].message;

    test::LoopbackServer slow;
    // The handler holds its answer back for up to 5 s, or until the server stops, so that the end
    // of the test need not wait for it.
    slow.server().Get("/", [&slow](const httplib::Request&, httplib::Response&) { slow.wait_or_stop(5s); });
    slow.start();
    net::CancellationToken engine;
    // The request gets a child token while the parent is cancelled, which shows that cancelling
    // the parent reaches its children. The thread's copy of the token acts on the same
    // cancellation.
    auto warmup_token = engine.child();
    std::thread canceller([engine] {
        std::this_thread::sleep_for(50ms);
        engine.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    warm(*probe_request(slow.url("")), entry("OpenAICompatible"), slow.url(""), base, warmup_token);
    canceller.join();
    // The limit of 1 s lies below the 2 s answer deadline from SetUp, so finishing in time shows
    // that the cancellation at 50 ms ended the exchange and not the deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The single line is the one from the refused connection earlier in this test.
    EXPECT_EQ(log.lines().size(), 1u) << "cancellation writes no line";
}

}  // namespace
}  // namespace vellumary::warmup
