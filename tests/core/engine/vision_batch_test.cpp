// Images read by a vision model, from Engine::send to the last event, against a loopback server
// that holds every request until the test releases it: one image job with its request body, its
// "[[NO_TEXT]]" rule and its usage, and document batches of scanned pages answered out of order.
#include "core/base/base64.h"
#include "core/engine/document_batch.h"
#include "core/engine/engine.h"
#include "core/engine/vision_part.h"
#include "core/translate/prompt.h"
#include "core/usage/ledger.h"
#include "core/vision/prepare.h"
#include "core/vision/service.h"
#include "support/engine_fixture.h"
#include "support/image_bytes.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view chat_path = "/v1/chat/completions";
constexpr std::string_view messages_path = "/v1/messages";
constexpr std::chrono::seconds patience{10};  // only a hung job waits this long

// Both arguments go into the JSON unescaped. Text must already be escaped, so a newline is passed
// as backslash and n, and `finish` must be a JSON value: null, or a string with its own quotes.
// Doubled braces are how fmt writes a single one.
std::string openai_piece(std::string_view text, std::string_view finish = "null") {
    return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}},\"finish_reason\":{}}}]}}\n\n",
                       text, finish);
}
std::string openai_usage(uint64_t input, uint64_t output) {
    return fmt::format("data: {{\"choices\":[],\"usage\":{{\"prompt_tokens\":{},\"completion_tokens\":{}}}}}\n\n", input,
                       output);
}
const std::string done_marker = "data: [DONE]\n\n";

// A whole answer: the text in pieces, the stop, the end marker.
std::vector<std::string> answer_of(std::vector<std::string_view> pieces) {
    std::vector<std::string> wire;
    for (std::string_view piece : pieces) wire.push_back(openai_piece(piece));
    // The stop travels in a piece with empty text, so it adds the finish reason without changing
    // the answer.
    wire.push_back(openai_piece("", "\"stop\""));
    wire.push_back(done_marker);
    return wire;
}

struct Answer {
    // Needed for the map of planned answers and for a request without a plan: that one gets status
    // 200 and a stream with no pieces in it.
    Answer() = default;
    Answer(int status_, std::vector<std::string> pieces_, std::optional<std::string> retry_after_ = {})
        : status(status_), pieces(std::move(pieces_)), retry_after(std::move(retry_after_)) {}

    int status = 200;
    std::vector<std::string> pieces;  // the body of an error answer when status is not 200
    std::optional<std::string> retry_after;
};

// The picture carried by a request body, as the OpenAI or the Messages dialect writes it.
std::optional<std::vector<unsigned char>> sent_image(const std::string& body) {
    // The second marker expects `data` to be the first key inside `source`, so the lookup depends
    // on the order in which the client writes its keys.
    for (std::string_view marker : {"data:image/png;base64,", "\"source\":{\"data\":\""}) {
        const auto at = body.find(marker);
        if (at == std::string::npos) continue;
        const auto from = at + marker.size();
        // Base64 contains no quote, so the next quote ends the picture.
        return base64::decode(std::string_view(body).substr(from, body.find('"', from) - from));
    }
    return std::nullopt;
}
uint32_t png_width(const std::vector<unsigned char>& png) {
    // A PNG starts with an 8-byte signature, then the length and type of its header chunk, 4 bytes
    // each, so the width is the big-endian number at bytes 16 to 19: 00 00 00 07 is 7. Anything
    // too short to hold width and height gives 0, the same key as a request without a picture.
    if (png.size() < 24) return 0;
    return (uint32_t{png[16]} << 24) | (uint32_t{png[17]} << 16) | (uint32_t{png[18]} << 8) | png[19];
}

// A grey PNG `width` pixels wide: the server knows each page by its width.
std::string page_png(uint32_t width) {
    Picture picture;
    picture.width = width;
    picture.height = 1;
    // Three samples for each pixel, all equal, which makes grey; a page 3 pixels wide has 9.
    picture.samples8.assign(std::size_t{width} * 3, 128);
    auto encoded = prepare::encode(picture, false);
    // The fatal ASSERT form cannot be used in a function that returns a value, so a failed
    // encoding is noted here and an empty string is returned.
    EXPECT_TRUE(encoded);
    return encoded ? std::string(encoded->bytes.begin(), encoded->bytes.end()) : std::string();
}

// Holds every request until the test releases it, keyed by the width of the picture it carries.
// Requests waiting on a 200 answer send comments now and then, so a request the client gave up
// is seen at once.
class HoldingServer {
public:
    HoldingServer() {
        // A write to a request that the client gave up must fail, not end the test process.
        ::signal(SIGPIPE, SIG_IGN);
        for (std::string_view path : {chat_path, messages_path}) {
            // The handler captures `this` and uses the mutex and maps declared after the server.
            server_.server().Post(std::string(path),
                                  [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        }
        server_.start();
    }
    // Stopping must come first: members are destroyed in reverse order, so the mutex and maps used
    // by the handlers would go before the server does.
    ~HoldingServer() { server_.stop(); }

    [[nodiscard]] std::string base() const { return server_.url(""); }

    // A request copies its plan on arrival, so the plan must be set before the request is sent.
    // Planning the same key again replaces the answer for later requests, which lets a table of
    // cases reuse one picture.
    void plan(uint32_t key, Answer answer) {
        std::lock_guard lock(mutex_);
        planned_[key] = std::move(answer);
    }
    // A release is remembered, not used up: it may come before the request does, and later
    // requests with the same key are answered without being held.
    void release(uint32_t key) {
        {
            std::lock_guard lock(mutex_);
            released_.insert(key);
        }
        changed_.notify_all();
    }
    // Every request answered as soon as it comes.
    void release_all() {
        {
            std::lock_guard lock(mutex_);
            release_all_ = true;
        }
        changed_.notify_all();
    }
    [[nodiscard]] bool wait_open(const std::set<uint32_t>& keys) {
        // The sets must be equal, so this also fails, after the full patience, when a page too
        // many has been started.
        return wait([&] { return open_ == keys; });
    }
    [[nodiscard]] bool wait_given_up(const std::set<uint32_t>& keys) {
        // Both conditions are needed: a request beyond the expected ones that is still held keeps
        // this false until it closes too.
        return wait([&] { return given_up_ == keys && open_.empty(); });
    }
    // No request open, and at least `count` given up.
    [[nodiscard]] bool wait_settled(std::size_t count) {
        return wait([&] { return given_up_.size() >= count && open_.empty(); });
    }

    // A copy taken under the lock. `arrivals` keeps order and repeats, so a page sent twice shows
    // up there, while the sets would hide it.
    struct Seen {
        std::vector<uint32_t> arrivals;
        std::vector<std::string> bodies;
        std::size_t most_open = 0;
        std::set<uint32_t> given_up;
    };
    [[nodiscard]] Seen seen() {
        std::lock_guard lock(mutex_);
        return {arrivals_, bodies_, most_open_, given_up_};
    }

private:
    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        // The predicate runs with the mutex held, so it must read the members directly; calling a
        // method that locks would deadlock. The result is the predicate's last value, false once
        // patience has run out.
        return changed_.wait_for(lock, patience, done);
    }

    [[nodiscard]] bool may_answer(uint32_t key) {
        std::unique_lock lock(mutex_);
        return release_all_ || released_.contains(key);
    }

    void close(uint32_t key, bool given_up) {
        {
            std::lock_guard lock(mutex_);
            // Leaving the open set and joining the given-up set happen under one lock, so a
            // waiting test cannot see the request in neither.
            open_.erase(key);
            if (given_up) given_up_.insert(key);
        }
        changed_.notify_all();
    }

    // Notes the arrival, copies the planned answer and then holds the request in one of two ways.
    // An error answer is held here, before its status is set; a 200 answer is held inside the
    // stream, where writing shows whether the client is still there.
    void serve(const httplib::Request& req, httplib::Response& res) {
        const auto image = sent_image(req.body);
        const uint32_t key = image ? png_width(*image) : 0;
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            arrivals_.push_back(key);
            bodies_.push_back(req.body);
            open_.insert(key);
            // Read after the insertion, so the new request counts itself: when 3 joins 1 and 2,
            // the peak becomes 3.
            most_open_ = std::max(most_open_, open_.size());
            if (auto found = planned_.find(key); found != planned_.end()) answer = found->second;
        }
        changed_.notify_all();
        if (answer.status != 200) {
            // Nothing is written while an error answer is held, so a client that leaves is not
            // noticed here and the request is not recorded as given up. The release is found by
            // polling; a server stop also ends the loop.
            while (!may_answer(key) && server_.wait_or_stop(2ms)) {
            }
            close(key, false);
            res.status = answer.status;
            if (answer.retry_after) res.set_header("Retry-After", *answer.retry_after);
            res.set_content(answer.pieces.empty() ? std::string("{}") : answer.pieces.front(), "application/json");
            return;
        }
        // The provider runs after this handler has returned, so the key and the answer are
        // captured by value; references to these locals would dangle.
        res.set_chunked_content_provider("text/event-stream", [this, key, answer](size_t, httplib::DataSink& sink) {
            // A line that starts with a colon is a comment in an event stream. The client ignores
            // it, so it probes the connection without touching the answer.
            constexpr std::string_view waiting = ": waiting\n\n";
            while (!may_answer(key)) {
                // A stopping server takes this same path, so requests still held at that moment
                // also count as given up.
                if (!server_.wait_or_stop(2ms) || !sink.write(waiting.data(), waiting.size())) {
                    close(key, true);
                    return false;
                }
            }
            // Closed before the answer goes out, so a page started in its place never counts double.
            close(key, false);
            for (const std::string& piece : answer.pieces) {
                if (!sink.write(piece.data(), piece.size())) return false;
            }
            // Ends the chunked body properly even for the answers that tests call cut. Those are
            // cut in their content, with a half-written data line and no end marker, not by a
            // broken connection.
            sink.done();
            return true;
        });
    }

    test::LoopbackServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint32_t, Answer> planned_;
    std::set<uint32_t> released_;
    bool release_all_ = false;
    // Keyed by width, so two open requests with pictures of equal width would count as one; pages
    // of a batch therefore need different widths.
    std::set<uint32_t> open_;
    std::set<uint32_t> given_up_;
    std::vector<uint32_t> arrivals_;
    std::vector<std::string> bodies_;
    std::size_t most_open_ = 0;
};

// Collects the engine's events under a lock and lets the test wait for them. Events are kept in
// order and not removed, so a wait also succeeds when its event came before the wait began, and a
// job id must not be reused within a test.
class Recorder {
public:
    void on_event(const AppEvent& event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        changed_.notify_all();
    }

    template <typename Event>
    [[nodiscard]] std::vector<Event> all(uint64_t job) {
        std::lock_guard lock(mutex_);
        std::vector<Event> found;
        for (const AppEvent& e : events_) {
            if (const auto* event = e.get_if<Event>(); event != nullptr && event->job_id == job) found.push_back(*event);
        }
        return found;
    }
    template <typename Event>
    [[nodiscard]] bool wait_count(uint64_t job, std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] {
            // Asks for at least `count`, so a test that needs an exact number must flush and then
            // check the size of `all`. The cast is there because count_if returns a signed number.
            return std::count_if(events_.begin(), events_.end(), [&](const AppEvent& e) {
                       const auto* event = e.get_if<Event>();
                       return event != nullptr && event->job_id == job;
                   }) >= static_cast<std::ptrdiff_t>(count);
        });
    }
    // For image jobs, which end in JobDone or JobFailed; a batch ends in DocumentEnded and needs
    // `wait_count`. The event is returned as a copy, and empty means that patience ran out.
    // Pointers from `get_if` on it last only as long as the caller keeps that copy.
    [[nodiscard]] std::optional<AppEvent> wait_end(uint64_t job) {
        std::unique_lock lock(mutex_);
        std::optional<AppEvent> found;
        changed_.wait_for(lock, patience, [&] {
            for (const AppEvent& e : events_) {
                const auto* done = e.get_if<AppEvent::JobDone>();
                const auto* failed = e.get_if<AppEvent::JobFailed>();
                if ((done != nullptr && done->job_id == job) || (failed != nullptr && failed->job_id == job)) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AppEvent> events_;
};

class VisionTest : public test::EngineFixture {
protected:
    void SetUp() override {
        // A fatal failure inside a helper leaves only the helper; the wrapper makes SetUp stop as
        // well.
        ASSERT_NO_FATAL_FAILURE(start_engine(test::client_deadlines(patience, patience),
                                             [this](const AppEvent& e) { recorder_.on_event(e); }, test::EngineClocks::Fixed));
    }

    // Nothing may be left running: the engine task ends, every job lets go of the live record.
    void TearDown() override {
        // TearDown runs even when SetUp failed, and then there may be no engine to stop.
        if (!engine_) return;
        // Held requests are let go before the engine stops, so a test that ended early does not
        // leave the shutdown waiting on them.
        server_.release_all();
        stop_engine();
        EXPECT_TRUE(held_alone(live_)) << "a job still holds the live record";
    }

    // The fields an image and a batch request share, aimed at the loopback server.
    template <typename Request>
    void aim(Request& r, uint64_t job_id, std::string_view provider = "OpenAI") {
        const ProviderInfo& listed = *catalog::find(provider);
        // The catalog entry is copied into the request, so that its address can be replaced on the
        // next line without changing the catalog.
        r.provider = listed;
        r.provider->base = BaseUrl{BaseUrl::Kind::Fixed, base_};
        r.ollama_server_url = base_;  // puts the loopback host among the allowed ones
        r.settings.providers[std::string(provider)].model = "model-1";
        r.api_key = SecretString(std::string_view("sk-test"));
        r.job_id = job_id;
        // The setting that lets the request go out although nothing is known about the model; with
        // `No` the engine refuses before sending.
        r.vision = VisionSupport::Undetermined;
    }

    std::unique_ptr<VisionPartRequest> image_request(uint64_t job_id, std::string image,
                                                     std::string_view provider = "OpenAI") {
        auto r = std::make_unique<VisionPartRequest>();
        aim(*r, job_id, provider);
        r->image = std::move(image);
        return r;
    }

    // Pages 1 to `count`; page p is p pixels wide and carries the page number 2p + 1 (not consecutive).
    std::unique_ptr<PageBatchRequest> batch_request(uint64_t job_id, uint32_t count,
                                                    std::string_view provider = "OpenAI") {
        auto r = std::make_unique<PageBatchRequest>();
        aim(*r, job_id, provider);
        // Page 3 is 3 pixels wide and carries the number 7, so a mix-up of position and page
        // number shows in the reports. "own text" is a decoy that must not turn up in a request
        // body.
        for (uint32_t p = 1; p <= count; ++p) r->pages.push_back({2 * p + 1, ScanFormat::Png, page_png(p), "own text"});
        return r;
    }

    // Flushes first so that finished jobs are in the ledger, then adds up the buckets. The sums
    // run from the start of the test, so a test with several jobs has to compare running totals.
    UsageBucket usage_total() {
        flush();
        UsageBucket total;
        for (const auto& bucket : ledger_->snapshot().buckets) {
            total.calls += bucket.calls;
            total.inputTokens += bucket.inputTokens;
            total.outputTokens += bucket.outputTokens;
        }
        return total;
    }

    HoldingServer server_;
    // Initialised from the server, so it must stay declared after it.
    std::string base_ = server_.base();
    Recorder recorder_;
};

// ---- The image job -------------------------------------------------------------------------

TEST_F(VisionTest, AnImageIsPreparedSentWithThePromptAndItsAnswerStreamsIntoTheLiveText) {
    const auto fixture = test::file_bytes(std::filesystem::path(VELLUMARY_SOURCE_DIR) / "tests/integration/red_dot.png");
    // The test prepares the picture with the service's own default limits. That gives it the width
    // the server will see, which is the key for the plan, and the exact bytes to compare with the
    // body.
    const auto prepared = prepare::prepare_image(fixture, service::default_max_bytes, service::default_max_side);
    ASSERT_TRUE(prepared);
    server_.plan(prepared->width, {200, answer_of({"Tot", "al: 12"})});
    server_.release_all();
    engine_->send(EngineCommand::TranslateImage{image_request(1, std::string(fixture.begin(), fixture.end()))});
    const auto end = recorder_.wait_end(1);
    ASSERT_TRUE(end);
    const auto* done = end->get_if<AppEvent::JobDone>();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->finish_reason, FinishReason::stop());
    EXPECT_EQ(live_text(), "Total: 12");
    EXPECT_EQ(live_state(), LiveJobState::Done);

    const auto seen = server_.seen();
    ASSERT_EQ(seen.bodies.size(), 1U);
    // The bytes must match the prepared picture exactly, so it is encoded once and sent unchanged.
    const std::string& body = seen.bodies[0];
    EXPECT_EQ(sent_image(body), std::vector<unsigned char>(prepared->bytes.begin(), prepared->bytes.end()));
    EXPECT_NE(body.find("\"model\":\"model-1\""), std::string::npos);
    EXPECT_NE(body.find(prompt::image_user_message), std::string::npos);
    EXPECT_NE(body.find("[[NO_TEXT]]"), std::string::npos) << "the image prompt names the marker";

    // No counts reported: the input is the prompt's estimate plus the picture's (2 x 1 px: 2 tokens).
    ASSERT_TRUE(done->usage);
    EXPECT_TRUE(done->usage->estimated);
    PromptParams image_prompt;
    image_prompt.image = true;
    const ChatRequest chat = prompt::system_prompt(image_prompt, "OpenAI", "model-1");
    EXPECT_EQ(done->usage->input_tokens, meter::estimate_tokens(chat) + 2);
    EXPECT_EQ(done->usage->output_tokens, meter::estimate_text_tokens("Total: 12"));
    const UsageBucket total = usage_total();
    EXPECT_EQ(total.calls, 1U);
    EXPECT_EQ(total.inputTokens, done->usage->input_tokens);
}

// How an image reading can end: the event, what reached the live text, and the usage recorded.
TEST_F(VisionTest, AnswerTable) {
    // One complete piece followed by the beginning of another data line: the text has arrived, but
    // no stop and no end marker.
    const std::string cut_after_text = openai_piece("Half") + "data: {\"choi";
    struct Row {
        std::string_view name;
        Answer answer;
        std::optional<JobError> error;  // none: JobDone
        std::string_view live_text;
        uint64_t calls;  // usage records after this row
    };
    // The marker counts only when it is the whole answer after trimming. Split as "  [[NO_",
    // "TEXT]]" and a newline it is still found, and the live text stays empty; with " but more"
    // behind it, or broken off at "[[NO", it is ordinary text. In the last row the header's 20 s
    // win over the 7 s in the message.
    const Row rows[] = {
        {"the marker with white space", {200, answer_of({"  [[NO_", "TEXT]]", "\\n"})},
         JobError::Image{ImageError::NoText{}}, "", 1},
        {"the marker and more", {200, answer_of({"[[NO_TEXT]]", " but", " more"})}, std::nullopt,
         "[[NO_TEXT]] but more", 1},
        {"the marker's beginning only", {200, answer_of({"[[NO"})}, std::nullopt, "[[NO", 1},
        {"an empty answer", {200, {openai_piece("", "\"stop\""), done_marker}},
         JobError::Image{ImageError::EmptyAnswer{"OpenAI"}}, "", 0},
        {"reported counts", {200, {openai_piece("Bon"), openai_piece("jour", "\"stop\""), openai_usage(900, 4), done_marker}},
         std::nullopt, "Bonjour", 1},
        {"cut after text", {200, {cut_after_text}}, JobError::AnswerInterrupted{}, "Half", 1},
        {"cut at the length limit", {200, {openai_piece("Lo", "\"length\""), done_marker}},
         JobError::Provider{ProviderError::Truncated{}}, "Lo", 1},
        {"rate limited", {429, {R"({"error":{"message":"Please try again in 7s."}})"}, "20"},
         JobError::Provider{ProviderError::RateLimited{20s}}, "", 0},
    };
    uint64_t job = 10;
    uint64_t calls = 0;
    // Nothing is held in this test, and the rows share key 1, so each row's plan must be in place
    // before its job is sent.
    server_.release_all();
    for (const Row& row : rows) {
        // A fresh id for each row, because the recorder still holds the endings of earlier rows.
        ++job;
        server_.plan(1, row.answer);
        engine_->send(EngineCommand::TranslateImage{image_request(job, page_png(1))});
        const auto end = recorder_.wait_end(job);
        ASSERT_TRUE(end) << row.name;
        EXPECT_EQ(live_text(), row.live_text) << row.name;
        // The ledger is not reset between rows. Answers that brought text add a record even if
        // they fail, such as the one cut after "Half"; the empty answer and the rate limit add
        // none.
        calls += row.calls;
        EXPECT_EQ(usage_total().calls, calls) << row.name;
        if (!row.error) {
            const auto* done = end->get_if<AppEvent::JobDone>();
            ASSERT_NE(done, nullptr) << row.name;
            // Reported counts are taken as they are, with the estimated flag off, although the
            // usage piece comes after the stop.
            if (row.name == "reported counts") {
                EXPECT_EQ(done->usage, (engine::TokenUsage{900, 4, 0, false}));
            }
            continue;
        }
        const auto* failed = end->get_if<AppEvent::JobFailed>();
        ASSERT_NE(failed, nullptr) << row.name;
        EXPECT_EQ(*failed->error, *row.error) << row.name;
        EXPECT_EQ(live_state(), LiveJobState::Failed) << row.name;
    }
}

// A Messages stream reports the input count at its start; when nothing later reports usage, the
// reading is settled from that start, for an opened image and for a scanned page alike.
TEST_F(VisionTest, AMessagesStreamThatStopsEarlyIsSettledFromTheInputItsStartReported) {
    const std::string start =
        "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":"
        "{\"input_tokens\":472,\"cache_read_input_tokens\":0}}}\n\n";
    // The error arrives inside a stream that began with status 200, so the 529 expected below must
    // come from the error's type and not from the HTTP status.
    const std::string overloaded =
        "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n";
    const std::string half =
        "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
        "{\"type\":\"text\",\"text\":\"\"}}\n\n"
        "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
        "{\"type\":\"text_delta\",\"text\":\"Half\"}}\n\n";
    const std::string cut = "event: content_block_delta\ndata: {\"ty";
    const uint64_t half_tokens = meter::estimate_text_tokens("Half");
    struct Row {
        std::string_view name;
        std::vector<std::string> pieces;
        JobError error;
        // No text arrived before the overload, so its output is 0; "Half" is settled by estimate.
        uint64_t output;
    };
    const Row rows[] = {
        {"overloaded at once", {start, overloaded}, JobError::Provider{ProviderError::ProviderFailed{529}}, 0},
        {"cut after text", {start, half, cut}, JobError::AnswerInterrupted{}, half_tokens},
    };
    server_.release_all();
    uint64_t job = 80;
    for (const Row& row : rows) {
        server_.plan(1, {200, row.pieces});
        engine_->send(EngineCommand::TranslateImage{image_request(++job, page_png(1), "Claude")});
        const auto end = recorder_.wait_end(job);
        ASSERT_TRUE(end) << row.name;
        const auto* failed = end->get_if<AppEvent::JobFailed>();
        ASSERT_NE(failed, nullptr) << row.name;
        EXPECT_EQ(*failed->error, row.error) << row.name;
        std::lock_guard lock(live_->mutex);
        // The input of 472 is the reported one, yet the usage is marked as estimated because no
        // final output count came.
        EXPECT_EQ(live_->usage, (engine::TokenUsage{472, row.output, 0, true})) << row.name;
    }
    UsageBucket total = usage_total();
    EXPECT_EQ(total.calls, 2U);
    EXPECT_EQ(total.inputTokens, 2U * 472);
    EXPECT_EQ(total.outputTokens, half_tokens);

    server_.plan(1, {200, {start, half, cut}});
    // The same cut stream read as a page. An interrupted answer is not a page's own outcome, so it
    // ends the batch with the error, and its usage is still recorded.
    engine_->send(EngineCommand::TranslateDocument{batch_request(++job, 1, "Claude")});
    ASSERT_TRUE(recorder_.wait_count<AppEvent::DocumentEnded>(job, 1));
    const auto ended = recorder_.all<AppEvent::DocumentEnded>(job);
    ASSERT_TRUE(ended[0].error);
    EXPECT_EQ(*ended[0].error, JobError(JobError::AnswerInterrupted{}));
    total = usage_total();
    EXPECT_EQ(total.calls, 3U);
    EXPECT_EQ(total.inputTokens, 3U * 472);
    // Two of the three readings got as far as "Half"; the overloaded one adds nothing.
    EXPECT_EQ(total.outputTokens, 2 * half_tokens);
}

// Refusals before anything is sent: nothing reaches the server and no usage is recorded.
TEST_F(VisionTest, RefusalsBeforeSendingReachNoServer) {
    struct Row {
        std::string_view name;
        // Applied to a request that would otherwise succeed, so a row fails for this one reason.
        std::function<void(VisionPartRequest&)> change;
        JobError error;
    };
    const Row rows[] = {
        {"no provider", [](VisionPartRequest& r) { r.provider.reset(); }, JobError::Image{ImageError::NoProvider{}}},
        {"a model known not to read images", [](VisionPartRequest& r) { r.vision = VisionSupport::No; },
         JobError::Image{ImageError::ModelNoVision{"OpenAI", "model-1"}}},
        {"not an image", [](VisionPartRequest& r) { r.image = "plain text"; }, JobError::Image{ImageError::Unreadable{}}},
        {"a truncated image",
         [](VisionPartRequest& r) {
             const auto cut = test::image_fixture("truncated.png");
             r.image.assign(cut.begin(), cut.end());
         },
         JobError::Image{ImageError::Unreadable{}}},
    };
    uint64_t job = 50;
    for (const Row& row : rows) {
        auto request = image_request(++job, page_png(1));
        row.change(*request);
        engine_->send(EngineCommand::TranslateImage{std::move(request)});
        const auto end = recorder_.wait_end(job);
        ASSERT_TRUE(end) << row.name;
        const auto* failed = end->get_if<AppEvent::JobFailed>();
        ASSERT_NE(failed, nullptr) << row.name;
        EXPECT_EQ(*failed->error, row.error) << row.name;
    }
    // The server was not told to release anything here, so a request that slipped out would be
    // held and show up as an arrival.
    EXPECT_TRUE(server_.seen().arrivals.empty());
    EXPECT_EQ(usage_total().calls, 0U);
}

TEST(ImageTokenEstimate, FollowsEachProvidersRule) {
    struct Row {
        std::string_view provider;
        uint32_t width;
        uint32_t height;
        uint64_t tokens;
    };
    // Names match exactly, so "claude" gives 0, as do providers without a rule, such as Ollama,
    // and a picture with a side of 0. Gemini's estimate is the same at both sizes, while Grok's
    // 1120 for a single pixel grows to 1296 at 1000 x 1000.
    const Row rows[] = {
        {"Claude", 1, 1, 1},           {"Claude", 1000, 1000, 1296}, {"Claude", 2048, 2048, 4784},
        {"OpenAI", 1000, 1000, 1229},  {"OpenAI", 1, 1, 2},          {"Grok", 1000, 1000, 1296},
        {"Grok", 1, 1, 1120},          {"Gemini", 1, 1, 1120},       {"Gemini", 2048, 2048, 1120},
        {"Ollama", 1000, 1000, 0},     {"OpenRouter", 1000, 1000, 0}, {"claude", 1000, 1000, 0},
        {"Claude", 0, 1000, 0},        {"Gemini", 1000, 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(engine::image_token_estimate(row.provider, row.width, row.height), row.tokens)
            << row.provider << " " << row.width << "x" << row.height;
    }
}

// ---- Document batches ----------------------------------------------------------------------

std::vector<std::pair<uint64_t, PageOutcome>> reports(const std::vector<AppEvent::DocumentPartDone>& parts) {
    std::vector<std::pair<uint64_t, PageOutcome>> out;
    for (const auto& part : parts) out.emplace_back(part.page, part.outcome);
    return out;
}

TEST_F(VisionTest, TenPagesAnsweredOutOfOrderAreReportedInOrderUntilPageSevenFails) {
    constexpr uint64_t job = 40;
    for (uint32_t p = 1; p <= 10; ++p) server_.plan(p, {200, answer_of({"Page ", std::to_string(p)})});
    // Replaces the plans that the loop has just set for pages 3 and 7.
    server_.plan(3, {200, answer_of({"[[NO_TEXT]]"})});
    server_.plan(7, {401, {R"({"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}})"}});
    engine_->send(EngineCommand::TranslateDocument{batch_request(job, 10)});

    // Three pages are read at a time, and a finished one makes room for the next. Waiting for the
    // exact open set after each release fixes the order of events, so the steps below do not
    // depend on timing.
    ASSERT_TRUE(server_.wait_open({1, 2, 3}));
    server_.release(2);  // finished first, but its report waits for page 1
    ASSERT_TRUE(server_.wait_open({1, 3, 4}));
    EXPECT_TRUE(recorder_.all<AppEvent::DocumentPartDone>(job).empty());
    server_.release(1);
    // Page 1 unblocks page 2 as well, so one release brings two reports.
    ASSERT_TRUE(recorder_.wait_count<AppEvent::DocumentPartDone>(job, 2));
    ASSERT_TRUE(server_.wait_open({3, 4, 5}));
    // Page 5 finishes ahead of 3 and 4; its place goes to page 6 while its result is kept back.
    server_.release(5);
    ASSERT_TRUE(server_.wait_open({3, 4, 6}));
    server_.release(4);
    ASSERT_TRUE(server_.wait_open({3, 6, 7}));
    server_.release(3);  // no text on it: reported as such, and the batch goes on
    // Pages 4 and 5 were waiting behind page 3, so this release takes the count from 2 to 5.
    ASSERT_TRUE(recorder_.wait_count<AppEvent::DocumentPartDone>(job, 5));
    ASSERT_TRUE(server_.wait_open({6, 7, 8}));
    // Page 6 is still being read, so a report in page order would have to wait for it. An error
    // that ends the batch does not wait its turn.
    server_.release(7);

    // The rejected key ends the batch: pages 6 and 8 are given up, 9 and 10 never start.
    ASSERT_TRUE(recorder_.wait_count<AppEvent::DocumentEnded>(job, 1));
    ASSERT_TRUE(server_.wait_given_up({6, 8}));
    flush();
    const auto ended = recorder_.all<AppEvent::DocumentEnded>(job);
    ASSERT_EQ(ended.size(), 1U);
    ASSERT_TRUE(ended[0].error);
    EXPECT_EQ(*ended[0].error, JobError(JobError::Provider{ProviderError::KeyRejected{401}}));
    EXPECT_EQ(live_state(), LiveJobState::Failed);
    EXPECT_EQ(live_text(), "") << "pages write nothing into the live text";

    // Numbers are 2p + 1, so the third page, the one without text, is reported as 7 with an error
    // in place of its text.
    const std::vector<std::pair<uint64_t, PageOutcome>> expected{
        {3, "Page 1"}, {5, "Page 2"}, {7, std::unexpected(ImageError::NoText{})}, {9, "Page 4"}, {11, "Page 5"}};
    EXPECT_EQ(reports(recorder_.all<AppEvent::DocumentPartDone>(job)), expected);

    const auto seen = server_.seen();
    EXPECT_EQ(seen.most_open, 3U);
    // Eight different widths and eight arrivals together mean that no page came twice.
    EXPECT_EQ(std::set<uint32_t>(seen.arrivals.begin(), seen.arrivals.end()), (std::set<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(seen.arrivals.size(), 8U) << "no page is retried";
    for (const std::string& body : seen.bodies) EXPECT_EQ(body.find("own text"), std::string::npos);
    // Every page that ran recorded its own usage (the rejected one had no exchange to count).
    EXPECT_EQ(usage_total().calls, 5U);
}

TEST_F(VisionTest, CancellingTheBatchGivesUpEveryOpenRequestAndPostsNothingMore) {
    constexpr uint64_t job = 60;
    for (uint32_t p = 1; p <= 5; ++p) server_.plan(p, {200, answer_of({"Page"})});
    engine_->send(EngineCommand::TranslateDocument{batch_request(job, 5)});
    ASSERT_TRUE(server_.wait_open({1, 2, 3}));
    engine_->send(EngineCommand::CancelTranslation{job});
    ASSERT_TRUE(server_.wait_given_up({1, 2, 3}));
    // Flushed before looking for events, so that anything posted late would be seen; an absence
    // checked earlier would prove little.
    flush();
    EXPECT_TRUE(recorder_.all<AppEvent::DocumentPartDone>(job).empty());
    EXPECT_TRUE(recorder_.all<AppEvent::DocumentEnded>(job).empty());
    EXPECT_EQ(live_state(), LiveJobState::Cancelled);
    // Three places became free on cancelling, but pages 4 and 5 must not be started in them.
    EXPECT_EQ(server_.seen().arrivals.size(), 3U);
}

TEST_F(VisionTest, ANewerRequestTakesOverFromTheBatch) {
    for (uint32_t p = 1; p <= 4; ++p) server_.plan(p, {200, answer_of({"Page"})});
    engine_->send(EngineCommand::TranslateDocument{batch_request(70, 4)});
    ASSERT_TRUE(server_.wait_open({1, 2, 3}));
    // Page 1 makes room for page 4, whose start then races with the newer job. This is why the
    // later checks demand pages 2 and 3 and leave page 4 open.
    server_.release(1);
    ASSERT_TRUE(recorder_.wait_count<AppEvent::DocumentPartDone>(70, 1));
    // With no pages it needs no answer from the server, so it can end while the old batch's
    // requests are still held.
    engine_->send(EngineCommand::TranslateDocument{batch_request(71, 0)});
    ASSERT_TRUE(recorder_.wait_count<AppEvent::DocumentEnded>(71, 1));
    // Page 4 is given up on the wire, or stops before it is sent.
    ASSERT_TRUE(server_.wait_settled(2));
    flush();
    const auto given_up = server_.seen().given_up;
    EXPECT_TRUE(given_up.contains(2) && given_up.contains(3));
    EXPECT_EQ(recorder_.all<AppEvent::DocumentPartDone>(70).size(), 1U);
    // The batch that was replaced posts no ending of its own; its single report came before the
    // takeover.
    EXPECT_TRUE(recorder_.all<AppEvent::DocumentEnded>(70).empty());
    // The batch without pages ends at once, without an error.
    const auto ended = recorder_.all<AppEvent::DocumentEnded>(71);
    ASSERT_EQ(ended.size(), 1U);
    EXPECT_EQ(ended[0].error, nullptr);
    // The record now belongs to job 71, and the old batch's late shutdown must not overwrite its
    // state.
    EXPECT_EQ(live_state(), LiveJobState::Done);
}

TEST(DocumentPages, OnlyAPagesOwnReadingFailuresAreItsOutcome) {
    struct Row {
        JobError error;
        bool outcome;  // reported in its turn; otherwise the batch ends
    };
    // Errors that concern one picture or its answer are outcomes, and the next page may still
    // succeed. A missing provider or a model that cannot read images would stop the other pages
    // too, so these end the batch although they are image errors.
    const Row rows[] = {
        {JobError::Image{ImageError::NoText{}}, true},
        {JobError::Image{ImageError::EmptyAnswer{"OpenAI"}}, true},
        {JobError::Image{ImageError::Unreadable{}}, true},
        {JobError::Image{ImageError::TooLarge{"OpenAI"}}, true},
        {JobError::Image{ImageError::NoProvider{}}, false},
        {JobError::Image{ImageError::ModelNoVision{"OpenAI", "m"}}, false},
        {JobError::Provider{ProviderError::Cancelled{}}, false},
        {JobError::Provider{ProviderError::Truncated{}}, false},
        {JobError::Provider{ProviderError::RateLimited{5s}}, false},
        {JobError::AnswerInterrupted{}, false},
    };
    for (const Row& row : rows) {
        // The result has two levels: an outer value is the page's outcome, which may itself hold
        // an image error, and an outer error ends the batch.
        const auto got = engine::page_outcome(std::unexpected(row.error));
        EXPECT_EQ(got.has_value(), row.outcome);
        if (got) {
            EXPECT_EQ(JobError(JobError::Image{got->error()}), row.error);
        } else {
            EXPECT_EQ(got.error(), row.error);
        }
    }
    EXPECT_EQ(engine::page_outcome(std::string("text")).value(), PageOutcome("text"));
}

// A batch task that throws is closed as failed by its watchdog, once, while the job is current.
TEST(DocumentWatchdog, ReportsABatchThatThrewOnlyWhileItsJobIsCurrent) {
    auto network = test::own_network({});
    ASSERT_TRUE(network.runtime);
    std::vector<AppEvent> posted;
    std::mutex mutex;
    auto events = std::make_shared<EventQueue>([&](const AppEvent& e) {
        std::lock_guard lock(mutex);
        posted.push_back(e);
    });
    auto live = std::make_shared<LiveJob>();
    const auto thrower = []() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        // Not reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of the spawned task that the watchdog waits on.
        co_return;
    };
    // `job_id` is the batch being watched and `current` the job that owns the live record; when
    // they differ, the batch has been overtaken.
    const auto watch = [&](uint64_t job_id, uint64_t current, bool cancelled) {
        {
            std::lock_guard lock(live->mutex);
            live->begin(current);
        }
        JobScope scope{net::CancellationToken(), live, job_id};
        if (cancelled) scope.token.cancel();
        auto batch = network.runtime->spawn(thrower());
        ASSERT_TRUE(network.runtime->block_on(engine::document_watchdog(std::move(batch), scope, events)));
    };
    watch(1, 1, false);
    watch(2, 3, false);  // a newer job owns the record
    watch(4, 4, true);   // cancelled
    // Three batches threw but one event came out: the overtaken and the cancelled one end
    // silently.
    ASSERT_EQ(posted.size(), 1U);
    const auto* ended = posted[0].get_if<AppEvent::DocumentEnded>();
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->job_id, 1U);
    ASSERT_TRUE(ended->error);
    EXPECT_EQ(*ended->error,
              JobError(JobError::Provider{ProviderError::Unreadable{std::string(engine::batch_stopped)}}));
    std::lock_guard lock(live->mutex);
    // The last round began job 4 and cancelled it by its token alone, so Running shows that the
    // watchdog did not mark the record as failed.
    EXPECT_EQ(live->state, LiveJobState::Running) << "the cancelled job's record is left as it was";
}

}  // namespace
}  // namespace vellumary
