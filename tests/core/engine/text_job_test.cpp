// A text translation from Engine::send to its last event, against a loopback server that speaks
// each of the three dialects: the live text, the usage, the cache, newer requests, and one table
// of how an answer can end.
#include "core/cache/memory_cache.h"
#include "core/engine/engine.h"
#include "core/translate/interface_texts.h"
#include "core/usage/ledger.h"
#include "support/engine_fixture.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <fmt/chrono.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Text arrives as "", "Bon" and "jour é", with \n and \r\n line ends mixed and a comment line
// between events. The finish reason comes before the usage, whose event has an empty choices list,
// so a reader that stopped at "stop" would miss the 12 and 3 tokens.
constexpr std::string_view openai_answer =
    "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"},\"finish_reason\":null}]}\n\n"
    "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Bon\"},\"finish_reason\":null}]}\n\n"
    ": keep-alive\r\n\r\n"
    "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"jour é\"},\"finish_reason\":null}]}\r\n\r\n"
    "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
    "data: {\"id\":\"c1\",\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":3,\"total_tokens\":15}}\n\n"
    "data: [DONE]\n\n";

// The output count appears twice: 1 in message_start, then 9 in message_delta. The test expects 9,
// so the later number replaces the earlier one instead of adding up to 10. The 25 input and 5
// cache-read tokens come only at the start.
constexpr std::string_view claude_answer =
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":25,"
    "\"cache_read_input_tokens\":5,\"output_tokens\":1}}}\n\n"
    "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
    "event: ping\ndata: {\"type\": \"ping\"}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hallo\"}}\n\n"
    "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\" Welt\"}}\n\n"
    "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
    "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\",\"stop_sequence\":null},"
    "\"usage\":{\"output_tokens\":9}}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

// The part marked as a thought must stay out of the live text, which becomes "Ciao mondo". Its
// tokens still count as output: 2 candidate tokens plus 4 thought tokens give the 6 the test
// expects. This dialect has no closing marker; the last event carries the finish reason.
constexpr std::string_view gemini_answer =
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"thinking\",\"thought\":true},{\"text\":\"Ciao\"}],\"role\":\"model\"}}],"
    "\"usageMetadata\":{\"promptTokenCount\":8,\"totalTokenCount\":8},\"modelVersion\":\"g\"}\r\n\r\n"
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\" mondo\"}],\"role\":\"model\"},\"finishReason\":\"STOP\"}],"
    "\"usageMetadata\":{\"promptTokenCount\":8,\"candidatesTokenCount\":2,\"thoughtsTokenCount\":4}}\r\n\r\n";

// Builds one event around a piece of text. `text` goes into the JSON unescaped, so it must hold no
// quote or backslash. `finish` is raw JSON: the default is a bare null, and a reason has to bring
// its own quotes, as in "\"stop\"". The doubled braces are how fmt writes a single one.
std::string openai_piece(std::string_view text, std::string_view finish = "null") {
    return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}},\"finish_reason\":{}}}]}}\n\n",
                       text, finish);
}

// How the server answers one request.
struct Script {
    // serve() starts from an empty Script and moves the queued one into it, which needs this
    // constructor beside the other.
    Script() = default;
    // Lets a test write a script as a short braced list, with {} for a value it skips: {200,
    // pieces, {}, 2000ms} waits before the head. The three fields without a parameter are set
    // afterwards, as whole_body() and connection_lost() do.
    Script(int status_, std::vector<std::string> pieces_, std::optional<std::string> retry_after_ = {},
           std::chrono::milliseconds before_head_ = {}, std::chrono::milliseconds after_first_ = {},
           bool hold_after_first_ = false)
        : status(status_), pieces(std::move(pieces_)), retry_after(std::move(retry_after_)),
          before_head(before_head_), after_first(after_first_), hold_after_first(hold_after_first_) {}

    // With any status but 200 only the first piece is sent, as one JSON body, or "{}" if there is
    // none; the waits between pieces and the hold then have no effect.
    int status = 200;
    std::vector<std::string> pieces;              // written one by one
    std::optional<std::string> retry_after;       // the header of an error answer
    std::chrono::milliseconds before_head{0};     // a wait before anything is written
    std::chrono::milliseconds after_first{0};     // a wait after the first piece
    // After the hold the body ends unfinished, and the pieces behind the first are never written.
    bool hold_after_first = false;                // then wait until the server stops
    std::string content_type = "text/event-stream";
    bool whole = false;            // the first piece as one body of `content_type`, not a stream
    bool lose_connection = false;  // the connection closes before the stream's end
};

// A 200 answer whose whole body is `body`, of that media type.
Script whole_body(std::string content_type, std::string body) {
    Script s{200, {std::move(body)}};
    s.content_type = std::move(content_type);
    s.whole = true;
    return s;
}

// The pieces, then the connection closes in the middle of the stream.
Script connection_lost(std::vector<std::string> pieces) {
    Script s{200, std::move(pieces)};
    s.lose_connection = true;
    return s;
}

// Events as they arrive, with the live text of every JobProgress read the way the window reads it.
class Recorder {
public:
    // Copies the live text under the live record's mutex, releases it, and only then takes its
    // own. The two locks are never held together, so no lock order arises between the job's record
    // and a test waiting on the recorder. The text is what the record holds at this moment, which
    // is what a window redrawing on the event would show.
    void on_event(const AppEvent& event, LiveJob* live) {
        std::string text;
        if (event.get_if<AppEvent::JobProgress>() != nullptr && live != nullptr) {
            std::lock_guard lock(live->mutex);
            text = live->live_text;
        }
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            // Two progress events may find the same text, so a repeat of the last entry is left
            // out, as is an empty text. The list is shared by the jobs of a test and does not say
            // which job a text came from.
            if (!text.empty() && (progress_.empty() || progress_.back() != text)) progress_.push_back(text);
        }
        changed_.notify_all();
    }

    // Waits (at most 10 s of real time, which only a hung job reaches) for an event that ends `job`.
    std::optional<AppEvent> wait_end(uint64_t job) {
        return wait_for([job](const AppEvent& e) {
            const auto* done = e.get_if<AppEvent::JobDone>();
            const auto* failed = e.get_if<AppEvent::JobFailed>();
            return (done != nullptr && done->job_id == job) || (failed != nullptr && failed->job_id == job);
        });
    }
    std::optional<AppEvent> wait_progress(uint64_t job) {
        return wait_for([job](const AppEvent& e) {
            const auto* progress = e.get_if<AppEvent::JobProgress>();
            return progress != nullptr && progress->job_id == job;
        });
    }
    // Counts the ends seen so far without waiting. A zero shows that a job ended silently only if
    // the test has called flush() first; before that the event might still be on its way.
    [[nodiscard]] std::size_t ends_of(uint64_t job) {
        std::lock_guard lock(mutex_);
        return std::count_if(events_.begin(), events_.end(), [job](const AppEvent& e) {
            const auto* done = e.get_if<AppEvent::JobDone>();
            const auto* failed = e.get_if<AppEvent::JobFailed>();
            return (done != nullptr && done->job_id == job) || (failed != nullptr && failed->job_id == job);
        });
    }
    [[nodiscard]] std::vector<std::string> progress() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

private:
    // Looks through the whole list from its start, once before sleeping and again after each
    // wake-up, and returns the first match. `wanted` runs with mutex_ held, so it must not call
    // back into the recorder, whose mutex is not recursive.
    std::optional<AppEvent> wait_for(const std::function<bool(const AppEvent&)>& wanted) {
        std::unique_lock lock(mutex_);
        std::optional<AppEvent> found;
        changed_.wait_for(lock, 10s, [&] {
            for (const auto& e : events_) {
                if (wanted(e)) {
                    // A copy, because a later push_back may move the elements of events_ as soon
                    // as the lock is released.
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AppEvent> events_;
    std::vector<std::string> progress_;
};

struct Dialect {
    std::string_view provider;
    std::string_view path;  // the chat endpoint below the server's address
};
constexpr Dialect openai{"OpenAI", "/v1/chat/completions"};
constexpr Dialect claude{"Claude", "/v1/messages"};
// The model is part of this path, so it has to stay the same as the chat model set in request();
// otherwise the request would find no handler.
constexpr Dialect gemini{"Gemini", "/v1beta/models/model-1:streamGenerateContent"};

class TextJobTest : public test::EngineFixture {
protected:
    // The handlers are in place before the server starts, and the address is taken before the
    // engine runs, since request() builds on it. Both client deadlines lie far below the 2000 ms
    // waits of the "answer deadline" and "stall" rows, which therefore end in a timeout. The fixed
    // clocks keep the age of the stored cache entry independent of the day the test runs.
    void SetUp() override {
        for (const Dialect& d : {openai, claude, gemini}) {
            server_.server().Post(std::string(d.path), [this](const httplib::Request& req, httplib::Response& res) {
                serve(req, res);
            });
        }
        server_.start();
        base_ = server_.url("");
        ASSERT_NO_FATAL_FAILURE(start_engine(test::client_deadlines(400ms, 300ms),
                                             [this](const AppEvent& e) { recorder_.on_event(e, live_.get()); },
                                             test::EngineClocks::Fixed));
    }

    // Nothing may be left running: the engine task ends, every job lets go of the live record.
    void TearDown() override {
        if (!engine_) return;
        stop_engine();
        server_.stop();
        EXPECT_TRUE(held_alone(live_)) << "a job still holds the live record";
    }

    // Scripts are used up in the order the requests arrive, whatever their job, so a test queues a
    // script before it sends the request meant for it.
    void script(Script s) {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(s));
    }
    // Includes requests that found no script, so an unexpected one shows up in the count.
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Takes the next script under the lock but waits and writes without it. Otherwise a held
    // answer would block script(), requests() and the next request, and job 6 could not be served
    // while job 5 is still held.
    void serve(const httplib::Request& req, httplib::Response& res) {
        Script s;
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            bodies_.push_back(req.body);
            // A request no test planned gets a 500, so its job fails instead of waiting for an
            // answer.
            if (scripts_.empty()) {
                res.status = 500;
                return;
            }
            s = std::move(scripts_.front());
            scripts_.erase(scripts_.begin());
        }
        if (s.before_head.count() > 0) server_.wait_or_stop(s.before_head);
        res.status = s.status;
        if (s.retry_after) res.set_header("Retry-After", *s.retry_after);
        // Error answers and whole bodies go out in one go with a plain body; only a 200 that is
        // not `whole` reaches the streaming below.
        if (s.status != 200 || s.whole) {
            res.set_content(s.pieces.empty() ? std::string("{}") : s.pieces.front(),
                            s.whole ? s.content_type : "application/json");
            return;
        }
        // The provider runs after serve() has returned, so it keeps its own copy of the script.
        // One call writes the complete answer: each way out either reports the end with done() or
        // returns false, which breaks the body off.
        res.set_chunked_content_provider(s.content_type, [this, s](size_t, httplib::DataSink& sink) {
            for (std::size_t i = 0; i < s.pieces.size(); ++i) {
                // A failed write means the client has gone, as after a cancelled job; the rest is
                // not sent.
                if (!sink.write(s.pieces[i].data(), s.pieces[i].size())) return false;
                if (i == 0 && s.after_first.count() > 0) server_.wait_or_stop(s.after_first);
                if (i == 0 && s.hold_after_first) {
                    // Waits in steps of 50 ms until the server is told to stop. The client sees an
                    // open stream that brings nothing more, which keeps the job running until the
                    // test cancels or replaces it.
                    while (server_.wait_or_stop(50ms)) {
                    }
                    return false;
                }
            }
            if (s.lose_connection) return false;  // the chunked body never gets its last chunk
            sink.done();
            return true;
        });
    }

    // A one-part request to the dialect's endpoint on the loopback server.
    std::unique_ptr<TranslationRequest> request(const Dialect& dialect, uint64_t job_id, std::string text = "Hello") {
        const ProviderInfo& listed = *catalog::find(dialect.provider);
        auto r = std::make_unique<TranslationRequest>();
        r->provider = listed;
        r->provider.base = BaseUrl{BaseUrl::Kind::Fixed, base_};
        r->ollama_server_url = base_;  // puts the loopback host among the allowed ones
        r->chat.system = "Translate.";
        // The message takes a copy of the text; the part below then moves it away, so the order of
        // these lines matters.
        r->chat.messages = {{ChatRole::User, text}};
        r->chat.model = "model-1";
        r->parts = {DocumentPart{std::move(text), ""}};
        r->api_key = SecretString(std::string_view("sk-test"));
        r->job_id = job_id;
        return r;
    }

    test::LoopbackServer server_;
    std::string base_;
    // Guards the scripts, the bodies and the counter, which the server's handlers and the test
    // both use.
    std::mutex mutex_;
    std::vector<Script> scripts_;
    // The request bodies in order of arrival, so for a single long text the index is also that of
    // the part.
    std::vector<std::string> bodies_;
    int requests_ = 0;
    Recorder recorder_;
};

// Cuts an answer into pieces of `piece` bytes, the last one shorter if need be: 16 bytes by 7 give
// 7, 7 and 2. The cuts ignore lines, JSON and multi-byte characters, so the reader has to put
// events together across writes. `piece` must not be 0, or the loop would not advance.
std::vector<std::string> bytes_of(std::string_view wire, std::size_t piece) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < wire.size(); at += piece) pieces.emplace_back(wire.substr(at, piece));
    return pieces;
}

TEST_F(TextJobTest, EachDialectStreamsIntoTheLiveTextAndEndsWithItsUsage) {
    struct Case {
        Dialect dialect;
        std::string_view wire;
        std::string_view text;
        engine::TokenUsage usage;
    };
    // The usage is given as input, output and cache-read tokens, then whether it was estimated.
    // Each number can be traced to the wire text of its dialect; here they are reported, so none
    // is an estimate.
    const Case cases[] = {
        {openai, openai_answer, "Bonjour é", {12, 3, 0, false}},
        {claude, claude_answer, "Hallo Welt", {25, 9, 5, false}},
        {gemini, gemini_answer, "Ciao mondo", {8, 6, 0, false}},
    };
    // Job ids have to rise within a test, since the engine drops a request older than the newest
    // it has seen.
    uint64_t job = 0;
    for (const Case& c : cases) {
        ++job;
        script({200, bytes_of(c.wire, 7)});
        engine_->send(EngineCommand::TranslateText{request(c.dialect, job)});
        const auto end = recorder_.wait_end(job);
        ASSERT_TRUE(end) << c.dialect.provider;
        const auto* done = end->get_if<AppEvent::JobDone>();
        ASSERT_NE(done, nullptr) << c.dialect.provider;
        EXPECT_EQ(done->finish_reason, FinishReason::stop());
        EXPECT_EQ(done->usage, c.usage) << c.dialect.provider;
        EXPECT_EQ(live_text(), c.text);
        EXPECT_EQ(live_state(), LiveJobState::Done);
    }
    // Every answer grew piece by piece: the window saw more than the finished text.
    const auto seen = recorder_.progress();
    // An answer shown only once complete would leave "Bonjour é" in the list but not "Bon". One
    // read after the loop is enough because the recorder keeps the texts of all three jobs.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Bon"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Hallo"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Ciao"), seen.end());

    // JobDone alone is not taken as proof that the call has been booked, so the ledger is read
    // after a flush.
    flush();
    const UsageSnapshot usage = ledger_->snapshot();
    // The three providers share the model name "model-1", yet each gets a bucket of its own.
    ASSERT_EQ(usage.buckets.size(), 3U);
    uint64_t calls = 0;
    uint64_t input = 0;
    for (const auto& bucket : usage.buckets) {
        calls += bucket.calls;
        input += bucket.inputTokens;
    }
    EXPECT_EQ(calls, 3U);
    // The sum is 45: Claude's 5 cache-read tokens are not part of its input count.
    EXPECT_EQ(input, 12U + 25U + 8U);
}

TEST_F(TextJobTest, ANewerRequestCancelsTheOlderMidStreamAndOnlyTheNewerEnds) {
    // The last argument holds the stream after "Old"; the three {} skip the header and both waits.
    // "er" and its finish reason are never written, so job 5 cannot end by itself.
    script({200, {openai_piece("Old"), openai_piece("er", "\"stop\"")}, {}, {}, {}, true});
    script({200, {openai_piece("New"), openai_piece("", "\"stop\""), "data: [DONE]\n\n"}});
    engine_->send(EngineCommand::TranslateText{request(openai, 5)});
    // Makes sure job 5 is in mid-stream before the newer request goes out; without this wait it
    // might be replaced before it had any text.
    ASSERT_TRUE(recorder_.wait_progress(5));
    EXPECT_EQ(live_text(), "Old");
    engine_->send(EngineCommand::TranslateText{request(openai, 6)});
    const auto end = recorder_.wait_end(6);
    ASSERT_TRUE(end);
    EXPECT_NE(end->get_if<AppEvent::JobDone>(), nullptr);
    // Both jobs write to the same live record, so this also shows that the newer one starts from
    // an empty text and not from "Old".
    EXPECT_EQ(live_text(), "New");
    // An older id than the newest is dropped without a word.
    engine_->send(EngineCommand::TranslateText{request(openai, 4)});
    // Gives the engine time to handle job 4; without it the zeros below could simply mean that
    // nothing had happened yet.
    flush();
    EXPECT_EQ(recorder_.ends_of(5), 0U);
    EXPECT_EQ(recorder_.ends_of(4), 0U);
    // Job 4 never reached the server: a third request would have been counted, even without a
    // script.
    EXPECT_EQ(requests(), 2);
}

TEST_F(TextJobTest, ASecondIdenticalRequestIsAnsweredFromTheCacheWithoutTheServer) {
    auto memory = std::make_shared<MemoryCache>();
    const std::string fingerprint(32, 'a');
    const std::string key(64, 'b');
    // The command takes ownership of its lookup, so each request gets a new one. Fingerprint and
    // key are the same as in the store command below; that is what makes the second request a hit.
    const auto lookup = [&] { return std::make_unique<CacheLookup>(CacheLookup{fingerprint, key, memory, false}); };

    // The only script of this test: if the second request went to the server it would get a 500,
    // and its job would fail.
    script({200, bytes_of(openai_answer, 11)});
    engine_->send(EngineCommand::TranslateTextWithCache{request(openai, 1), lookup()});
    const auto first = recorder_.wait_end(1);
    ASSERT_TRUE(first && first->get_if<AppEvent::JobDone>());

    // The application files the finished answer, as it does after JobDone.
    auto entry = std::make_unique<CachedTranslation>();
    entry->key = key;
    entry->provider = "OpenAI";
    entry->model = "model-1";
    entry->translated_text = live_text();
    entry->created_utc = UtcTime{std::chrono::sys_days(std::chrono::year(2026) / 12 / 14)};  // a day old
    entry->input_tokens = 12;
    entry->output_tokens = 3;
    engine_->send(EngineCommand::StoreInCache{std::move(entry), key, memory, fingerprint});
    // The store command is only queued by send(), so the entry is counted, and looked up by job 2,
    // after the flush.
    flush();
    EXPECT_EQ(memory->stats().entries, 1U);

    engine_->send(EngineCommand::TranslateTextWithCache{request(openai, 2), lookup()});
    const auto second = recorder_.wait_end(2);
    ASSERT_TRUE(second);
    const auto* done = second->get_if<AppEvent::JobDone>();
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->finish_reason, FinishReason::stop());
    // No call was made, so there is no usage at all, not a usage of zero tokens that could be
    // booked as one.
    EXPECT_EQ(done->usage, std::nullopt);
    EXPECT_EQ(live_text(), "Bonjour é");
    {
        std::lock_guard lock(live_->mutex);
        // The live record also holds the entry itself, so that a reader can tell a stored answer
        // from a fresh one.
        ASSERT_TRUE(live_->cached_entry);
        EXPECT_EQ(live_->cached_entry->key, key);
    }
    EXPECT_EQ(requests(), 1);
    flush();
    uint64_t hits = 0;
    for (const auto& bucket : ledger_->snapshot().buckets) hits += bucket.cacheHits;
    // Only the second lookup counts as a hit; the first found an empty cache.
    EXPECT_EQ(hits, 1U);
}

TEST_F(TextJobTest, CancellingTheStreamingJobKeepsItsTextAndPostsNoEnd) {
    // The stream is held after one piece, so only the cancel can end this job.
    script({200, {openai_piece("Partial")}, {}, {}, {}, true});
    engine_->send(EngineCommand::TranslateText{request(openai, 9)});
    ASSERT_TRUE(recorder_.wait_progress(9));
    engine_->send(EngineCommand::CancelTranslation{9});
    engine_->send(EngineCommand::CancelTranslation{9});  // a second cancel does nothing
    flush();
    EXPECT_EQ(live_state(), LiveJobState::Cancelled);
    EXPECT_EQ(live_text(), "Partial");
    {
        std::lock_guard lock(live_->mutex);
        // A cancelled job still gets its finishing time, although no event announces its end.
        EXPECT_TRUE(live_->finished_at);
    }
    EXPECT_EQ(recorder_.ends_of(9), 0U);
}

TEST_F(TextJobTest, ALongTextGoesOutPartByPartWithItsProgressAndTheFirstAnswersTag) {
    // The first answer carries a tag and two trailing spaces, and neither may reach the live text.
    // The tag goes even though it differs from the target language "de".
    script({200, {openai_piece("[fr] Un  ", "\"stop\""), "data: [DONE]\n\n"}});
    script({200, {openai_piece("Deux", "\"stop\""), "data: [DONE]\n\n"}});
    script({200, {openai_piece("Trois", "\"stop\""), "data: [DONE]\n\n"}});
    auto r = request(openai, 30);
    PartPrompter::State state;
    state.template_text = "Translate into {target}.";
    state.model = "model-1";
    state.target_language = "de";
    state.prompt_target = "German";
    state.provider_id = "OpenAI";
    // Supplies the prompts for the parts after the first; without it the job would stop there with
    // MissingFollowUpRule.
    r->part_prompter.emplace(state);
    // Each part is a text and the separator that follows it. The separator is put behind the
    // translated part in place of the answer's own trailing blanks: "Un  " becomes "Un ", and
    // "Deux" is followed by the line break.
    r->parts = {{"One", " "}, {"Two", "\n"}, {"Three", ""}};
    engine_->send(EngineCommand::TranslateText{std::move(r)});
    const auto end = recorder_.wait_end(30);
    ASSERT_TRUE(end);
    const auto* done = end->get_if<AppEvent::JobDone>();
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(done->usage);
    EXPECT_TRUE(done->usage->estimated);  // no counts reported: estimated for each part, summed
    EXPECT_EQ(live_text(), "Un Deux\nTrois");
    {
        std::lock_guard lock(live_->mutex);
        EXPECT_EQ(live_->part_progress, (std::pair<uint64_t, uint64_t>{3, 3}));
        // Offsets into the live text: "Un " takes 3 bytes, so the second part starts at 3;
        // "Deux\n" takes 5 more, so the third starts at 8.
        EXPECT_EQ(live_->part_starts, (std::vector<std::size_t>{0, 3, 8}));
    }
    std::lock_guard lock(mutex_);
    ASSERT_EQ(bodies_.size(), 3U);
    EXPECT_NE(bodies_[1].find("Two"), std::string::npos);
    // Each part goes out in a request of its own, so the second body must not be sent again for
    // the third part.
    EXPECT_NE(bodies_[1], bodies_[2]);
}

// A long text stops at the part that came back without text, and a text cut into parts without
// the rule that asks for the later ones stops after its first part.
TEST_F(TextJobTest, ALongTextStopsAtABlankPartOrAMissingFollowUpRule) {
    const std::string done = "data: [DONE]\n\n";
    struct Row {
        std::string_view name;
        bool prompter;
        std::vector<std::string> answers;  // one per part sent
        JobError error;
        std::string_view live_text;
    };
    // In the first row nothing is left once the tag is removed, so part 1 of 3 counts as blank. In
    // the second, "Un" and its separator stay readable when part 2 fails. In the third, the first
    // part is translated before the missing rule is noticed, so its text is kept as well.
    const Row rows[] = {
        {"a first part that is only the tag", true, {openai_piece("[fr] ", "\"stop\"") + done},
         JobError::InterruptedAtPart{1, 3}, ""},
        {"a blank second part", true, {openai_piece("[fr] Un", "\"stop\"") + done, openai_piece(" ", "\"stop\"") + done},
         JobError::InterruptedAtPart{2, 3}, "Un "},
        {"no follow-up rule", false, {openai_piece("Un", "\"stop\"") + done}, JobError::MissingFollowUpRule{}, "Un "},
    };
    uint64_t job = 200;
    for (const Row& row : rows) {
        for (const std::string& answer : row.answers) script({200, {answer}});
        // The counter runs on through the rows, so each row compares with its value from before
        // the send.
        const int before = requests();
        auto r = request(openai, ++job);
        if (row.prompter) {
            PartPrompter::State state;
            state.template_text = "Translate into {target}.";
            state.model = "model-1";
            state.target_language = "fr";
            state.prompt_target = "French";
            state.provider_id = "OpenAI";
            r->part_prompter.emplace(state);
        }
        r->parts = {{"One", " "}, {"Two", " "}, {"Three", ""}};
        engine_->send(EngineCommand::TranslateText{std::move(r)});
        const auto end = recorder_.wait_end(job);
        ASSERT_TRUE(end) << row.name;
        const auto* failed = end->get_if<AppEvent::JobFailed>();
        ASSERT_NE(failed, nullptr) << row.name;
        EXPECT_EQ(*failed->error, row.error) << row.name;
        EXPECT_EQ(live_text(), row.live_text) << row.name;
        EXPECT_EQ(live_state(), LiveJobState::Failed) << row.name;
        // The second row, for example, expects exactly 2 requests for its 3 parts.
        EXPECT_EQ(requests() - before, static_cast<int>(row.answers.size())) << row.name << ": no part after the stop";
    }
}

// A stream past the request's cap ends there as cut at a length limit, its text up to the cap
// kept; the cap holds for every part of a long text together.
TEST_F(TextJobTest, AnAnswerPastItsCapEndsCutWithTheTextUpToTheCap) {
    // The server offers 400 characters against a cap of 95, so the cut falls inside the tenth
    // piece: nine whole pieces make 90, and 5 characters of the next are kept. No finish reason is
    // sent, so the cap alone ends the job.
    script({200, std::vector<std::string>(40, openai_piece("0123456789"))});
    auto one = request(openai, 1);
    one->answer_cap = 95;
    engine_->send(EngineCommand::TranslateText{std::move(one)});
    auto end = recorder_.wait_end(1);
    ASSERT_TRUE(end);
    ASSERT_NE(end->get_if<AppEvent::JobFailed>(), nullptr);
    EXPECT_EQ(*end->get_if<AppEvent::JobFailed>()->error, JobError(JobError::Provider{ProviderError::Truncated{}}));
    std::string expected;
    while (expected.size() < 95) expected += "0123456789";
    // The loop stops at 100 characters, and the cut back to 95 leaves "01234" at the end.
    expected.resize(95);
    EXPECT_EQ(live_text(), expected);

    script({200, {openai_piece("First part.", "\"stop\""), "data: [DONE]\n\n"}});
    script({200, {openai_piece("Second part, too long.", "\"stop\""), "data: [DONE]\n\n"}});
    auto two = request(openai, 2);
    {
        PartPrompter::State state;
        state.model = "model-1";
        state.target_language = "French";
        state.prompt_target = "French";
        state.provider_id = "OpenAI";
        two->part_prompter.emplace(state);
    }
    two->parts = {{"One", " "}, {"Two", ""}};
    // The cap covers the answers of both parts, but not the separator: "First part." uses 11 of
    // the 20, which leaves 9 for "Second pa". With the space between them the live text is 21
    // characters long.
    two->answer_cap = 20;
    engine_->send(EngineCommand::TranslateText{std::move(two)});
    end = recorder_.wait_end(2);
    ASSERT_TRUE(end);
    ASSERT_NE(end->get_if<AppEvent::JobFailed>(), nullptr);
    EXPECT_EQ(*end->get_if<AppEvent::JobFailed>()->error, JobError(JobError::Provider{ProviderError::Truncated{}}));
    EXPECT_EQ(live_text(), "First part. Second pa");
}

// How an answer can end: the event, the job's error and the text the user reads.
TEST_F(TextJobTest, OutcomeTable) {
    // An HTTP date 120 s ahead. The time is cut to whole seconds first, because fmt would
    // otherwise print fractions after %S, which that date format does not have.
    const auto in_the_future = [] {
        const auto at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + 120s;
        return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", at);
    };
    struct Row {
        std::string_view name;
        Dialect dialect;
        Script script;
        std::optional<JobError> error;  // none: JobDone
        std::string_view text;          // what the user reads of the error
        // Replaces the comparison with `error` where the exact value cannot be known beforehand. A
        // row with a check expects JobFailed even though its `error` is empty, and its user text
        // is not compared.
        std::function<bool(const JobError&)> check;

        Row(std::string_view name_, Dialect dialect_, Script script_, std::optional<JobError> error_,
            std::string_view text_, std::function<bool(const JobError&)> check_ = {})
            : name(name_), dialect(dialect_), script(std::move(script_)), error(std::move(error_)), text(text_),
              check(std::move(check_)) {}
    };
    // The finish reason has arrived, but the body then ends in the middle of another event. That
    // makes the answer interrupted, whereas the row without [DONE] ends after a whole event and
    // counts as complete.
    const std::string_view openai_cut = "data: {\"choices\":[{\"delta\":{\"content\":\"Half\"},\"finish_reason\":\"stop\"}]}\n\ndata: {\"choi";
    // Rows that look alike differ in one point. A finish reason is not enough if the connection is
    // lost before the body's proper end. An error event inside a 200 answer is reported with the
    // status that fits its type, 529 for an overloaded provider. A blank answer with a normal
    // finish is a failure, not an empty success.
    const Row rows[] = {
        {"complete", openai, {200, bytes_of(openai_answer, 5)}, std::nullopt, ""},
        {"complete without [DONE]", openai, {200, {openai_piece("Fin", "\"stop\"")}}, std::nullopt, ""},
        {"cut", openai, {200, {std::string(openai_cut)}}, JobError::AnswerInterrupted{},
         "OpenAI's answer stopped before the end. Try again."},
        {"connection lost after half the words", openai, connection_lost({openai_piece("Half"), openai_piece(" of it")}),
         JobError::AnswerInterrupted{}, "OpenAI's answer stopped before the end. Try again."},
        {"connection lost after a finish reason", openai, connection_lost({openai_piece("All", "\"stop\"")}),
         JobError::AnswerInterrupted{}, "OpenAI's answer stopped before the end. Try again."},
        {"a page instead of a stream", openai,
         whole_body("text/html; charset=utf-8", "<!DOCTYPE html>\n<html><body><h1>Sign in</h1></body></html>\n"),
         JobError::Provider{ProviderError::Unreadable{std::string(engine::not_an_event_stream)}},
         "OpenAI could not translate this text. Try again, or choose another model."},
        {"a whole JSON answer where a stream was asked", openai,
         whole_body("application/json", R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant",)"
                                         R"("content":"Bonjour"},"finish_reason":"stop"}]})"),
         JobError::Provider{ProviderError::Unreadable{std::string(engine::not_an_event_stream)}},
         "OpenAI could not translate this text. Try again, or choose another model."},
        {"events under another media type", openai, [] {
             // Real events under the JSON media type are still read as a stream, while the row
             // above, with the same type but no events, is unreadable. The body decides, not the
             // header.
             Script s{200, {openai_piece("Oui", "\"stop\""), "data: [DONE]\n\n"}};
             s.content_type = "application/json";
             return s;
         }(), std::nullopt, ""},
        {"stopped by length", openai, {200, {openai_piece("Lon", "\"length\"")}},
         JobError::Provider{ProviderError::Truncated{}},
         "Incomplete translation: the output limit of OpenAI was reached."},
        {"stopped by length (Messages)", claude,
         {200, {std::string(claude_answer.substr(0, claude_answer.find("event: message_delta"))),
                "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"},"
                "\"usage\":{\"output_tokens\":9}}\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"}},
         JobError::Provider{ProviderError::Truncated{}},
         "Incomplete translation: the output limit of Claude was reached."},
        {"error in the stream", claude,
         {200, {"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":2}}}\n\n"
                "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n"}},
         JobError::Provider{ProviderError::ProviderFailed{529}},
         "Claude could not translate this text (HTTP 529). Try again, or choose another model."},
        {"unreadable event", gemini, {200, {"data: {not json\n\n"}},
         JobError::Provider{ProviderError::Unreadable{"a stream event that is not a GenerateContentResponse"}},
         "Gemini could not translate this text. Try again, or choose another model."},
        {"429 with Retry-After in seconds", openai, {429, {R"({"error":{"message":"slow down"}})"}, "20"},
         JobError::Provider{ProviderError::RateLimited{20s}},
         "OpenAI receives too many requests. Try again in 20 s."},
        {"429 with Retry-After as a date", gemini, {429, {R"({"error":{"code":429}})"}, in_the_future()}, std::nullopt,
         "", [](const JobError& e) {
             // Each step yields null if the error is of another kind, so a wrong error fails the
             // row instead of crashing the test.
             const auto* p = std::get_if<JobError::Provider>(&e.value);
             const auto* limited = p == nullptr ? nullptr : p->error.get_if<ProviderError::RateLimited>();
             // The date is fixed when the table is built, so the rows that run before this one use
             // up part of the 120 s. The lower bound leaves 5 s for them; slow rows belong further
             // down, where the two timeout rows are.
             return limited != nullptr && limited->retry_after && *limited->retry_after >= 115s &&
                    *limited->retry_after <= 121s;
         }},
        {"401", openai, {401, {R"({"error":{"message":"Incorrect API key provided"}})"}},
         JobError::Provider{ProviderError::KeyRejected{401}},
         "OpenAI refuses this key. Check that you copied it in full."},
        {"answer deadline", openai, {200, {openai_piece("late", "\"stop\"")}, {}, 2000ms}, JobError::Provider{ProviderError::Timeout{}},
         "OpenAI did not answer in time. Try again."},
        {"stall", gemini, {200, {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Sta\"}]}}]}\n\n", "x"}, {}, {}, 2000ms},
         JobError::Provider{ProviderError::Timeout{}}, "Gemini did not answer in time. Try again."},
        {"empty answer", openai, {200, {openai_piece(" ", "\"stop\""), "data: [DONE]\n\n"}}, JobError::AnswerEmpty{},
         "OpenAI returned an empty translation. Try again, or choose another model."},
    };
    uint64_t job = 100;
    for (const Row& row : rows) {
        ++job;
        script(row.script);
        engine_->send(EngineCommand::TranslateText{request(row.dialect, job)});
        const auto end = recorder_.wait_end(job);
        ASSERT_TRUE(end) << row.name << ": no end, the job hung";
        const auto* failed = end->get_if<AppEvent::JobFailed>();
        // Neither an error nor a check means the answer must succeed; the remaining steps are for
        // failures only.
        if (!row.error && !row.check) {
            EXPECT_NE(end->get_if<AppEvent::JobDone>(), nullptr) << row.name;
            EXPECT_EQ(live_state(), LiveJobState::Done) << row.name;
            continue;
        }
        ASSERT_NE(failed, nullptr) << row.name;
        EXPECT_EQ(live_state(), LiveJobState::Failed) << row.name;
        if (row.check) {
            EXPECT_TRUE(row.check(*failed->error)) << row.name;
            continue;
        }
        EXPECT_EQ(*failed->error, *row.error) << row.name;
        // Follows the error on its way to the user: the job's error becomes a translate error that
        // carries the provider's name, and that is turned into the sentence. The first step may
        // yield nothing, so it is checked before use.
        const auto shown = errors::job_error_to_translate_error(row.dialect.provider, *failed->error,
                                                                errors::interface_texts());
        ASSERT_TRUE(shown) << row.name;
        EXPECT_EQ(errors::translate_error_text(*shown, errors::interface_texts()), row.text) << row.name;
    }
    // The cancelled row: the job ends silently.
    script({200, {openai_piece("Gone")}, {}, {}, {}, true});
    // This case stands outside the table because a cancelled job posts no end, and wait_end()
    // would use up its full 10 s. The stream is held, so the job is still running when the cancel
    // arrives.
    engine_->send(EngineCommand::TranslateText{request(openai, ++job)});
    ASSERT_TRUE(recorder_.wait_progress(job));
    engine_->send(EngineCommand::CancelTranslation{job});
    flush();
    EXPECT_EQ(live_state(), LiveJobState::Cancelled);
    EXPECT_EQ(recorder_.ends_of(job), 0U);
}

}  // namespace
}  // namespace vellumary
