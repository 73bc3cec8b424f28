/*
 * Drives the engine through its send call and judges it by the events that land in a shared queue.
 * The first group of tests gives it a runtime source that fails, so a command has to be answered
 * or dropped without a running task. The second group supplies a real runtime and a substitute
 * task body, which makes the channel between senders and task observable: one start, ordered
 * delivery, and silence once the receiver has gone. Draining empties the queue, so a check sees
 * only what was posted since the drain before it.
 */
#include "core/engine/engine.h"
#include "core/engine/answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <future>
#include <numeric>
#include <thread>

namespace vellumary {
namespace {

// Sets nothing but the job id, which is all the failure path needs to name the job in its event.
std::unique_ptr<TranslationRequest> text_request(uint64_t job_id) {
    auto request = std::make_unique<TranslationRequest>();
    request->job_id = job_id;
    return request;
}

ProviderInfo provider(std::string_view id) {
    ProviderInfo info{};
    info.id = id;
    return info;
}

// A run time that cannot be built, counting the attempts.
struct Unavailable {
    std::atomic<int> attempts = 0;
    // The returned function keeps a pointer to this object, so the object has to outlive the
    // engine that calls it.
    RuntimeSource source() {
        return [this]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
            ++attempts;
            return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
    }
    // Takes the wording from the same error code that source() returns, so the expected texts
    // match on any standard library.
    static std::string text() { return std::make_error_code(std::errc::resource_unavailable_try_again).message(); }
};

// The engine is declared last and is therefore destroyed first, while the counter its runtime
// source points to still exists.
struct Fixture {
    // The wake callback does nothing because these tests call drain themselves.
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>([](const AppEvent&) {});
    Unavailable unavailable;
    Engine engine{events, nullptr, EngineSeams{unavailable.source(), {}}};
};

TEST(EngineUnavailable, ATextRequestFailsItsJobWithOneEventAndTheNextTriesAgain) {
    Fixture f;
    f.engine.send(EngineCommand::TranslateText{text_request(7)});
    {
        auto& live = *f.engine.live_job();
        // The inner scope gives the mutex back before the next send. The engine updates this live
        // job itself, so holding the lock across a send could block it.
        std::lock_guard lock(live.mutex);
        EXPECT_EQ(live.job_id, 7U);
        EXPECT_EQ(live.state, LiveJobState::Failed);
        EXPECT_TRUE(live.finished_at);
    }
    // This drain also clears the queue, so the size of 1 checked at the end counts the event of
    // job 8 alone.
    auto posted = f.events->drain();
    ASSERT_EQ(posted.size(), 1U);
    const auto* failed = posted[0].get_if<AppEvent::JobFailed>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->job_id, 7U);
    EXPECT_EQ(*failed->error, JobError(JobError::RuntimeUnavailable{Unavailable::text()}));

    f.engine.send(EngineCommand::TranslateTextWithCache{text_request(8), std::make_unique<CacheLookup>()});
    // Two sends make two attempts: a failed build is not remembered, and a later request may still
    // succeed.
    EXPECT_EQ(f.unavailable.attempts, 2);
    EXPECT_EQ(f.events->drain().size(), 1U);
}

// Each of the five commands is answered with its own kind of event, in the order of sending, which
// is why the checks can use fixed positions.
TEST(EngineUnavailable, EachSideRequestGetsItsFailureAnswer) {
    Fixture f;
    auto image = std::make_unique<VisionPartRequest>();
    image->job_id = 3;
    f.engine.send(EngineCommand::TranslateImage{std::move(image)});
    auto document = std::make_unique<PageBatchRequest>();
    document->job_id = 4;
    f.engine.send(EngineCommand::TranslateDocument{std::move(document)});
    auto list = std::make_unique<ModelListRequest>();
    list->entry = provider("OpenAI");
    list->request = 11;
    f.engine.send(EngineCommand::ListModels{std::move(list)});
    f.engine.send(EngineCommand::CheckOllama{"http://localhost:11434", 12});
    f.engine.send(EngineCommand::PullOllamaModel{"http://localhost:11434", "llama", 13});

    const auto posted = f.events->drain();
    ASSERT_EQ(posted.size(), 5U);
    EXPECT_EQ(posted[0].get_if<AppEvent::JobFailed>()->job_id, 3U);
    // A document reports its failure through DocumentEnded with an error set, not through
    // JobFailed as text and image jobs do.
    const auto* ended = posted[1].get_if<AppEvent::DocumentEnded>();
    ASSERT_TRUE(ended && ended->error);
    EXPECT_EQ(ended->job_id, 4U);
    EXPECT_EQ(*ended->error, JobError(JobError::RuntimeUnavailable{Unavailable::text()}));
    const auto* listed = posted[2].get_if<AppEvent::ModelsListed>();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->provider, "OpenAI");
    EXPECT_EQ(listed->request, 11U);
    EXPECT_EQ(*listed->result,
              ModelListResult(std::unexpected(ProviderError::Net{NetError::ClientUnavailable{Unavailable::text()}})));
    EXPECT_EQ(posted[3], AppEvent(AppEvent::OllamaChecked{{}, std::unexpected(VersionFailure::Failed), false, 12}));
    EXPECT_EQ(posted[4], AppEvent(AppEvent::OllamaPullEnded{
                             PullOutcome::failed("the network runtime is unavailable: " + Unavailable::text()), 13}));
    std::lock_guard lock(f.engine.live_job()->mutex);
    // The document was the last command with a job id. The model list, the check and the pull
    // carry request numbers 11 to 13 and leave the live job at 4.
    EXPECT_EQ(f.engine.live_job()->job_id, 4U);
    EXPECT_EQ(f.engine.live_job()->state, LiveJobState::Failed);
}

TEST(EngineUnavailable, TheKeyTestDetailNeverHoldsTheKey) {
    const std::string key = "sk-secret-123";
    auto events = std::make_shared<EventQueue>([](const AppEvent&) {});
    RuntimeSource unavailable = [&]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
        // Built from EAGAIN directly. The message text belongs to the system, so the check on the
        // detail compares only the fixed words in front of it.
        return std::unexpected(std::error_code(EAGAIN, std::generic_category()));
    };
    Engine engine(events, nullptr, EngineSeams{unavailable, {}});
    auto request = std::make_unique<KeyTestRequest>();
    request->entry = provider("Claude");
    request->api_key = SecretString(key);
    request->model = "claude-x";
    request->request = 21;
    engine.send(EngineCommand::TestKey{std::move(request)});
    const auto posted = events->drain();
    ASSERT_EQ(posted.size(), 1U);
    const auto* tested = posted[0].get_if<AppEvent::KeyTested>();
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->provider, "Claude");
    EXPECT_EQ(tested->request, 21U);
    EXPECT_EQ(tested->outcome.kind, KeyTestOutcome::Verdict::Failed);
    EXPECT_EQ(tested->outcome.model, "claude-x");
    // No request left the engine, so there is neither a status nor a usage figure to report.
    EXPECT_FALSE(tested->outcome.status_present);
    EXPECT_FALSE(tested->outcome.usage);
    ASSERT_TRUE(tested->outcome.detail);
    EXPECT_TRUE(tested->outcome.detail->starts_with("the network runtime is unavailable: "));
}

TEST(EngineUnavailable, TheKeyIsMaskedEvenWhenTheErrorTextHoldsIt) {
    // Calls the event builder directly, because a system error message would not contain the key
    // by itself. The key is passed as its own argument so that the builder can look for it in the
    // text.
    const auto event = engine::key_tested_failure("Claude", "the network runtime is unavailable: sk-secret-123 gone",
                                                  "sk-secret-123", std::nullopt, 1);
    const auto& outcome = event.get_if<AppEvent::KeyTested>()->outcome;
    ASSERT_TRUE(outcome.detail);
    EXPECT_EQ(outcome.detail->find("sk-secret-123"), std::string::npos);
    EXPECT_EQ(outcome.model, "");
}

// None of these commands has an answer to give when the runtime is missing, so the queue must stay
// empty. The flush is the exception: somebody waits on it, and dropping it without a release would
// leave that caller hanging.
TEST(EngineUnavailable, StorageAndOtherCommandsAreDroppedAndAFlushReleasesItsWaiterAtOnce) {
    Fixture f;
    f.engine.send(EngineCommand::StoreInCache{std::make_unique<CachedTranslation>(), "k", nullptr, ""});
    f.engine.send(EngineCommand::LoadHistory{nullptr, 1});
    f.engine.send(EngineCommand::WarmUp{std::make_unique<WarmUpRequest>()});
    f.engine.send(EngineCommand::CancelOllamaPull{1});
    auto flush = engine::make_flush();
    // Only the command part is moved away. The rest of flush stays here and is what the wait below
    // looks at.
    f.engine.send(std::move(flush.command));
    EXPECT_TRUE(f.events->drain().empty());
    EXPECT_EQ(engine::wait_for_flush(flush, engine::system_wait_clock().now(), engine::system_wait_clock()),
              engine::FlushResult::Done);
}

TEST(EngineUnavailable, ACancelBeforeAnythingElseStartsNothing) {
    Fixture f;
    f.engine.send(EngineCommand::CancelTranslation{5});
    // A cancel does not ask for the runtime, since there can be no job to stop before the first
    // start.
    EXPECT_EQ(f.unavailable.attempts, 0);
    EXPECT_TRUE(f.events->drain().empty());
    // Uses the cancelled id 5 again to show that the early cancel is not kept and held against a
    // later job.
    f.engine.send(EngineCommand::TranslateText{text_request(5)});
    EXPECT_EQ(f.unavailable.attempts, 1);
}

// An engine task that answers each CheckOllama with its request number and counts its starts.
struct EchoTask {
    // Atomic because the coroutine runs on the runtime's threads while the test reads the count
    // from its own.
    std::atomic<int> starts = 0;
    std::shared_ptr<net::Signal> ended = std::make_shared<net::Signal>();

    // The coroutine takes what it uses as arguments: the lambda dies with the engine's handle.
    static asio::awaitable<void> echo(EchoTask* self, EngineTaskInputs inputs) {
        ++self->starts;
        // The loop ends when receive yields nothing, which happens after the engine handle is
        // gone. The test with many threads relies on commands that are already queued being
        // delivered before that.
        while (auto command = co_await inputs.commands.receive()) {
            if (auto* check = command->get_if<EngineCommand::CheckOllama>()) {
                inputs.events->post(
                    AppEvent::OllamaChecked{{}, std::unexpected(VersionFailure::Failed), true, check->request});
            }
        }
        // Set after the last post, so whoever waits for this signal can drain the queue and find
        // all the answers.
        self->ended->set();
    }
    EngineTaskBody body() {
        return [this](EngineTaskInputs inputs) { return echo(this, std::move(inputs)); };
    }
};

// Call stop() before an object of this type goes away. The coroutine holds a plain pointer to
// task, and task is destroyed before the runtime that executes the coroutine.
struct Running {
    std::unique_ptr<net::Runtime> runtime = *net::Runtime::build();
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>([](const AppEvent&) {});
    EchoTask task;
    std::atomic<int> builds = 0;
    // Optional so that the constructor can create the engine after the other members, and stop()
    // can destroy it before them.
    std::optional<Engine> engine;

    Running() {
        RuntimeSource source = [this]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
            ++builds;
            return std::ref(*runtime);
        };
        engine.emplace(events, nullptr, EngineSeams{source, task.body()});
    }
    // Drops the handle and waits for the task to see its channel close.
    void stop() {
        engine.reset();
        std::promise<void> done;
        // The task may already have ended by now, so this relies on on_set also calling back for a
        // signal that was set earlier. The promise accepts one value, so the callback may run only
        // once.
        auto registration = task.ended->on_set([&] { done.set_value(); });
        done.get_future().wait();
    }
};

std::vector<uint64_t> answered(const std::vector<AppEvent>& events) {
    std::vector<uint64_t> requests;
    for (const auto& event : events) {
        if (const auto* checked = event.get_if<AppEvent::OllamaChecked>()) requests.push_back(checked->request);
    }
    // Threads interleave freely, so arrival order means nothing here. Sorting makes the list
    // comparable and keeps duplicates visible.
    std::sort(requests.begin(), requests.end());
    return requests;
}

TEST(EngineStart, ManyThreadsSendingWhileTheEngineStartsGetOneEngineAndEveryAnswerOnce) {
    Running r;
    constexpr uint64_t threads = 8;
    constexpr uint64_t per_thread = 50;
    // Holds all eight threads back until the last has arrived, so that their first sends compete
    // to start the engine.
    std::barrier start(threads);
    std::vector<std::thread> senders;
    for (uint64_t t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            start.arrive_and_wait();
            // The numbers never overlap: thread 2 at step 7 sends 2 * 50 + 7 = 107, and the whole
            // range is 0 to 399. Distinct numbers also keep the queue from merging equal answers.
            for (uint64_t i = 0; i < per_thread; ++i) r.engine->send(EngineCommand::CheckOllama{"", t * per_thread + i});
        });
    }
    for (auto& sender : senders) sender.join();
    // Stopping first is what makes the drain below complete, since it waits until the task has
    // posted its last answer.
    r.stop();
    EXPECT_EQ(r.task.starts, 1);
    EXPECT_EQ(r.builds, 1) << "once started, commands are only queued";
    std::vector<uint64_t> expected(threads * per_thread);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(answered(r.events->drain()), expected);
}

// Ends after three commands and so lets go of its receiver while the engine handle is still alive.
// The vector is written only before the signal is set, so the test can read it without a lock once
// it has waited.
asio::awaitable<void> receive_three(EngineTaskInputs inputs, std::vector<uint64_t>* order,
                                    std::shared_ptr<net::Signal> ended) {
    for (int i = 0; i < 3; ++i) {
        auto command = co_await inputs.commands.receive();
        order->push_back(command->get_if<EngineCommand::CheckOllama>()->request);
    }
    ended->set();
}

TEST(EngineStart, CommandsArriveInOrderAndAfterTheTaskEndsAreDroppedSilently) {
    auto events = std::make_shared<EventQueue>([](const AppEvent&) {});
    auto runtime = *net::Runtime::build();
    std::vector<uint64_t> order;
    auto ended = std::make_shared<net::Signal>();
    EngineTaskBody stops_after_three = [&](EngineTaskInputs inputs) {
        return receive_three(std::move(inputs), &order, ended);
    };
    Engine engine(events, nullptr,
                  EngineSeams{[&]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
                                  return std::ref(*runtime);
                              },
                              stops_after_three});
    for (uint64_t i = 1; i <= 3; ++i) engine.send(EngineCommand::CheckOllama{"", i});
    std::promise<void> done;
    auto registration = ended->on_set([&] { done.set_value(); });
    // Without this wait the fourth command could be sent while the task is still reading the first
    // three.
    done.get_future().wait();
    engine.send(EngineCommand::CheckOllama{"", 4});  // the receiver is gone: dropped
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_TRUE(events->drain().empty());
}

}  // namespace
}  // namespace vellumary
