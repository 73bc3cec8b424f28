/*
 * Exercises the persistence workers, the flush that waits for them, the usage sink that feeds one
 * of them, and the engine's own handling of a flush. Most tests submit closures to a worker, then
 * queue a flush job behind them on both workers and wait for its two answers. That wait is also
 * what makes results readable: jobs write plain variables or the ledger on a worker thread, so a
 * test must not look at them before the flush reports Done.
 */
#include "core/engine/engine.h"
#include "core/engine/persistence_worker.h"
#include "core/usage/ledger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

namespace vellumary {
namespace {

// Counts the threads the run time starts: two workers, then one per blocking thread.
struct CountedRuntime {
    // The thread starter keeps its own share of the counter, so counting does not depend on this
    // struct staying in place. It is declared before runtime because runtime's initializer copies
    // it.
    std::shared_ptr<std::atomic<int>> threads = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<net::Runtime> runtime = *net::Runtime::build(net::RuntimeSettings{
        2, 5, std::chrono::milliseconds(10'000), [counter = threads](std::string, std::function<void()> body) {
            // Counted before the thread exists, so a job that is already running has its thread
            // included.
            ++*counter;
            return std::thread([body = std::move(body)] { body(); });
        }});
    // With both workers up and two blocking threads started, the counter is 4 and this gives 2.
    [[nodiscard]] int blocking_threads() const { return *threads - 2; }
};

// Waiting on this clock passes the whole wait at once.
class JumpingClock final : public engine::WaitClock {
public:
    time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Returns at once without touching the condition variable or the caller's lock. With the time
    // at 0 s and a deadline of 2 s, now() gives 2 s afterwards; max keeps a past deadline from
    // turning the clock back.
    void wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, time_point deadline) override {
        std::lock_guard lock(mutex_);
        now_ = std::max(now_, deadline);
    }

private:
    std::mutex mutex_;
    time_point now_{};
};

struct Workers {
    // Declared first, since both workers are built on its run time and it must outlive them.
    CountedRuntime counted;
    std::shared_ptr<PersistenceWorker> store = std::make_shared<PersistenceWorker>(*counted.runtime);
    std::shared_ptr<PersistenceWorker> backup = std::make_shared<PersistenceWorker>(*counted.runtime);

    // Hands a flush to both workers, the store worker first, as the engine task does.
    engine::FlushWait flush() {
        auto wait = engine::make_flush();
        auto& command = *wait.command.get_if<EngineCommand::Flush>();
        // Each worker gets its own sender, queued behind the jobs it already holds. The flush is
        // therefore done only when both queues have been worked through up to this point.
        store->submit(engine::flush_job(std::move(command.store_done)));
        backup->submit(engine::flush_job(std::move(command.backup_done)));
        return wait;
    }
    ~Workers() {
        // The loops end once their senders are gone; the run time then joins their threads.
        store.reset();
        backup.reset();
    }
};

TEST(PersistenceWorker, JobsRunOneAtATimeInSubmissionOrder) {
    Workers w;
    std::vector<int> ran;
    std::atomic<int> running = 0;
    bool overlapped = false;
    for (int i = 1; i <= 3; ++i) {
        // The loop variable is captured by value because the job may run after the loop has moved
        // on.
        w.store->submit([&, i] {
            // The count passes 1 only if another job is between its increment and decrement. The
            // yield below gives such an overlap a chance to happen.
            overlapped |= ++running > 1;
            std::this_thread::yield();
            ran.push_back(i);
            --running;
        });
    }
    auto flushed = w.flush();
    ASSERT_EQ(engine::wait_for_flush(flushed, engine::system_wait_clock().now(), engine::system_wait_clock()),
              engine::FlushResult::Done);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(overlapped);
}

TEST(PersistenceWorker, AThrowingJobIsSkippedAndTheWorkerKeepsRunning) {
    Workers w;
    bool later_ran = false;
    w.store->submit([] { throw std::runtime_error("disk full"); });
    w.store->submit([&] { later_ran = true; });
    // The flush job sits behind the throwing one, so its answer already shows that the worker's
    // loop went on.
    auto flushed = w.flush();
    ASSERT_EQ(engine::wait_for_flush(flushed, engine::system_wait_clock().now(), engine::system_wait_clock()),
              engine::FlushResult::Done);
    EXPECT_TRUE(later_ran);
}

TEST(PersistenceWorker, AnUnusedWorkerStartsNoThreadAndAFirstFlushStartsBoth) {
    Workers w;
    // Building a worker costs no thread; its first job starts one. The flush below is the first
    // job for both, hence 2.
    EXPECT_EQ(w.counted.blocking_threads(), 0);
    auto flushed = w.flush();
    ASSERT_EQ(engine::wait_for_flush(flushed, engine::system_wait_clock().now(), engine::system_wait_clock()),
              engine::FlushResult::Done);
    EXPECT_EQ(w.counted.blocking_threads(), 2);
}

TEST(PersistenceWorker, AFlushWaitsForEveryEarlierJobOfBothWorkersAndGivesUpAfterTwoSeconds) {
    Workers w;
    std::latch release(1);
    std::atomic<bool> backup_ran = false;
    // The store worker can answer while the backup worker is stuck at the latch, so one answer of
    // two must not count as Done.
    w.store->submit([] {});
    w.backup->submit([&] {
        release.wait();
        backup_ran = true;
    });
    auto flushed = w.flush();
    // The two-second limit passes on this clock, so the test does not really wait for it.
    JumpingClock clock;
    const auto sent = clock.now();
    EXPECT_EQ(engine::wait_for_flush(flushed, sent, clock), engine::FlushResult::TimedOut);
    EXPECT_EQ(clock.now(), sent + std::chrono::seconds(2));
    EXPECT_FALSE(backup_ran);

    // The latch has to open before w is destroyed, because the run time joins the thread that is
    // blocked on it. The backup worker then also runs the timed-out flush job before the new one.
    release.count_down();
    auto again = w.flush();
    EXPECT_EQ(engine::wait_for_flush(again, engine::system_wait_clock().now(), engine::system_wait_clock()),
              engine::FlushResult::Done);
    EXPECT_TRUE(backup_ran);
}

TEST(PersistenceWorker, AFlushJobWhoseWaiterGaveUpEndsWithoutATrace) {
    Workers w;
    {
        // The wait is dropped at the end of this block, leaving its jobs with nobody to answer.
        // The next flush finishes only if both workers got past them.
        auto abandoned = w.flush();
    }
    auto flushed = w.flush();
    EXPECT_EQ(engine::wait_for_flush(flushed, engine::system_wait_clock().now(), engine::system_wait_clock()),
              engine::FlushResult::Done);
}

// Points into the snapshot, which must outlive the result; null when no bucket matches. The model
// is not compared.
const UsageBucket* bucket_of(const UsageSnapshot& snapshot, std::string_view provider, UsageKind kind) {
    for (const auto& bucket : snapshot.buckets) {
        if (bucket.provider == provider && bucket.kind == kind) return &bucket;
    }
    return nullptr;
}

TEST(EngineUsageSink, CallsAndCacheHitsBecomeLedgerJobsOnTheStoreWorker) {
    Workers w;
    // A ledger without a file keeps its counters in memory; only the store worker writes it.
    auto ledger = std::make_shared<UsageLedger>(std::nullopt, std::nullopt, false, [] {
        // A fixed day, 15 December 2026, so the records cannot fall on either side of a midnight.
        return LocalNow{UtcTime{std::chrono::sys_days(std::chrono::year_month_day(
                            std::chrono::year(2026), std::chrono::month(12), std::chrono::day(15)))},
                        std::chrono::year(2026) / 12 / 15};
    });
    EngineUsageSink sink(ledger, w.store);
    // The four values are input, output and cached input tokens, and whether they are estimated.
    sink.record_call("OpenAI", "gpt", UsageKind::Translation, {10, 20, 3, true});
    // Same provider and model as above, but another kind gets a bucket of its own, which makes
    // three in all.
    sink.record_call("OpenAI", "gpt", UsageKind::KeyTest, {1, 2, 0, false});
    sink.record_cache_hit("Claude", "c", UsageKind::Improvement, {5, 6, 7, true});
    auto flushed = w.flush();
    ASSERT_EQ(engine::wait_for_flush(flushed, engine::system_wait_clock().now(), engine::system_wait_clock()),
              engine::FlushResult::Done);
    const UsageSnapshot snapshot = ledger->snapshot();
    ASSERT_EQ(snapshot.buckets.size(), 3U);

    const UsageBucket* call = bucket_of(snapshot, "OpenAI", UsageKind::Translation);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->calls, 1U);
    EXPECT_EQ(call->inputTokens, 10U);
    EXPECT_EQ(call->outputTokens, 20U);
    EXPECT_EQ(call->cachedInputTokens, 3U);
    EXPECT_EQ(call->estimatedCalls, 1U);
    EXPECT_EQ(call->cacheHits, 0U);
    const UsageBucket* key_test = bucket_of(snapshot, "OpenAI", UsageKind::KeyTest);
    ASSERT_NE(key_test, nullptr);
    EXPECT_EQ(key_test->calls, 1U);
    EXPECT_EQ(key_test->estimatedCalls, 0U);

    const UsageBucket* hit = bucket_of(snapshot, "Claude", UsageKind::Improvement);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->model, "c");
    // A cache hit leaves the call count at 0: its 5, 6 and 7 tokens go to the saved counters.
    EXPECT_EQ(hit->calls, 0U);
    EXPECT_EQ(hit->cacheHits, 1U);
    EXPECT_EQ(hit->savedInputTokens, 5U);
    EXPECT_EQ(hit->savedOutputTokens, 6U);
    EXPECT_EQ(hit->savedCachedInputTokens, 7U);
    EXPECT_EQ(hit->savedEstimatedHits, 1U);
}

// Both arguments are taken by value so that they live in the coroutine's frame, beyond the call
// that started it.
asio::awaitable<void> run_then_signal(EngineTaskInputs inputs, std::shared_ptr<net::Signal> ended) {
    co_await engine::run(std::move(inputs));
    ended->set();
}

TEST(EngineFlush, AFlushSentToTheEngineIsAnsweredByBothWorkers) {
    CountedRuntime counted;
    auto events = std::make_shared<EventQueue>([](const AppEvent&) {});
    auto ended = std::make_shared<net::Signal>();
    {
        Engine engine(events, nullptr,
                      EngineSeams{[&]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
                                      return std::ref(*counted.runtime);
                                  },
                                  [ended](EngineTaskInputs inputs) { return run_then_signal(std::move(inputs), ended); }});
        engine.send(EngineCommand::CancelTranslation{1});  // dropped: nothing runs yet
        auto flushed = engine::make_flush();
        engine.send(std::move(flushed.command));
        EXPECT_EQ(engine::wait_for_flush(flushed, engine::system_wait_clock().now(), engine::system_wait_clock()),
                  engine::FlushResult::Done);
    }
    // The engine is gone by now, but its task may still be finishing. Waiting for the signal makes
    // the thread count and the event queue final.
    std::promise<void> done;
    auto registration = ended->on_set([&] { done.set_value(); });
    done.get_future().wait();
    EXPECT_EQ(counted.blocking_threads(), 2);
    // Neither the dropped cancel nor the flush may post an event.
    EXPECT_TRUE(events->drain().empty());
}

}  // namespace
}  // namespace vellumary
