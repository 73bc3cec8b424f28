// The engine task from Engine::send on: the fallback event of a job that broke, the warm-ups it
// sends, and the cancellations that reach the server (a cancelled translation, and the shut-down
// that gives up every exchange still open without a word to the application).
#include "core/engine/answers.h"
#include "core/engine/text_job.h"
#include "side_job_fixture.h"
#include "support/captured_log.h"

#include <algorithm>

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using test::ClientMode;
using test::Reply;

// Builds the requests for the tests below, all aimed at the fixture's loopback server. The number
// passed to a builder must come back in the answer; a warm-up takes none because it is not
// answered.
class EngineTaskTest : public test::SideJobFixture {
protected:
    std::string base_v1_;

    std::unique_ptr<TranslationRequest> text_request(uint64_t job_id) {
        auto r = std::make_unique<TranslationRequest>();
        r->provider = entry("OpenAI");
        r->ollama_server_url = base_;  // puts the loopback host among the allowed ones
        r->chat.system = "Translate.";
        r->chat.messages = {{ChatRole::User, "Hello"}};
        r->chat.model = "model-1";
        r->parts = {DocumentPart{"Hello", ""}};
        r->api_key = SecretString(std::string_view("sk-test-key"));
        r->job_id = job_id;
        return r;
    }

    std::unique_ptr<KeyTestRequest> key_test(uint64_t number) {
        auto r = std::make_unique<KeyTestRequest>();
        r->entry = entry("OpenAI");
        r->local_server = base_;
        r->api_key = SecretString(std::string_view("sk-test-key"));
        r->system_prompt = "Translate into French.";
        // The blanks round the name are deliberate: the outcome is expected to name "model-1"
        // without them.
        r->model = " model-1 ";
        r->request = number;
        return r;
    }

    std::unique_ptr<ModelListRequest> listing(uint64_t number) {
        auto r = std::make_unique<ModelListRequest>();
        r->entry = entry("OpenAI");
        r->local_server = base_;
        r->api_key = SecretString(std::string_view("sk-test-key"));
        r->request = number;
        return r;
    }

    // A cloud provider whose base carries a path, or the local server's keep-alive.
    std::unique_ptr<WarmUpRequest> warm_up(std::string_view provider) {
        auto r = std::make_unique<WarmUpRequest>();
        r->entry = entry(provider);
        // The string is set once and then left alone, so views held by requests sent earlier stay
        // valid.
        if (base_v1_.empty()) base_v1_ = base_ + "/v1";  // the entry only views its base: the text lives here
        // Only a fixed base is replaced. An entry of another kind, such as Ollama's, is reached
        // through local_server instead.
        if (r->entry.base.kind == BaseUrl::Kind::Fixed) r->entry.base = BaseUrl{BaseUrl::Kind::Fixed, base_v1_};
        r->local_server = base_;
        r->model = "gemma3:4b";
        r->keep_alive = true;
        return r;
    }

    // An event that ends a job or answers a side request.
    [[nodiscard]] static bool is_answer(const AppEvent& e) {
        return e.get_if<AppEvent::JobDone>() != nullptr || e.get_if<AppEvent::JobFailed>() != nullptr ||
               e.get_if<AppEvent::KeyTested>() != nullptr || e.get_if<AppEvent::ModelsListed>() != nullptr;
    }
    // May be called repeatedly, since events() does not remove what it returns.
    [[nodiscard]] std::vector<AppEvent> answers() {
        std::vector<AppEvent> found;
        for (const AppEvent& e : events()) {
            if (is_answer(e)) found.push_back(e);
        }
        return found;
    }
};

TEST_F(EngineTaskTest, AJobThatBreaksIsAnsweredByItsFallbackEvent) {
    // The client throws before an exchange begins, so no request reaches the server and each job
    // has to be answered by the event prepared for its kind. The numbers 7, 8 and 9 differ so that
    // a mixed-up answer shows.
    client_mode_ = ClientMode::Throws;
    engine_->send(EngineCommand::TranslateText{text_request(7)});
    engine_->send(EngineCommand::TestKey{key_test(8)});
    engine_->send(EngineCommand::ListModels{listing(9)});
    ASSERT_EQ(wait_for(is_answer, 3).size(), 3U);

    // The jobs may finish in a different order from the one they were sent in, so the answers are
    // told apart by type and not by position.
    for (const AppEvent& e : answers()) {
        if (const auto* failed = e.get_if<AppEvent::JobFailed>()) {
            EXPECT_EQ(failed->job_id, 7U);
            EXPECT_EQ(*failed->error,
                      JobError(JobError::Provider{ProviderError::Unreadable{std::string(engine::run_stopped)}}));
        } else if (const auto* tested = e.get_if<AppEvent::KeyTested>()) {
            EXPECT_EQ(tested->request, 8U);
            EXPECT_EQ(tested->provider, "OpenAI");
            EXPECT_EQ(tested->outcome.kind, KeyTestOutcome::Verdict::Failed);
            EXPECT_EQ(tested->outcome.detail, engine::key_test_stopped);
            EXPECT_EQ(tested->outcome.model, "model-1");
            EXPECT_FALSE(tested->outcome.usage);
        } else if (const auto* listed = e.get_if<AppEvent::ModelsListed>()) {
            EXPECT_EQ(listed->request, 9U);
            EXPECT_EQ(*listed->result,
                      ModelListResult(std::unexpected(ProviderError::Unreadable{std::string(engine::listing_stopped)})));
        } else {
            ADD_FAILURE() << "an event no job should post";
        }
    }
    EXPECT_EQ(answers().size(), 3U);
    // The live job is shared with the engine's running jobs, so its state is read under its mutex.
    std::lock_guard lock(engine_->live_job()->mutex);
    EXPECT_EQ(engine_->live_job()->state, LiveJobState::Failed);
    EXPECT_TRUE(seen().empty());
}

TEST_F(EngineTaskTest, AWarmUpIsAHeadToTheProvidersOriginWithoutItsKey) {
    engine_->send(EngineCommand::WarmUp{warm_up("OpenAI")});
    ASSERT_TRUE(wait_requests(1));
    // The entry's base ends in /v1, yet the request goes to "/": the path is dropped and only the
    // origin is kept.
    EXPECT_EQ(seen(), std::vector<std::string>{"HEAD /"});
    EXPECT_TRUE(headers_of("Authorization").empty());
    EXPECT_TRUE(headers_of("x-api-key").empty());
}

TEST_F(EngineTaskTest, AWarmUpWithoutAClientLeavesItsDebugLineOncePerSpacing) {
    client_mode_ = ClientMode::Unavailable;
    // The capture has to exist before the first send, and at debug level, or the line would be
    // missed.
    test::CapturedLog log(log::Level::Debug);
    engine_->send(EngineCommand::WarmUp{warm_up("OpenAI")});
    engine_->send(EngineCommand::WarmUp{warm_up("OpenAI")});  // within the spacing: not tried again
    // Both commands must have been handled before the log is read, otherwise a missing second line
    // would prove nothing.
    flush();
    EXPECT_EQ(log.messages("vellumary_core::engine"),
              std::vector<std::string>{"warm-up not done (HTTP client unavailable: no TLS back end)"});
    EXPECT_TRUE(seen().empty());
}

TEST_F(EngineTaskTest, ACancelledTranslationIsGivenUpAtTheServer) {
    script("POST /v1/chat/completions", Reply::kept_open());
    engine_->send(EngineCommand::TranslateText{text_request(3)});
    // The cancellation waits until the request has arrived. Sent earlier, it could stop the job
    // before there is an exchange for the server to see given up. The reply is held open so that
    // the translation cannot finish first.
    ASSERT_TRUE(wait_requests(1));
    engine_->send(EngineCommand::CancelTranslation{3});
    ASSERT_TRUE(wait_given_up(1));
    EXPECT_EQ(given_up(), std::vector<std::string>{"POST /v1/chat/completions"});
    // Lets a late event arrive before the check that none was posted.
    flush();
    EXPECT_TRUE(answers().empty());
    std::lock_guard lock(engine_->live_job()->mutex);
    EXPECT_EQ(engine_->live_job()->state, LiveJobState::Cancelled);
}

TEST_F(EngineTaskTest, TheShutDownGivesUpEveryOpenExchangeAndPostsNothing) {
    script("POST /v1/chat/completions", Reply::kept_open());
    script("GET /v1/models", Reply::kept_open());  // the key test's first step
    script("POST /api/generate", Reply::kept_open());
    engine_->send(EngineCommand::TranslateText{text_request(4)});
    engine_->send(EngineCommand::TestKey{key_test(5)});
    engine_->send(EngineCommand::WarmUp{warm_up("Ollama")});
    // All three exchanges must be open before the engine goes, or fewer than three could be given
    // up.
    ASSERT_TRUE(wait_requests(3));

    // Destroying the engine is the shut-down under test.
    engine_.reset();
    ASSERT_TRUE(wait_given_up(3));
    auto routes = given_up();
    // The order in which the connections close is not fixed, so the routes are sorted before the
    // comparison.
    std::ranges::sort(routes);
    EXPECT_EQ(routes, (std::vector<std::string>{"GET /v1/models", "POST /api/generate", "POST /v1/chat/completions"}));
    // Once every job has let go of the queue, none of them can post any more.
    for (int i = 0; i < 10'000 && events_.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
    // A count of 1 means the fixture alone still holds the queue. The wait ends after 10,000
    // rounds of at least 1 ms, so a job that never lets go fails here instead of hanging the test.
    // Only after this does an empty list of answers show that nothing was posted.
    EXPECT_EQ(events_.use_count(), 1);
    EXPECT_TRUE(answers().empty());
}

}  // namespace
}  // namespace vellumary
