/*
 * Runs the HTTP client against servers on the loopback interface and checks what an exchange
 * yields in each outcome. A test scripts a server, starts it and calls the fixture's run, which
 * sends the request, reads the body of a 2xx answer and folds both steps into one Outcome. Errors
 * are compared by value, including the duration or the body they carry. Local state that a handler
 * uses is declared before its server, because the server is stopped when it is destroyed and a
 * handler may still be running until then.
 */
#include "core/net/client.h"

#include "core/net/curl_multi.h"
#include "core/net/runtime.h"
#include "support/own_network.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <mutex>

namespace vellumary {
// GoogleTest finds this function by argument-dependent lookup, so it stays in this namespace. It
// adds the cut flag and the Retry-After text to the message, so a failed comparison of two Status
// errors shows these fields too.
static void PrintTo(const NetError& error, std::ostream* out) {
    *out << errors::net_error_text(error);
    if (const auto* status = error.get_if<NetError::Status>()) {
        *out << " cut " << status->body_cut << " retry-after " << status->retry_after.value_or("-");
    }
}
}  // namespace vellumary

namespace vellumary::client {
namespace {

using namespace std::chrono_literals;
using net::CancellationToken;
using test::LoopbackServer;

// In the table of limits, milliseconds stand in for the program's 30 s, 120 s and 60 s.
constexpr auto standard = 300ms;
// Twice the standard deadline. The NoAnswer error carries the duration that ran out, so a case
// shows which of the two limits was applied.
constexpr auto long_deadline = 600ms;
// Shorter than both deadlines and different from them, so that a stall is not mistaken for a
// missing answer.
constexpr auto stall = 200ms;

// Changes just the three time limits; the connect timeout and the other settings keep their
// defaults.
ClientSettings short_settings() {
    ClientSettings settings;
    settings.standard_answer_deadline = standard;
    settings.long_answer_deadline = long_deadline;
    settings.stall_limit = stall;
    return settings;
}

// Counts the threads of this process through Linux's /proc, where each thread is one numbered
// directory. Names that begin with a dot are the directory's own entries and are left out. The
// unique_ptr closes the directory on return.
std::size_t thread_count() {
    std::size_t count = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/task"), closedir);
    while (dirent* entry = readdir(dir.get())) count += entry->d_name[0] != '.';
    return count;
}

// Throws with the URL in the message when it does not parse, so that a broken helper is not taken
// for a network failure.
HttpRequest request_to(const std::string& text, HttpMethod method = HttpMethod::Get) {
    auto parsed = url::parse(text);
    if (!parsed) throw std::runtime_error("bad test URL " + text);
    return HttpRequest(method, std::move(*parsed));
}

const HostSet loopback{"127.0.0.1"};

// The test server compresses text types whole, which would hold pieces back.
constexpr const char* uncompressed = "application/octet-stream";

// Tells three endings apart. An error in body means that send or read_body failed; an empty body
// with answered false means that send succeeded without handing out an answer, as after a redirect
// callback or with head_only; otherwise body holds all pieces that were read.
struct Outcome {
    std::expected<std::string, NetError> body = std::string();
    bool answered = false;  // a 2xx answer came back from send
    std::optional<std::string> content_encoding;
};

// Gives each test its own run time and client, so that limits or trust settings changed by one
// test do not reach another.
class HttpClientTest : public testing::Test {
protected:
    // The client is built here and not in a constructor, so the virtual settings() call reaches
    // the override of a derived fixture. A failed assertion here keeps the test body from running.
    void SetUp() override {
        network_ = test::own_network(settings());
        ASSERT_TRUE(network_.client);
    }

    // Cases that must succeed get limits that a loaded machine never reaches.
    virtual ClientSettings settings() {
        // All three limits are 10 s, far above what a loopback exchange takes.
        ClientSettings settings;
        settings.standard_answer_deadline = settings.long_answer_deadline = settings.stall_limit = 10s;
        return settings;
    }
    // Replaces the client with one of millisecond limits on the same run time. Call it before the
    // first run of a test, because an exchange goes by the client it was sent with.
    void use_short_limits() {
        auto quick = build(*network_.runtime, short_settings());
        ASSERT_TRUE(quick.has_value());
        network_.client = std::move(*quick);
    }

    // send, then read_body for a 2xx answer; `on_piece` sees every piece and may stop.
    Outcome run(HttpRequest request, ExchangeOptions options = {}, CancellationToken token = {},
                std::function<Flow(std::string_view)> on_piece = {}) {
        // The coroutine lambda captures nothing and takes everything as parameters, because
        // parameters are moved into the coroutine frame while captures stay in the closure object.
        // The client goes by reference, as the fixture keeps it alive while block_on waits.
        auto result = network_.runtime->block_on(
            [](HttpClient& client, HttpRequest request, ExchangeOptions options, CancellationToken token,
               std::function<Flow(std::string_view)> on_piece) -> asio::awaitable<Outcome> {
                Outcome outcome;
                auto sent = co_await send(client, loopback, std::move(request), std::move(options), token);
                if (!sent) {
                    outcome.body = std::unexpected(sent.error());
                    co_return outcome;
                }
                // A success without an answer: the exchange is over and there is no body to read,
                // so answered stays false.
                if (!*sent) co_return outcome;
                outcome.answered = true;
                // Taken before the body is read; curl decodes the pieces, so this header is the
                // only sign that they were compressed.
                outcome.content_encoding = (*sent)->header("content-encoding");
                std::string body;
                auto read = co_await read_body(
                    **sent,
                    [&](std::string_view piece) {
                        body.append(piece);
                        // The piece is appended before the handler is asked, so the piece at which
                        // a handler stops is still part of the body. Without a handler the reading
                        // goes on to the end.
                        return on_piece ? on_piece(piece) : Flow::Continue;
                    },
                    token);
                if (read) {
                    outcome.body = std::move(body);
                } else {
                    // The pieces read so far are dropped: a failed read yields the error alone.
                    outcome.body = std::unexpected(read.error());
                }
                co_return outcome;
            }(*network_.client, std::move(request), std::move(options), token, std::move(on_piece)));
        // The outer result tells how the task ended, not how the exchange went. An aborted or
        // failed task is no NetError, so it is thrown and fails the test with its own text.
        if (!result) throw std::runtime_error("the exchange task ended by " + result.error().text());
        return std::move(*result);
    }

    test::OwnNetwork network_;
};

// Builds the expected error for a status that is not 2xx; cut says whether the kept body is
// shorter than the one that was sent.
NetError status_error(uint16_t status, std::string body, bool cut, std::optional<std::string> retry_after = {}) {
    return NetError::Status{status, std::move(body), cut, std::move(retry_after)};
}

// Deadline, stall, cancel and cap cases: each ends with its NetError, quickly, and leaves no
// thread behind.
TEST_F(HttpClientTest, DeadlinesStallsCancellationAndCaps) {
    use_short_limits();
    // One row: script registers the handlers, adjust changes the request, canceller acts on the
    // token before the exchange starts. Rows are filled by position, so a new field belongs at the
    // end, or every row must change.
    struct Case {
        const char* name;
        std::function<void(LoopbackServer&)> script;
        std::function<void(HttpRequest&)> adjust = {};
        // Cancels the token at a moment of the case's choosing (an empty one never cancels).
        std::function<void(CancellationToken&, LoopbackServer&)> canceller = {};
        NetError expected = NetError::Cancelled{};
        bool stop_after_first_piece = false;
    };
    const Case cases[] = {
        {"the head never comes",
         [](LoopbackServer& s) {
             s.server().Get("/x", [&s](const httplib::Request&, httplib::Response& res) {
                 // The handler waits far longer than the 300 ms deadline, so the client's limit is
                 // what ends the exchange.
                 s.wait_or_stop(5s);
                 res.set_content("late", "text/plain");
             });
         },
         {}, {}, NetError::NoAnswer{standard}},
        {"the head comes at once, the first piece never",
         [](LoopbackServer& s) {
             s.server().Get("/x", [&s](const httplib::Request&, httplib::Response& res) {
                 // A chunked answer sends its head before the provider produces data. The expected
                 // NoAnswer shows that the head alone does not meet the answer deadline: it runs
                 // until the first piece.
                 res.set_chunked_content_provider(uncompressed, [&s](size_t, httplib::DataSink& sink) {
                     s.wait_or_stop(5s);
                     sink.done();
                     return true;
                 });
             });
         },
         {}, {}, NetError::NoAnswer{standard}},
        {"a chat to the keyless local server waits the long deadline",
         [](LoopbackServer& s) {
             s.server().Post("/x", [&s](const httplib::Request&, httplib::Response& res) {
                 res.set_chunked_content_provider("text/event-stream", [&s](size_t, httplib::DataSink& sink) {
                     s.wait_or_stop(5s);
                     sink.done();
                     return true;
                 });
             });
         },
         [](HttpRequest& r) {
             // These fields mark the request as a chat to a local server without a key, and the
             // row expects 600 ms instead of 300 ms in its error.
             r.method = HttpMethod::Post;
             r.keyless_local = true;
             r.body = "{}";
         },
         {}, NetError::NoAnswer{long_deadline}},
        {"a piece, then a stall",
         [](LoopbackServer& s) {
             s.server().Get("/x", [&s](const httplib::Request&, httplib::Response& res) {
                 res.set_chunked_content_provider(uncompressed, [&s](size_t offset, httplib::DataSink& sink) {
                     // The offset counts the bytes already written. The first call sends 9 bytes
                     // at offset 0, the next one comes with offset 9 and goes silent, so the stall
                     // limit and not the answer deadline must end the exchange.
                     if (offset == 0) return sink.write("data: 1\n\n", 9);
                     s.wait_or_stop(5s);
                     sink.done();
                     return true;
                 });
             });
         },
         {}, {}, NetError::Stalled{stall}},
        {"the request's own stall limit",
         [](LoopbackServer& s) {
             s.server().Get("/x", [&s](const httplib::Request&, httplib::Response& res) {
                 res.set_chunked_content_provider(uncompressed, [&s](size_t offset, httplib::DataSink& sink) {
                     // One piece is enough to move from the answer deadline to the stall limit,
                     // here the request's own 100 ms in place of the client's 200 ms.
                     if (offset == 0) return sink.write("a", 1);
                     s.wait_or_stop(5s);
                     sink.done();
                     return true;
                 });
             });
         },
         [](HttpRequest& r) { r.stall_limit = 100ms; }, {}, NetError::Stalled{100ms}},
        {"the request's own answer deadline",
         [](LoopbackServer& s) {
             s.server().Get("/x", [&s](const httplib::Request&, httplib::Response& res) {
                 s.wait_or_stop(5s);
                 res.set_content("late", "text/plain");
             });
         },
         [](HttpRequest& r) { r.answer_deadline = 100ms; }, {}, NetError::NoAnswer{100ms}},
        {"cancelled before the start",
         [](LoopbackServer& s) {
             // The handler fails the test when it runs, so a token cancelled beforehand must keep
             // the request from reaching the server at all.
             s.server().Get("/x", [](const httplib::Request&, httplib::Response&) { ADD_FAILURE() << "sent"; });
         },
         {}, [](CancellationToken& t, LoopbackServer&) { t.cancel(); }, NetError::Cancelled{}},
        {"cancelled while waiting for the head",
         [](LoopbackServer& s) {
             s.server().Get("/x", [&s](const httplib::Request&, httplib::Response& res) {
                 s.wait_or_stop(5s);
                 res.set_content("late", "text/plain");
             });
         },
         {},
         [](CancellationToken& t, LoopbackServer&) {
             // The thread gets its own copy of the token, as it may outlive the call that made it;
             // the copy shares its state with the original, so run sees the cancel. 50 ms falls
             // well inside the 300 ms deadline, so the wait for the head is still on.
             std::thread([t] {
                 std::this_thread::sleep_for(50ms);
                 t.cancel();
             }).detach();
         },
         NetError::Cancelled{}},
        {"cancelled during the body",
         [](LoopbackServer& s) {
             s.server().Get("/x", [&s](const httplib::Request&, httplib::Response& res) {
                 res.set_chunked_content_provider(uncompressed, [&s](size_t, httplib::DataSink& sink) {
                     // A piece about every 20 ms keeps the 200 ms stall limit from running out, so
                     // only the cancel can end this body. The last value of the row turns on the
                     // handler that cancels at the first piece.
                     sink.write("piece", 5);
                     return s.wait_or_stop(20ms);
                 });
             });
         },
         {}, {}, NetError::Cancelled{}, true},
        {"an error body over the cap",
         [](LoopbackServer& s) {
             s.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
                 res.status = 404;
                 // 100,000 bytes against a cap of 65,536: the error keeps the first 65,536 and
                 // marks the body as cut. The content type is one that the server does not
                 // compress.
                 res.set_content(std::string(100'000, 'e'), "application/octet-stream");
             });
         },
         {}, {}, status_error(404, std::string(65'536, 'e'), true)},
        {"an error body of exactly the cap",
         [](LoopbackServer& s) {
             s.server().Get("/x", [](const httplib::Request&, httplib::Response& res) {
                 res.status = 400;
                 // The boundary of the cap. A body that just fits is complete, so the flag must
                 // mean that bytes were lost, not that the cap was reached.
                 res.set_content(std::string(65'536, 'e'), "application/octet-stream");
             });
         },
         {}, {}, status_error(400, std::string(65'536, 'e'), false)},
        {"an empty error body",
         [](LoopbackServer& s) {
             s.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
         },
         {}, {}, status_error(500, "", false)},
        {"an error body slower than the stall limit",
         [](LoopbackServer& s) {
             s.server().Get("/x", [&s](const httplib::Request&, httplib::Response& res) {
                 res.status = 503;
                 res.set_chunked_content_provider(uncompressed, [&s](size_t offset, httplib::DataSink& sink) {
                     // Four bytes arrive and then nothing more. The status is already known and
                     // tells more than a stall would, so the error stays Status, keeps the bytes
                     // that came and marks them as cut.
                     if (offset == 0) return sink.write("busy", 4);
                     s.wait_or_stop(5s);
                     sink.done();
                     return true;
                 });
             });
         },
         {}, {}, status_error(503, "busy", true)},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the server exists and again after the inner block has destroyed it, so
        // the server's own threads do not show up in the difference.
        const auto threads_before = thread_count();
        {
            LoopbackServer server;
            // Handlers are registered before the server starts to listen, so no request can meet a
            // half-built script.
            c.script(server);
            server.start();
            auto request = request_to(server.url("/x"));
            if (c.adjust) c.adjust(request);
            CancellationToken token;
            if (c.canceller) c.canceller(token, server);
            std::function<Flow(std::string_view)> on_piece;
            if (c.stop_after_first_piece) {
                // The token is copied into the handler and shares its state with the one given to
                // run. The handler returns Continue on purpose: Stop would end the reading as a
                // success, and the case is about the cancel.
                on_piece = [token](std::string_view) {
                    token.cancel();
                    return Flow::Continue;
                };
            }
            const auto started = std::chrono::steady_clock::now();
            const auto outcome = run(std::move(request), {}, token, on_piece);
            // 3 s lies well above the longest limit of 600 ms, which leaves room for a loaded
            // machine, and below the 5 s for which the handlers wait.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "nothing hangs";
            ASSERT_FALSE(outcome.body.has_value());
            EXPECT_EQ(outcome.body.error(), c.expected) << errors::net_error_text(outcome.body.error());
        }
        std::this_thread::sleep_for(20ms);  // lets the detached canceller of one case finish
        EXPECT_EQ(thread_count(), threads_before) << "no thread is left behind";
    }
}

// The stall limit counts from the last piece: pieces that keep coming, each within the limit,
// outlast it and the answer deadline together.
TEST_F(HttpClientTest, ABodyThatKeepsComingIsNeverAStall) {
    use_short_limits();
    LoopbackServer server;
    server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(uncompressed, [](size_t offset, httplib::DataSink& sink) {
            // Each piece is one byte, so the offset equals the number of pieces sent and the body
            // ends after eight.
            if (offset >= 8) {
                sink.done();
                return true;
            }
            // A quarter of the 200 ms limit, so 50 ms between pieces. Eight of them take at least
            // 400 ms, longer than the stall limit and longer than the 300 ms answer deadline, yet
            // no single gap comes near the limit.
            std::this_thread::sleep_for(stall / 4);
            return sink.write("p", 1);
        });
    });
    server.start();
    const auto outcome = run(request_to(server.url("/slow")));
    ASSERT_TRUE(outcome.body.has_value()) << errors::net_error_text(outcome.body.error());
    EXPECT_EQ(*outcome.body, "pppppppp");
}

TEST_F(HttpClientTest, StreamsChunkedBodiesPieceByPiece) {
    LoopbackServer server;
    server.server().Get("/stream", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/event-stream", [](size_t offset, httplib::DataSink& sink) {
            // Ten bytes a call give three writes, at offsets 0, 10 and 20; the call at offset 30
            // ends the body.
            if (offset >= 30) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(2ms);  // separate pieces on the wire
            return sink.write("0123456789", 10);
        });
    });
    server.start();
    std::vector<std::string> pieces;
    std::string content_type;
    ExchangeOptions options;
    // The callbacks hold references to locals of the test. That works because run blocks until the
    // exchange is over.
    options.on_content_type = [&](std::optional<std::string_view> value) { content_type = value.value_or("-"); };
    auto outcome = run(request_to(server.url("/stream")), options, {}, [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return Flow::Continue;
    });
    ASSERT_TRUE(outcome.body.has_value()) << errors::net_error_text(outcome.body.error());
    EXPECT_EQ(*outcome.body, "012345678901234567890123456789");
    // Three pieces are written, but the network may join neighbours, so the test asks only for
    // more than one. A client that gathered the whole body first would deliver a single piece.
    EXPECT_GE(pieces.size(), 2u);
    EXPECT_EQ(content_type, "text/event-stream");

    // A handler may end the reading early; that is a success.
    int seen = 0;
    auto stopped = run(request_to(server.url("/stream")), {}, {}, [&](std::string_view) {
        ++seen;
        return Flow::Stop;
    });
    EXPECT_TRUE(stopped.body.has_value());
    // Exactly one call: after Stop the handler gets no further piece, even when more bytes have
    // already arrived.
    EXPECT_EQ(seen, 1);
}

TEST_F(HttpClientTest, DecodesGzipBodies) {
    // A long run of one letter under a text type, which the server compresses when the client
    // offers gzip.
    const std::string text(20'000, 'z');
    LoopbackServer server;
    server.server().Get("/gz", [&](const httplib::Request&, httplib::Response& res) { res.set_content(text, "text/plain"); });
    server.start();
    auto outcome = run(request_to(server.url("/gz")));
    ASSERT_TRUE(outcome.body.has_value());
    // Makes sure that the answer really was compressed; without this check the test would also
    // pass on a plain body and prove nothing about decoding.
    EXPECT_EQ(outcome.content_encoding, "gzip") << "the server compressed it";
    EXPECT_EQ(*outcome.body, text);
}

TEST_F(HttpClientTest, AServerThatClosesEarlyIsANetworkError) {
    LoopbackServer server;
    server.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        // The head promises 1000 bytes and the provider gives up after ten, so the connection
        // closes inside the body. The client must report this rather than take ten bytes for the
        // whole answer.
        res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("only ten b", 10);
            return false;  // drops the connection
        });
    });
    server.start();
    auto outcome = run(request_to(server.url("/cut")));
    ASSERT_FALSE(outcome.body.has_value());
    ASSERT_EQ(outcome.body.error().kind(), NetError::Kind::Network) << errors::net_error_text(outcome.body.error());
    // The error text must not hold the request's URL, whose query may carry a key.
    EXPECT_EQ(errors::net_error_text(outcome.body.error()).find(server.url("/cut")), std::string::npos);

    // With the server stopped nothing listens on its port, so this second failure comes from
    // connecting, not from reading. Both are of the Network kind.
    server.stop();
    auto refused = run(request_to(server.url("/cut")));
    ASSERT_FALSE(refused.body.has_value());
    EXPECT_EQ(refused.body.error().kind(), NetError::Kind::Network);
}

TEST_F(HttpClientTest, RedirectsAreNeverFollowed) {
    std::atomic<int> followed{0};  // declared before the server, which may still use it while stopping
    LoopbackServer server;
    server.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/next");
    });
    server.server().Get("/next", [&](const httplib::Request&, httplib::Response&) { ++followed; });
    server.start();

    // Without a redirect callback a 302 is an error like any other status outside 2xx.
    auto plain = run(request_to(server.url("/old")));
    ASSERT_FALSE(plain.body.has_value());
    EXPECT_EQ(plain.body.error(), status_error(302, "", false));

    std::optional<std::string> target;
    ExchangeOptions options;
    // With a callback the target is handed over and send succeeds without an answer. The Location
    // is relative, so it is resolved against the request; the ?a=1 of the request does not carry
    // over.
    options.on_redirect = [&](const url::Url& to) { target = to.text(); };
    auto handed = run(request_to(server.url("/old?a=1")), options);
    EXPECT_TRUE(handed.body.has_value());
    EXPECT_FALSE(handed.answered);
    EXPECT_EQ(target, server.url("/next"));
    // Checked after both exchanges, so neither way of handling the 302 may have asked for the
    // target.
    EXPECT_EQ(followed.load(), 0);
}

TEST_F(HttpClientTest, ErrorAnswersCarryRetryAfterAndHeadOnlySkipsBodies) {
    LoopbackServer server;
    server.server().Get("/busy", [](const httplib::Request&, httplib::Response& res) {
        res.status = 429;
        res.set_header("Retry-After", "20");
        res.set_content("slow down", "text/plain");
    });
    server.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("body", "text/plain"); });
    server.server().Get("/denied", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content("no key", "text/plain");
    });
    server.start();

    auto busy = run(request_to(server.url("/busy")));
    ASSERT_FALSE(busy.body.has_value());
    EXPECT_EQ(busy.body.error(), status_error(429, "slow down", false, "20"));

    ExchangeOptions head_only;
    // Only the status matters now: a 2xx counts as success without an answer, and the body is not
    // read.
    head_only.head_only = true;
    auto ok = run(request_to(server.url("/ok")), head_only);
    EXPECT_TRUE(ok.body.has_value());
    EXPECT_FALSE(ok.answered);
    auto denied = run(request_to(server.url("/denied")), head_only);
    ASSERT_FALSE(denied.body.has_value());
    // The server did send a body with the 401, yet the error holds none. Skipping it on request is
    // not a cut, so the flag stays false.
    EXPECT_EQ(denied.body.error(), status_error(401, "", false));
}

TEST_F(HttpClientTest, SendsExactlyTheRequestsHeaders) {
    std::mutex mutex;  // the state comes first: the server is stopped before it goes
    std::vector<std::pair<std::string, std::string>> seen;
    std::string body_seen;
    LoopbackServer server;
    server.server().Post("/chat", [&](const httplib::Request& req, httplib::Response& res) {
        // The handler runs on a thread of the server, not on the test's.
        std::lock_guard lock(mutex);
        for (const auto& [name, value] : req.headers) {
            // httplib adds entries with these prefixes itself to describe the connection; they did
            // not come over the wire.
            if (!name.starts_with("REMOTE_") && !name.starts_with("LOCAL_")) seen.emplace_back(name, value);
        }
        body_seen = req.body;
        res.set_content("{}", "application/json");
    });
    server.start();
    auto request = request_to(server.url("/chat"), HttpMethod::Post);
    request.headers.emplace_back("content-type", "application/json");
    request.headers.emplace_back("authorization", "Bearer sk-test");
    request.body = std::string(2'000'000, 'b');  // large enough that a client might ask for 100-continue
    auto outcome = run(std::move(request));
    ASSERT_TRUE(outcome.body.has_value());

    std::map<std::string, std::string> names;
    for (const auto& [name, value] : seen) {
        std::string lower = name;
        // Header names are case-insensitive, so they are lowered before the comparison. The lambda
        // takes unsigned char because std::tolower is undefined for negative values.
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
        names[lower] = value;
    }
    // The whole map is compared, not single entries, so any header that curl adds by itself, such
    // as User-Agent, Accept or Expect, fails the test.
    const std::map<std::string, std::string> expected{
        {"host", "127.0.0.1:" + std::to_string(server.port())},
        {"accept-encoding", "gzip, deflate"},
        {"content-type", "application/json"},
        {"authorization", "Bearer sk-test"},
        {"content-length", "2000000"},
    };
    EXPECT_EQ(names, expected);
    EXPECT_EQ(body_seen.size(), 2'000'000u);
}

// The key leaves with the request and stays nowhere in the exchange: the header lines handed to
// curl are wiped once the answer's head has come.
TEST_F(HttpClientTest, TheSentHeaderLinesAreWipedOnceTheHeadHasCome) {
    LoopbackServer server;
    server.server().Get("/models", [](const httplib::Request&, httplib::Response& res) {
        // A large, uncompressed body, so that there is still something to read when the head has
        // come and the header lines are looked at.
        res.set_content(std::string(100'000, 'm'), uncompressed);
    });
    server.start();
    // Builds a new request for each use, because both the transfer and send take the request over.
    const auto with_key = [&] {
        auto request = request_to(server.url("/models"));
        request.headers.emplace_back("authorization", "Bearer sk-wiped-key");
        return request;
    };
    {
        // The counter-check: before sending, the lines do hold the key. Without it a search that
        // found nothing at all would let the real check below pass.
        const detail::Transfer prepared(network_.client->direct(), with_key());
        EXPECT_TRUE(prepared.header_lines_hold("Bearer sk-wiped-key"));
    }
    auto held = network_.runtime->block_on([](HttpClient& client, HttpRequest request) -> asio::awaitable<bool> {
        auto sent = co_await send(client, loopback, std::move(request), {}, {});
        // A failed send reports the key as held, so the expectation at the end fails instead of
        // passing without an answer to look at.
        if (!sent || !*sent) co_return true;
        // While the body is still to be read.
        co_return (*sent)->transfer()->header_lines_hold("sk-wiped-key");
    }(*network_.client, with_key()));
    ASSERT_TRUE(held);
    EXPECT_FALSE(*held);
}

TEST_F(HttpClientTest, OnlyTheProxiedClientUsesTheEnvironmentsProxy) {
    std::atomic<int> proxied{0};  // the state comes first: the servers are stopped before it goes
    // Written by the proxy's handler and read only after the exchange has ended.
    std::string proxied_target;
    LoopbackServer proxy;
    proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        ++proxied;
        proxied_target = req.target;
        res.set_content("via proxy", "text/plain");
    });
    proxy.start();
    LoopbackServer origin;
    origin.server().Get("/direct", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
    origin.start();

    // curl reads the proxy from these variables. Both spellings of no_proxy are cleared, since an
    // exception list on the test machine could otherwise send the request past the proxy.
    test::ScopedEnv http_proxy("http_proxy", proxy.url(""));
    test::ScopedEnv no_proxy("no_proxy", std::nullopt);
    test::ScopedEnv upper_no_proxy("NO_PROXY", std::nullopt);

    // A host that is not local goes through the proxied client: the proxy gets the request.
    auto remote = network_.runtime->block_on([](HttpClient& client) -> asio::awaitable<std::expected<std::string, NetError>> {
        // Names under .invalid are reserved and do not resolve, so an answer can only have come
        // through the proxy. The set is a local of the coroutine and lives in its frame across the
        // awaits.
        HostSet hosts{"vellumary.invalid"};
        auto sent = co_await send(client, hosts, request_to("http://vellumary.invalid/models"), {}, {});
        if (!sent) co_return std::unexpected(sent.error());
        std::string body;
        auto read = co_await read_body(**sent, [&](std::string_view p) { body += p; return Flow::Continue; }, {});
        if (!read) co_return std::unexpected(read.error());
        co_return body;
    }(*network_.client));
    ASSERT_TRUE(remote.has_value());
    ASSERT_TRUE(remote->has_value()) << errors::net_error_text(remote->error());
    EXPECT_EQ(**remote, "via proxy");
    // A client that talks to an HTTP proxy puts the full URL in the request line, not just the
    // path, which shows that curl knew it was using one.
    EXPECT_EQ(proxied_target, "http://vellumary.invalid/models");

    // The loopback host goes through the direct client, which ignores the proxy.
    auto local = run(request_to(origin.url("/direct")));
    ASSERT_TRUE(local.body.has_value());
    EXPECT_EQ(*local.body, "direct");
    // Still the one request from before: the direct exchange did not touch the proxy, although the
    // variable was set all the time.
    EXPECT_EQ(proxied.load(), 1);
}

// A server of one exchange that writes a fixed answer, byte for byte, after the request's head.
class RawServer {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads it back
    // into the same structure. The thread starts last, when the listener and the port that it and
    // the tests rely on are set.
    explicit RawServer(std::string answer) : answer_(std::move(answer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback socket");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. The shutdown wakes a thread that is still blocked in accept4, the join
    // waits until it has stopped using the descriptor, and only then is the descriptor closed, so
    // its number cannot be reused under the thread.
    ~RawServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    [[nodiscard]] std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    void serve() {
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Reached when the server is destroyed before a client has connected.
        if (peer < 0) return;
        std::string request;
        char buffer[4096];
        // The whole text received so far is searched, because the blank line that ends the head
        // may be split between two reads. An end of input or a read error leaves the loop as well.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::read(peer, buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        (void)::write(peer, answer_.data(), answer_.size());
        ::close(peer);  // the request was read whole, so closing loses nothing
    }

    // Neither this nor the listener changes after the constructor has started the thread, so the
    // thread reads both without a lock.
    std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(HttpClientTest, AnInterimHeadIsForgottenForTheFinalOne) {
    // Two heads on one connection: the 103 is interim, the 200 is the answer. X-Stage stands in
    // both with different values and Link only in the first, so a leftover from the first head
    // would show in either.
    RawServer server(
        "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\nX-Stage: early\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nX-Stage: final\r\nConnection: close\r\n\r\n"
        "hello");
    auto seen = network_.runtime->block_on(
        [](HttpClient& client, HttpRequest request) -> asio::awaitable<std::string> {
            auto sent = co_await send(client, loopback, std::move(request), {}, {});
            if (!sent) co_return "failed: " + errors::net_error_text(sent.error());
            if (!*sent) co_return "no answer";
            Answer& answer = **sent;
            std::string body;
            auto read = co_await read_body(answer, [&](std::string_view piece) {
                body += piece;
                return Flow::Continue;
            }, {});
            if (!read) co_return "body failed: " + errors::net_error_text(read.error());
            // Folds status, both headers and body into one string. A Link kept from the interim
            // head would appear in place of the words no link.
            co_return std::to_string(answer.status()) + " " + answer.header("x-stage").value_or("-") + " " +
                answer.header("link").value_or("no link") + " " + body;
        }(*network_.client, request_to(server.url("/hints"))));
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen, "200 final no link hello");
}

// The task that awaits an exchange is aborted while the server still thinks: the task ends at
// once and the client goes on serving.
TEST_F(HttpClientTest, AnAbortedTaskEndsItsExchange) {
    std::atomic<bool> handler_started{false};  // the state comes first: the server is stopped before it goes
    LoopbackServer server;
    server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // Tells the test that the request has arrived, so the abort hits an exchange that is
        // waiting for its head and not one that has yet to connect.
        handler_started = true;
        server.wait_or_stop(5s);
        res.set_content("late", "text/plain");
    });
    server.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    server.start();

    auto task = network_.runtime->spawn(
        [](HttpClient& client, HttpRequest request) -> asio::awaitable<bool> {
            auto sent = co_await send(client, loopback, std::move(request), {}, {});
            co_return sent.has_value();
        }(*network_.client, request_to(server.url("/slow"))));
    // The wait is bounded: if the handler does not start within 3 s, the assertion below fails
    // instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!handler_started && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(handler_started.load());
    const auto aborted_at = std::chrono::steady_clock::now();
    task.abort();
    auto result = task.wait();
    // The handler waits up to 5 s, so an end within 2 s shows that the task did not sit out the
    // server's answer.
    EXPECT_LT(std::chrono::steady_clock::now() - aborted_at, 2s) << "the abort does not wait for the server";
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_aborted()) << result.error().text();

    // Uses the same client again, to show that the aborted exchange left it able to serve.
    auto after = run(request_to(server.url("/ok")));
    ASSERT_TRUE(after.body.has_value()) << errors::net_error_text(after.body.error());
    EXPECT_EQ(*after.body, "ok");
}

// The process's own client carries the program's fixed durations. It is built in a child
// process: its run time's threads live to the process's end.
TEST(ClientShared, TheProcessClientHasTheProgramsDurations) {
    // The child reports through its exit code: 0 when both calls gave the same client object with
    // the right settings, 1 otherwise. It leaves by std::_Exit, which runs no static destructors
    // while the threads of the run time are still alive.
    EXPECT_EXIT(
        {
            auto first = shared();
            auto second = shared();
            bool right = first.has_value() && second.has_value() && &first->get() == &second->get();
            if (right) {
                // These are the values that the table of limits above replaces with milliseconds.
                // The empty ca_file means that no certificate file of its own is set.
                const ClientSettings& s = first->get().settings();
                right = s.standard_answer_deadline == 30s && s.long_answer_deadline == 120s && s.stall_limit == 60s &&
                        s.connect_timeout == 10s && s.idle_connections == 90s && s.ca_file.empty();
            }
            std::_Exit(right ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Adds a fresh self-signed certificate to the fixture. The folder is declared before the
// certificate because members are initialised in that order and the certificate is written into
// it; it is also removed after it.
class HttpsClientTest : public HttpClientTest {
protected:
    test::TempDir folder_;
    test::SelfSigned certificate_ = test::make_self_signed(folder_.path());
};

TEST_F(HttpsClientTest, CertificatesAreVerified) {
    LoopbackServer server(certificate_.certificate, certificate_.key);
    server.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    server.start();
    auto refused = run(request_to(server.url("/x")));
    ASSERT_FALSE(refused.body.has_value()) << "a self-signed certificate must not be trusted";
    // The refusal is a failed connection, not an HTTP status, as no request is sent before the
    // certificate has been checked.
    EXPECT_EQ(refused.body.error().kind(), NetError::Kind::Network) << errors::net_error_text(refused.body.error());

    // The same server is accepted once its certificate is trusted: the failure was the check.
    auto settings = this->settings();
    // The certificate is self-signed, so it serves as its own authority and trusting this one file
    // is enough.
    settings.ca_file = certificate_.certificate.string();
    auto trusting = build(*network_.runtime, settings);
    ASSERT_TRUE(trusting.has_value());
    // From here on run uses the trusting client; the server, its certificate and the URL are the
    // same as in the refused exchange.
    network_.client = std::move(*trusting);
    auto accepted = run(request_to(server.url("/x")));
    ASSERT_TRUE(accepted.body.has_value()) << errors::net_error_text(accepted.body.error());
    EXPECT_EQ(*accepted.body, "secret");
}

}  // namespace
}  // namespace vellumary::client
