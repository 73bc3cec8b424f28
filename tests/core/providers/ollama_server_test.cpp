// The Ollama server check, exchange and download against a loopback server speaking the
// server's own API.
#include "core/providers/ollama_setup.h"

#include "core/engine/event_queue.h"
#include "core/net/runtime.h"
#include "support/own_network.h"
#include "support/loopback_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace vellumary::providers::ollama_setup {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// Milliseconds stand in for the 30 s answer deadline and the 600 s stall limit.
// Long enough for a sanitized build on a busy machine; the waiting handlers outlast it.
constexpr auto answer_deadline = 1500ms;
constexpr auto stall = 300ms;
constexpr const char* json_type = "application/octet-stream";  // the test server would compress text whole

void reply(httplib::Response& res, std::string body, int status = 200) {
    res.status = status;
    res.set_content(std::move(body), json_type);
}

// Writes each piece as its own chunk.
void stream(httplib::Response& res, std::vector<std::string> pieces) {
    // The pieces move into the callback because it runs after the handler has returned. httplib
    // calls it again until sink.done(), so without that call the same pieces would be sent over
    // and over. A failed write means the client has gone, and false ends the transfer.
    res.set_chunked_content_provider(json_type, [pieces = std::move(pieces)](size_t, httplib::DataSink& sink) {
        for (const auto& piece : pieces) {
            if (!sink.write(piece.data(), piece.size())) return false;
        }
        sink.done();
        return true;
    });
}

// Runs the HTTP client against a loopback server and turns the asynchronous calls into blocking
// ones. A test registers its handlers, calls start(), then goes through check() or download(),
// whose seams swap in this network's client, the installed answer and short time limits. Handlers
// run on the server's threads while the test thread waits in block_on, so what both touch has to
// be shared with care.
class OllamaServerTest : public testing::Test {
protected:
    void SetUp() override {
        client::ClientSettings settings;
        settings.standard_answer_deadline = answer_deadline;
        settings.stall_limit = 10s;
        network_ = test::own_network(settings);
        // A fatal failure here keeps the test body from running, which matters because source()
        // dereferences the client without a check.
        ASSERT_TRUE(network_.client);
    }

    ClientSource source() {
        return [this]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> { return *network_.client; };
    }

    // The star unwraps block_on's result; the optional left over is detect's own, empty when the
    // job was cancelled. The 7 is passed in and expected back as the event's last field, which
    // ties an answer to its check.
    std::optional<AppEvent::OllamaChecked> check(std::string address, net::CancellationToken job = {},
                                                 bool installed = true) {
        DetectSeams seams{source(), [installed] { return installed; }};
        return *network_.runtime->block_on(detect(std::move(address), 7, std::move(job), std::move(seams)));
    }

    // Progress goes into events_ for posted() to read, each event carrying the 3 given here. An
    // empty result means the job was cancelled before the download began; a cancel during it gives
    // PullOutcome::cancelled() instead.
    std::optional<PullOutcome> download(std::string address, net::CancellationToken job = {},
                                        std::chrono::nanoseconds overall = 10s) {
        PullSeams seams{source(), stall, overall};
        return *network_.runtime->block_on(pull(std::move(address), "gemma3:4b", 3, std::move(job),
                                                [this](OllamaPullStep step) { events_.post(std::move(step)); },
                                                seams));
    }

    std::vector<AppEvent> posted() { return events_.drain(); }

    LoopbackServer server_;
    test::OwnNetwork network_;
    EventQueue events_{[](const AppEvent&) {}};
};

// The limit of 1000 bytes is inclusive: 1000 pass, 1001 fail. /moved points at /exact, so a
// followed redirect would show up as 1000 x's instead of the 301 status.
TEST_F(OllamaServerTest, ExchangeCapsTheAnswerAndFollowsNoRedirect) {
    server_.server().Get("/exact", [](const httplib::Request&, httplib::Response& res) { reply(res, std::string(1000, 'x')); });
    server_.server().Get("/over", [](const httplib::Request&, httplib::Response& res) { reply(res, std::string(1001, 'x')); });
    server_.server().Get("/moved", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/exact", 301);
    });
    server_.start();
    const auto run = [&](std::string_view path) {
        return *network_.runtime->block_on(exchange(HttpRequest(HttpMethod::Get, *url::parse(server_.url(path))), *network_.client,
                                            {"127.0.0.1"}, 1000));
    };
    EXPECT_EQ(run("/exact"), std::string(1000, 'x'));
    EXPECT_EQ(run("/over").error(), NetError{NetError::ClientUnavailable{"an answer too large"}});
    const auto moved = run("/moved");
    ASSERT_FALSE(moved);
    ASSERT_NE(moved.error().get_if<NetError::Status>(), nullptr);
    EXPECT_EQ(moved.error().get_if<NetError::Status>()->status, 301);
}

TEST_F(OllamaServerTest, CheckGathersVersionModelsAndVision) {
    std::mutex mutex;
    std::vector<std::string> shows;
    // The address passed to check() ends in /ollama/, so these routes are only hit if its path is
    // kept and its last slash isn't doubled.
    server_.server().Get("/ollama/api/version", [](const httplib::Request&, httplib::Response& res) {
        reply(res, R"({"version":"0.9.1"})");
    });
    server_.server().Get("/ollama/api/tags", [](const httplib::Request&, httplib::Response& res) {
        reply(res, R"({"models":[{"name":"llava:7b","size":1},{"name":"gemma3"},{"name":"Vision-typo"},{"name":"bad"},)"
                   R"({"name":"empty"}]})");
    });
    server_.server().Post("/ollama/api/show", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            shows.push_back(req.body);
        }
        if (req.body.find("llava") != std::string::npos) return reply(res, R"({"capabilities":["completion","vision"]})");
        if (req.body.find("gemma3") != std::string::npos) return reply(res, R"({"capabilities":["completion"]})");
        if (req.body.find("Vision") != std::string::npos) return reply(res, R"({"capabilities":["Vision"]})");
        if (req.body.find("bad") != std::string::npos) return reply(res, "gone", 404);
        reply(res, R"({"capabilities":[]})");
    });
    server_.start();
    const auto result = check(server_.url("/ollama/"));
    ASSERT_TRUE(result);
    // Models keep the order of the tags answer. Only the exact lower-case "vision" counts as Yes,
    // so "Vision" gives No. A 404 or an empty capability list gives Undetermined, without spoiling
    // the rest of the result.
    EXPECT_EQ(*result, (AppEvent::OllamaChecked{{{"llava:7b", VisionSupport::Yes},
                                                 {"gemma3", VisionSupport::No},
                                                 {"Vision-typo", VisionSupport::No},
                                                 {"bad", VisionSupport::Undetermined},
                                                 {"empty", VisionSupport::Undetermined}},
                                                "0.9.1",
                                                true,
                                                7}));
    EXPECT_EQ(shows.front(), R"({"model":"llava:7b"})");
}

TEST_F(OllamaServerTest, VersionAnswers) {
    std::atomic<int> other_requests = 0;
    // An empty string still counts as a version, while a number, bare text or a 404 with a
    // well-formed body doesn't. The last body is 1024 * 1024 + 1 = 1048577 bytes of blanks.
    const std::vector<std::tuple<std::string, int, std::expected<std::string, VersionFailure>>> cases{
        {R"({"version":""})", 200, ""},
        {R"({"version":1})", 200, std::unexpected(VersionFailure::Failed)},
        {"0.9.1", 200, std::unexpected(VersionFailure::Failed)},
        {R"({"version":"x"})", 404, std::unexpected(VersionFailure::Failed)},
        {std::string(1'048'577, ' '), 200, std::unexpected(VersionFailure::Failed)},
    };
    size_t index = 0;
    server_.server().Get("/api/version", [&](const httplib::Request&, httplib::Response& res) {
        reply(res, std::get<0>(cases[index]), std::get<1>(cases[index]));
    });
    server_.server().Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
        ++other_requests;
        reply(res, "{}", 500);
    });
    server_.start();
    for (; index < cases.size(); ++index) {
        const int before = other_requests;
        const auto result = check(server_.url("/"), {}, false);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->version, std::get<2>(cases[index])) << index;
        EXPECT_TRUE(result->models.empty());
        EXPECT_FALSE(result->installed);
        // Only a version leads to the model list, whose failure leaves the version standing.
        EXPECT_EQ(other_requests - before, result->version ? 1 : 0) << index;
    }
}

TEST_F(OllamaServerTest, NothingListeningOrNoAnswer) {
    server_.server().Get("/api/version", [this](const httplib::Request&, httplib::Response& res) {
        server_.wait_or_stop(10s);
        reply(res, R"({"version":"late"})");
    });
    server_.start();
    // Port 1 stands for an address without a listener, whereas the handler above takes the request
    // and then holds it past the 1500 ms answer deadline. The two end as Unreachable and TimedOut;
    // an address that no request can be sent to ends as Failed.
    const auto unreachable = check("http://127.0.0.1:1");
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(*unreachable, (AppEvent::OllamaChecked{{}, std::unexpected(VersionFailure::Unreachable), true, 7}));
    EXPECT_EQ(check(server_.url(""))->version, std::unexpected(VersionFailure::TimedOut));
    EXPECT_EQ(check("")->version, std::unexpected(VersionFailure::Failed));
    EXPECT_EQ(check("localhost:11434")->version, std::unexpected(VersionFailure::Failed));  // a refused scheme

    net::CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_EQ(check(server_.url(""), cancelled), std::nullopt);

    DetectSeams broken{[]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> {
                           return std::unexpected(NetError::ClientUnavailable{"no"});
                       },
                       [] { return true; }};
    // With no client the check fails, and the event says not installed although the seam would
    // answer true.
    const auto no_client = *network_.runtime->block_on(detect(server_.url(""), 8, {}, broken));
    EXPECT_EQ(*no_client, (AppEvent::OllamaChecked{{}, std::unexpected(VersionFailure::Failed), false, 8}));
}

TEST_F(OllamaServerTest, AtMostTwoHundredModelsEachAskedOnce) {
    std::atomic<int> shows = 0;
    server_.server().Get("/api/version", [](const httplib::Request&, httplib::Response& res) { reply(res, R"({"version":"1"})"); });
    server_.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        std::string body = R"({"models":[)";
        // Doubled braces are literal in fmt, and the first placeholder is the comma, left out for
        // index 0. The text becomes {"name":"m0"},{"name":"m1"} and so on.
        for (int index = 0; index < 250; ++index) body += fmt::format(R"({}{{"name":"m{}"}})", index ? "," : "", index);
        reply(res, body + "]}");
    });
    server_.server().Post("/api/show", [&](const httplib::Request&, httplib::Response& res) {
        ++shows;
        reply(res, R"({"capabilities":["vision"]})");
    });
    server_.start();
    const auto result = check(server_.url(""));
    // Of 250 listed models the first 200 are kept, m0 to m199, and the rest are neither reported
    // nor asked about, so 200 requests come to one per model.
    ASSERT_EQ(result->models.size(), 200u);
    EXPECT_EQ(result->models[0].name, "m0");
    EXPECT_EQ(result->models[199].name, "m199");
    EXPECT_EQ(shows, 200);
}

TEST_F(OllamaServerTest, CancelledWhileAskingForDetails) {
    net::CancellationToken job;
    server_.server().Get("/api/version", [](const httplib::Request&, httplib::Response& res) { reply(res, R"({"version":"1"})"); });
    server_.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        reply(res, R"({"models":[{"name":"a"}]})");
    });
    server_.server().Post("/api/show", [&](const httplib::Request&, httplib::Response& res) {
        // check() holds a copy of job, and cancelling this one reaches it because copies share
        // their state. The handler then stays silent for far longer than the 1500 ms the test
        // allows, so only the cancel can end the check in time.
        job.cancel();
        server_.wait_or_stop(10s);
        reply(res, "{}");
    });
    server_.start();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(check(server_.url(""), job), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

// The last text gets its newline too, so the result ends in a complete line. A test that wants an
// unfinished line has to add it after the result.
std::string lines(std::initializer_list<std::string_view> texts) {
    std::string out;
    for (auto text : texts) (out += text) += '\n';
    return out;
}

TEST_F(OllamaServerTest, PullReportsProgressWithoutRepeatsAndSucceeds) {
    std::string body;
    server_.server().Post("/api/pull", [&](const httplib::Request& req, httplib::Response& res) {
        body = req.body;
        const std::string answer = lines({R"({"status":"pulling manifest"})",
                                          R"({"status":"pulling abc","total":1000,"completed":250})",
                                          R"({"status":"pulling abc","total":1000,"completed":251})",
                                          R"({"status":"pulling abc","total":1000,"completed":1000})",
                                          R"({"status":"verifying sha256 digest"})", R"({"status":"success"})"});
        // Each byte goes out as its own chunk, so no line arrives whole and the pieces have to be
        // joined again.
        std::vector<std::string> bytes;
        for (char c : answer) bytes.emplace_back(1, c);
        stream(res, bytes);
    });
    server_.start();
    EXPECT_EQ(download(server_.url("")), PullOutcome::done());
    EXPECT_EQ(body, R"({"name":"gemma3:4b","stream":true})");
    // Six lines make five events: 250 of 1000 is 25 percent, 251 of 1000 rounds down to 25 as well
    // and is dropped as a repeat, and 1000 gives 100. Lines without numbers carry no percent.
    EXPECT_EQ(posted(), (std::vector<AppEvent>{
                            AppEvent::OllamaPullProgress{"pulling manifest", std::nullopt, 3},
                            AppEvent::OllamaPullProgress{"pulling abc", 25, 3},
                            AppEvent::OllamaPullProgress{"pulling abc", 100, 3},
                            AppEvent::OllamaPullProgress{"verifying sha256 digest", std::nullopt, 3},
                            AppEvent::OllamaPullProgress{"success", std::nullopt, 3},
                        }));
}

TEST_F(OllamaServerTest, PullEndings) {
    struct Case {
        const char* name;
        std::function<void(httplib::Response&)> answer;
        PullOutcome expected;
    };
    // Once an error line comes, an earlier success no longer counts. A success line counts only
    // with its newline, so the cut case is incomplete. A 404 fails as a download that never
    // started, and the text in its body isn't shown.
    const std::vector<Case> cases{
        {"error line wins over an earlier success",
         [](httplib::Response& res) {
             stream(res, {lines({R"({"status":"success"})", R"({"error":"pull model manifest: file does not exist"})",
                                 R"({"status":"never read"})"})});
         },
         PullOutcome::failed("Error: pull model manifest: file does not exist")},
        {"error line of another type", [](httplib::Response& res) { stream(res, {lines({R"({"error":5})"})}); },
         PullOutcome::failed("Error: ")},
        {"cut before success",
         [](httplib::Response& res) { stream(res, {lines({R"({"status":"pulling abc"})"}), R"({"status":"success"})"}); },
         PullOutcome::failed("Error: incomplete download")},
        {"not found", [](httplib::Response& res) { reply(res, R"({"error":"no"})", 404); },
         PullOutcome::failed("Failed to start download")},
        {"stall",
         [this](httplib::Response& res) {
             // The first call, at offset 0, sends one full line of 15 bytes; httplib then calls
             // again with offset 15, where the silence begins. The error names the 300 ms limit
             // handed to pull(), not the 10 s that SetUp gives the client.
             res.set_chunked_content_provider(json_type, [this](size_t offset, httplib::DataSink& sink) {
                 if (offset == 0) return sink.write("{\"status\":\"a\"}\n", 15);
                 server_.wait_or_stop(10s);
                 return false;
             });
         },
         PullOutcome::failed(errors::net_error_text(NetError::Stalled{stall}))},
        {"no answer",
         [this](httplib::Response& res) {
             // No header has been sent yet, so the 1500 ms answer deadline ends this one although
             // the stall limit is shorter: that limit doesn't end the wait for the answer's start.
             server_.wait_or_stop(10s);
             reply(res, "{}");
         },
         PullOutcome::failed(errors::net_error_text(NetError::NoAnswer{answer_deadline}))},
    };
    size_t index = 0;
    server_.server().Post("/api/pull", [&](const httplib::Request&, httplib::Response& res) { cases[index].answer(res); });
    server_.start();
    for (; index < cases.size(); ++index) {
        EXPECT_EQ(download(server_.url("")), cases[index].expected) << cases[index].name;
    }
    EXPECT_EQ(download("not an address"), PullOutcome::failed("Failed to start download"));
}

TEST_F(OllamaServerTest, PullCancelledOrOverTime) {
    net::CancellationToken job;
    // The server's threads may still be writing after the test body ends: they share these by value.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    server_.server().Post("/api/pull", [this, job, cancel](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(json_type, [this, job, cancel](size_t, httplib::DataSink& sink) {
            if (*cancel) job.cancel();
            // Pieces keep coming, so only cancellation or the overall limit ends the download.
            return sink.write("{}\n", 3) && server_.wait_or_stop(50ms);
        });
    });
    server_.start();
    EXPECT_EQ(download(server_.url(""), job), PullOutcome::cancelled());
    *cancel = false;
    // A fresh token is passed, and a piece every 50 ms stays within the 300 ms stall limit. That
    // leaves the overall limit, here 400 ms; the message is fixed text and says 60 minutes all the
    // same.
    EXPECT_EQ(download(server_.url(""), {}, 400ms), PullOutcome::failed("the download took longer than 60 minutes"));

    net::CancellationToken before;
    before.cancel();
    EXPECT_EQ(download(server_.url(""), before), std::nullopt);
    // The {} lines carry neither a status nor numbers, so they post nothing.
    EXPECT_TRUE(posted().empty());
}

}  // namespace
}  // namespace vellumary::providers::ollama_setup
