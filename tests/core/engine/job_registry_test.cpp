/*
 * Exercises two bookkeeping classes: JobRegistry, which admits a request when its id is newer than
 * the last admitted one, and InFlightJobs, which holds one side job per key. The first tests call
 * them directly. The SideJobWrappers tests run coroutines on a runtime through engine::side_job
 * and engine::pull_job, then read from an EventQueue what was posted. The id handed out by start()
 * ties a side job to its entry: finish() posts the event only while the entry still carries that
 * id.
 */
#include "core/engine/answers.h"
#include "core/engine/job_registry.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace vellumary {
namespace {

// One scenario: accepted[i] is the expected answer for ids[i], so both vectors need the same
// length, and at least one id must be accepted because the test ends by reading tokens.back().
struct Sequence {
    const char* name;
    std::vector<uint64_t> ids;
    std::vector<bool> accepted;
};

class NewestRequestWins : public testing::TestWithParam<Sequence> {};

TEST_P(NewestRequestWins, OlderAndEqualIdsAreRefusedAndThePreviousTokenIsCancelled) {
    const Sequence& sequence = GetParam();
    JobRegistry registry;
    LiveJob live;
    InFlightJobs side_jobs;
    const auto side = side_jobs.start(JobKey::model_list("OpenAI"));

    std::vector<net::CancellationToken> tokens;
    uint64_t newest = 0;
    for (std::size_t i = 0; i < sequence.ids.size(); ++i) {
        auto token = registry.register_job(live, sequence.ids[i]);
        ASSERT_EQ(token.has_value(), sequence.accepted[i]) << "id " << sequence.ids[i];
        if (!token) continue;
        // The new token is not in the list yet, so each token seen here belongs to a replaced
        // request. These are copies, and they still see the cancel because copies share one state.
        for (const auto& older : tokens) EXPECT_TRUE(older.is_cancelled());
        tokens.push_back(*token);
        newest = sequence.ids[i];
    }
    EXPECT_FALSE(tokens.back().is_cancelled());
    EXPECT_EQ(registry.newest(), newest);
    EXPECT_EQ(live.job_id, newest);
    EXPECT_EQ(live.state, LiveJobState::Running);
    EXPECT_FALSE(side.token.is_cancelled()) << "a side job is untouched by text, image and document requests";
}

// In out_of_order, 1 and 3 are accepted, 2 is refused because 3 is newer, 4 is accepted, the
// second 4 is refused as equal, and 9 is accepted: four tokens, of which the last is still live.
INSTANTIATE_TEST_SUITE_P(
    Sequences, NewestRequestWins,
    testing::Values(Sequence{"older_refused", {5, 4}, {true, false}}, Sequence{"equal_refused", {5, 5}, {true, false}},
                    Sequence{"newer_replaces", {5, 6}, {true, true}},
                    Sequence{"text_after_image", {7, 8}, {true, true}},
                    Sequence{"out_of_order", {1, 3, 2, 4, 4, 9}, {true, true, false, true, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobRegistry, TheCurrentTokenIsTakenOnlyForItsOwnId) {
    JobRegistry registry;
    LiveJob live;
    auto token = registry.register_job(live, 5);
    ASSERT_TRUE(token);
    // Asking for a wrong id must leave the token in place, or the take for 5 below would find
    // nothing.
    EXPECT_FALSE(registry.take_token(6));
    auto taken = registry.take_token(5);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(registry.take_token(5)) << "a second cancel finds nothing";
    EXPECT_FALSE(registry.register_job(live, 5)) << "a cancelled id is still not newer than itself";
}

TEST(JobRegistry, RegisteringResetsTheLiveRecord) {
    JobRegistry registry;
    LiveJob live;
    (void)registry.register_job(live, 1);
    // The record is filled and finished by hand, so that the second registration has leftovers to
    // clear.
    live.live_text = "old answer";
    live.part_starts = {0, 4};
    live.finish(LiveJobState::Done);
    (void)registry.register_job(live, 2);
    EXPECT_EQ(live.job_id, 2U);
    EXPECT_TRUE(live.live_text.empty());
    EXPECT_TRUE(live.part_starts.empty());
    EXPECT_TRUE(live.started_at);
    EXPECT_FALSE(live.finished_at);
    EXPECT_EQ(live.state, LiveJobState::Running);
}

struct Posted {
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>([](const AppEvent&) {});
};

TEST(InFlightJobs, OneJobPerKeyAndTheNewestWins) {
    InFlightJobs jobs;
    Posted posted;
    const auto first = jobs.start(JobKey::model_list("OpenAI"));
    EXPECT_EQ(first.id, 1U) << "the first side job ever started gets id 1";
    const auto claude = jobs.start(JobKey::model_list("Claude"));
    const auto second = jobs.start(JobKey::model_list("OpenAI"));
    EXPECT_TRUE(first.token.is_cancelled());
    EXPECT_FALSE(claude.token.is_cancelled());
    EXPECT_FALSE(second.token.is_cancelled());

    // The entry now holds second.id, so this finish must neither post nor remove the entry: the
    // finish with second.id below still has to find it.
    jobs.finish(JobKey::model_list("OpenAI"), first.id, engine::ollama_not_checked(1), *posted.queue);
    EXPECT_TRUE(posted.queue->drain().empty()) << "the superseded job's event is dropped";
    jobs.finish(JobKey::model_list("OpenAI"), second.id, engine::ollama_not_checked(2), *posted.queue);
    jobs.finish(JobKey::model_list("Claude"), claude.id, engine::ollama_not_checked(3), *posted.queue);
    EXPECT_EQ(posted.queue->drain().size(), 2U);
    // The id is right but the entry was removed by the first finish, so a job that reports its end
    // twice posts once.
    jobs.finish(JobKey::model_list("Claude"), claude.id, engine::ollama_not_checked(4), *posted.queue);
    EXPECT_TRUE(posted.queue->drain().empty()) << "a finished entry is gone";
    EXPECT_FALSE(second.token.is_cancelled()) << "finishing releases the token without cancelling it";
}

TEST(InFlightJobs, KeysOfDifferentKindsNeverMeet) {
    InFlightJobs jobs;
    const auto list = jobs.start(JobKey::model_list("Gemini"));
    const auto test = jobs.start(JobKey::key_test("Gemini"));
    const auto check = jobs.start(JobKey::ollama_check());
    const auto pull = jobs.start(JobKey::ollama_pull());
    for (const auto* started : {&list, &test, &check, &pull}) EXPECT_FALSE(started->token.is_cancelled());
    EXPECT_TRUE(jobs.remove(JobKey::ollama_pull()));
    EXPECT_FALSE(jobs.remove(JobKey::ollama_pull()));
    EXPECT_EQ(jobs.remove_all().size(), 3U);
}

// The wake callback takes the in-flight lock and the live record's lock from another thread; it
// would hang if either were held while the event is posted.
TEST(InFlightJobs, TheWakeCallbackRunsWithNoEngineLockHeld) {
    auto jobs = std::make_shared<InFlightJobs>();
    auto live = std::make_shared<LiveJob>();
    std::vector<bool> free_locks;
    EventQueue queue([&](const AppEvent&) {
        // The probe runs on a thread of its own, since std::launch::async rules out deferring it
        // to the waiting thread. Its future joins that thread when destroyed, so the references it
        // captures stay valid.
        auto probe = std::async(std::launch::async, [&] {
            (void)jobs->start(JobKey::ollama_check());
            std::lock_guard lock(live->mutex);
            return true;
        });
        free_locks.push_back(probe.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    });
    const auto started = jobs->start(JobKey::key_test("OpenAI"));
    jobs->finish(JobKey::key_test("OpenAI"), started.id, engine::ollama_not_checked(1), queue);
    // One entry that is true: the callback ran once, inside finish(), and the probe got both locks
    // in time. The probe's own start() wakes nothing.
    ASSERT_EQ(free_locks, std::vector<bool>{true});
}

class SideJobWrappers : public testing::Test {
protected:
    std::unique_ptr<net::Runtime> runtime = *net::Runtime::build();
    std::shared_ptr<InFlightJobs> jobs = std::make_shared<InFlightJobs>();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>([](const AppEvent&) {});

    // Runs the job as one task and its wrapper as a second, then blocks until the wrapper has
    // ended, so a caller can drain the queue right after. Passing the start in lets a test wrap a
    // job whose entry is already replaced.
    template <typename Job>
    void wrap(JobKey key, InFlightJobs::Started started, AppEvent fallback, Job job) {
        auto handle = runtime->spawn(std::move(job));
        auto wrapper = runtime->spawn(
            engine::side_job(std::move(key), started.id, std::move(fallback), std::move(handle), jobs, events));
        // This holds for a throwing job too: the wrapper must absorb the exception and turn it
        // into the fallback, not fail itself.
        ASSERT_TRUE(wrapper.wait());
    }
};

asio::awaitable<std::optional<AppEvent>> yields(std::optional<AppEvent> event) { co_return event; }
// The co_return that is not reached makes this a coroutine; without it the exception would leave
// the call itself, before there is a task to run.
asio::awaitable<std::optional<AppEvent>> throws() {
    throw std::runtime_error("boom");
    co_return std::nullopt;
}

TEST_F(SideJobWrappers, AnEventIsDeliveredNothingPostsNothingAThrowPostsTheFallback) {
    const auto key = JobKey::model_list("OpenAI");
    wrap(key, jobs->start(key), engine::ollama_not_checked(99), yields(engine::ollama_not_checked(1)));
    wrap(key, jobs->start(key), engine::ollama_not_checked(99), yields(std::nullopt));
    wrap(key, jobs->start(key), engine::models_listed_failure("OpenAI", ProviderError::Unreadable{"x"}, 3), throws());
    const auto posted = events->drain();
    ASSERT_EQ(posted.size(), 2U);
    EXPECT_EQ(posted[0], AppEvent(engine::ollama_not_checked(1)));
    const auto* listed = posted[1].get_if<AppEvent::ModelsListed>();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->request, 3U);
}

TEST_F(SideJobWrappers, APanicOfASupersededJobIsDropped) {
    const auto key = JobKey::key_test("OpenAI");
    const auto older = jobs->start(key);
    const auto newer = jobs->start(key);
    // newer has taken over the key, so the fallback built for older finds another id in the entry
    // and is dropped, while the same throw under newer.id is posted.
    wrap(key, older, engine::key_tested_failure("OpenAI", engine::key_test_stopped, "", {}, 1), throws());
    EXPECT_TRUE(events->drain().empty());
    wrap(key, newer, engine::key_tested_failure("OpenAI", engine::key_test_stopped, "", {}, 2), throws());
    const auto posted = events->drain();
    ASSERT_EQ(posted.size(), 1U);
    const auto* tested = posted[0].get_if<AppEvent::KeyTested>();
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->request, 2U);
    EXPECT_EQ(tested->outcome.detail, "the key test stopped unexpectedly");
}

asio::awaitable<std::optional<PullOutcome>> pull_yields(std::optional<PullOutcome> outcome) { co_return outcome; }
asio::awaitable<std::optional<PullOutcome>> pull_throws() {
    throw std::runtime_error("boom");
    co_return std::nullopt;
}

TEST_F(SideJobWrappers, ADownloadsOutcomeBecomesItsEndEvent) {
    // Unlike side_job, pull_job takes a job that yields a PullOutcome and builds the
    // OllamaPullEnded event from it and the request number. The fallback is for a throw.
    const auto run_pull = [&](asio::awaitable<std::optional<PullOutcome>> job, uint64_t request) {
        const auto started = jobs->start(JobKey::ollama_pull());
        auto handle = runtime->spawn(std::move(job));
        auto fallback = engine::pull_failed(std::string(engine::download_stopped), request);
        ASSERT_TRUE(runtime->spawn(engine::pull_job(started.id, fallback, std::move(handle), request, jobs, events)).wait());
    };
    run_pull(pull_yields(PullOutcome::done()), 7);
    run_pull(pull_yields(std::nullopt), 8);
    run_pull(pull_throws(), 9);
    const auto posted = events->drain();
    // Request 8 yielded no outcome and so has no event; 7 comes from the outcome itself, 9 from
    // the fallback.
    const std::vector<AppEvent> expected{AppEvent::OllamaPullEnded{PullOutcome::done(), 7},
                                         AppEvent::OllamaPullEnded{PullOutcome::failed("the download stopped unexpectedly"), 9}};
    EXPECT_EQ(posted, expected);
}

TEST_F(SideJobWrappers, ACancelledDownloadsOwnEndIsDropped) {
    const auto started = jobs->start(JobKey::ollama_pull());
    ASSERT_TRUE(jobs->remove(JobKey::ollama_pull()));  // the engine answered the cancel itself
    auto handle = runtime->spawn(pull_yields(PullOutcome::done()));
    ASSERT_TRUE(runtime->spawn(engine::pull_job(started.id, engine::pull_failed("x", 1), std::move(handle), 1, jobs, events)).wait());
    EXPECT_TRUE(events->drain().empty());
}

}  // namespace
}  // namespace vellumary
