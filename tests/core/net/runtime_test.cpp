/*
 * Exercises the network run time together with the once-built cell, the cancellation token and the
 * timers that its tasks use. Tasks go in through spawn, spawn_blocking or block_on, and their
 * handles bring back a value, an exception or an abort. Tests of the process-wide run time fork
 * first, while others build their own. Latches and atomics fix the order between threads where a
 * check depends on it, so moving a step around them can hang a test or make it prove nothing.
 */
#include "core/net/runtime.h"

#include "core/net/cancellation.h"
#include "core/net/once_cell.h"
#include "core/net/timer.h"
#include "core/base/threads.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <atomic>
#include <latch>
#include <thread>
#include <set>
#include <stdexcept>

namespace vellumary::net {
namespace {

using namespace std::chrono_literals;

// Names of the process's threads, as the system reports them.
std::multiset<std::string> thread_names() {
    // A multiset, because threads share names and the tests count how many bear one.
    std::multiset<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/task"), closedir);
    while (dirent* entry = readdir(dir.get())) {
        // Skips the "." and ".." entries, which are not threads.
        if (entry->d_name[0] == '.') continue;
        // A thread may end between the listing and this read; the open then fails and an empty
        // name is added, which no count looks for.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

// A run time of the test's own: the process's one is never dropped, and its threads would outlive
// the test (the tests that need it run in a child process).
class NetRuntimeTest : public testing::Test {
protected:
    void SetUp() override {
        // gtest skips the test body after a fatal failure in SetUp, so the tests use runtime_
        // without checking it.
        auto built = Runtime::build();
        ASSERT_TRUE(built.has_value());
        runtime_ = std::move(*built);
    }
    std::unique_ptr<Runtime> runtime_;
};

// Runs `body` in a forked child that ends without exit handlers; true when it returned true.
bool in_child(const std::function<bool()>& body) {
    const pid_t child = fork();
    // The child must not return from here, or it would go on running the parent's remaining tests.
    if (child == 0) std::_Exit(body() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal did not exit normally, so a crash counts as false too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(NetRuntime, ThreadsAskingAtOnceGetTheSameRuntimeBuiltOnce) {
    EXPECT_TRUE(in_child([] {
        std::latch go(4);
        std::vector<Runtime*> seen(4);
        std::vector<std::thread> askers;
        for (int i = 0; i < 4; ++i) {
            askers.emplace_back([&, i] {
                // Holds each asker until all four have arrived, so that their calls overlap.
                go.arrive_and_wait();
                auto runtime = build_runtime();
                seen[i] = runtime ? &runtime->get() : nullptr;
            });
        }
        for (auto& asker : askers) asker.join();
        const bool same = seen[0] && std::ranges::all_of(seen, [&](Runtime* r) { return r == seen[0]; });
        // No blocking job has run, so the two threads counted are the run time's own; a second run
        // time left alive would add to them. The last call checks that a later caller gets the
        // same object as well.
        return same && thread_names().count("vlm-net") == 2 && &build_runtime()->get() == seen[0];
    }));
}

TEST(NetRuntime, AFailedBuildIsNotKeptAndTheNextCallBuildsAgain) {
    EXPECT_TRUE(in_child([] {
        // A cell of the test's own, so the failure is not tied to the process-wide run time.
        OnceCell<Runtime, std::error_code> cell;
        bool fail = true;
        RuntimeSettings settings;
        // Stands in for a system that is out of threads. It reads fail by reference, so the same
        // settings fail on the first build and succeed on the second.
        settings.start_thread = [&](std::string name, std::function<void()> body) {
            if (fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return threads::spawn(std::move(name), std::move(body));
        };
        auto first = cell.get_or_build([&] { return Runtime::build(settings); });
        // The thrown code must come back as the error, and the cell must stay empty, or the next
        // call would have nothing to build.
        if (first || first.error() != std::errc::resource_unavailable_try_again || cell.get()) return false;
        fail = false;
        auto second = cell.get_or_build([&] { return Runtime::build(settings); });
        // Running a coroutine shows that the second run time works, not only that it exists.
        return second && second->get().block_on([]() -> asio::awaitable<int> { co_return 5; }()) == 5 &&
               cell.get() == &second->get();
    }));
}

TEST(OnceCell, BuildsOnceForConcurrentCallers) {
    OnceCell<int, std::string> cell;
    std::atomic<int> builds{0};
    std::latch go(8);
    std::vector<std::thread> askers;
    std::vector<int*> seen(8);
    for (int i = 0; i < 8; ++i) {
        askers.emplace_back([&, i] {
            go.arrive_and_wait();
            // The return type is spelled out because the lambda would otherwise return a bare
            // unique_ptr instead of the expected that carries the error type.
            auto value = cell.get_or_build([&]() -> std::expected<std::unique_ptr<int>, std::string> {
                ++builds;
                return std::make_unique<int>(7);
            });
            seen[i] = value ? &value->get() : nullptr;
        });
    }
    for (auto& asker : askers) asker.join();
    EXPECT_EQ(builds.load(), 1);
    for (auto* value : seen) EXPECT_EQ(value, seen[0]);
    // Eight null pointers would also be equal to each other, so equality alone does not show that
    // a value was built.
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(*seen[0], 7);
}

TEST_F(NetRuntimeTest, EveryThreadIsNamedAndTheBlockingPoolHoldsAtFive) {
    Runtime& runtime = *runtime_;

    // The coroutine reports the name of the thread that runs it, which shows that block_on runs it
    // on a worker and not on the calling thread.
    auto worker_name = runtime.block_on([]() -> asio::awaitable<std::string> { co_return threads::current_name(); }());
    EXPECT_EQ(worker_name, "vlm-net");

    // Five jobs run at once (each waits for all five); a sixth waits for a free thread.
    std::latch all_running(5);
    std::latch release(1);
    std::vector<JoinHandle<std::string>> jobs;
    for (int i = 0; i < 5; ++i) {
        jobs.push_back(runtime.spawn_blocking([&] {
            // No job gets past this until all five are running, so a pool of fewer threads would
            // hang here.
            all_running.arrive_and_wait();
            release.wait();
            return threads::current_name();
        }));
    }
    all_running.wait();
    // Taken while all five jobs are held by release, so the count covers the workers and a full
    // pool.
    const auto with_five = thread_names().count("vlm-net");
    std::atomic<bool> sixth_ran{false};
    auto sixth = runtime.spawn_blocking([&] { sixth_ran = true; });
    EXPECT_EQ(thread_names().count("vlm-net"), with_five) << "no sixth blocking thread";
    EXPECT_FALSE(sixth_ran.load());
    // Must come before the waits below: the five jobs hold their threads until then, and the sixth
    // can't start.
    release.count_down();
    for (auto& job : jobs) EXPECT_EQ(job.wait(), "vlm-net");
    EXPECT_TRUE(sixth.wait().has_value());
    EXPECT_TRUE(sixth_ran.load());
}

TEST(NetRuntime, IdleBlockingThreadsEndAndAreStartedAgain) {
    RuntimeSettings settings;
    settings.blocking_idle = 1ms;
    auto built = Runtime::build(settings);
    ASSERT_TRUE(built.has_value());
    Runtime& runtime = **built;
    // Each round after the first submits its job when the pool's thread has probably ended, so a
    // new one must be started for it.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(runtime.spawn_blocking([] { return 1; }).wait(), 1);
        std::this_thread::sleep_for(5ms);  // lets the pool's idle time pass; nothing is checked against it
    }
}

TEST_F(NetRuntimeTest, JoinHandlesTellValueExceptionAndAbortApart) {
    Runtime& runtime = *runtime_;

    auto value = runtime.spawn([]() -> asio::awaitable<int> { co_return 42; }());
    EXPECT_EQ(value.wait(), 42);

    auto panics = runtime.spawn([]() -> asio::awaitable<int> {
        throw std::runtime_error("broken");
        // Never reached, but it makes the lambda a coroutine; without it the exception would leave
        // the call itself, before spawn had a task.
        co_return 0;
    }());
    auto panicked = panics.wait();
    ASSERT_FALSE(panicked.has_value());
    EXPECT_TRUE(panicked.error().is_panic());
    EXPECT_EQ(panicked.error().text(), "broken");

    // Nothing cancels this token, so only the abort can end the task that waits on it.
    CancellationToken never;
    auto waits = runtime.spawn([](CancellationToken token) -> asio::awaitable<void> { co_await token.cancelled(); }(never));
    EXPECT_FALSE(waits.is_finished());
    waits.abort();
    auto aborted = waits.wait();
    ASSERT_FALSE(aborted.has_value());
    EXPECT_TRUE(aborted.error().is_aborted());
    EXPECT_EQ(aborted.error().text(), "aborted");

    auto blocking_panic = runtime.spawn_blocking([]() -> int { throw std::logic_error("no"); });
    auto blocking = blocking_panic.wait();
    ASSERT_FALSE(blocking.has_value());
    EXPECT_TRUE(blocking.error().is_panic());

    // A task awaits another's handle (coroutine lambdas take what they use as parameters:
    // captures die with the lambda object).
    auto outer = runtime.spawn([](Runtime& runtime) -> asio::awaitable<int> {
        auto inner = runtime.spawn([]() -> asio::awaitable<int> {
            co_await sleep_for(1ms);
            co_return 7;
        }());
        auto result = co_await inner.join();
        // The inner 7 gives 14; a failed inner task would give -2 and fail the check below.
        co_return result.value_or(-1) * 2;
    }(runtime));
    EXPECT_EQ(outer.wait(), 14);
}

TEST_F(NetRuntimeTest, AbortedTimerSleepEndsTheTaskAtOnce) {
    Runtime& runtime = *runtime_;
    // The hour is far longer than the test may take, so wait can only return soon if the abort
    // cuts the sleep short.
    auto sleeper = runtime.spawn([]() -> asio::awaitable<void> { co_await sleep_for(1h); }());
    sleeper.abort();
    auto result = sleeper.wait();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_aborted());
}

TEST(CancellationToken, ChildrenFollowTheirParentNeverTheOtherWay) {
    CancellationToken root;
    auto child = root.child();
    auto grandchild = child.child();
    auto sibling = root.child();

    // Cancelling starts at the leaf, to show that neither its parent nor the root is touched.
    grandchild.cancel();
    EXPECT_TRUE(grandchild.is_cancelled());
    EXPECT_FALSE(child.is_cancelled());
    EXPECT_FALSE(root.is_cancelled());

    int called = 0;
    auto registration = sibling.on_cancel([&] { ++called; });
    // The second cancel must do nothing: the sibling's callback is counted once.
    root.cancel();
    root.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(sibling.is_cancelled());
    EXPECT_EQ(called, 1);

    EXPECT_TRUE(root.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
    int late = 0;
    // The token is already cancelled, so the callback runs inside on_cancel, before it returns.
    auto immediate = root.on_cancel([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(CancellationToken, ADroppedRegistrationIsNotCalled) {
    CancellationToken token;
    int called = 0;
    {
        auto registration = token.on_cancel([&] { ++called; });
    }
    token.cancel();
    EXPECT_EQ(called, 0);
}

// A callback in flight on the cancelling thread holds up the drop of its registration, so that
// its owner may free what it uses once the drop returns; a callback dropping its own
// registration, and one dropped before its turn, neither wait nor run.
TEST(CancellationToken, DroppingARegistrationWaitsForItsCallbackRunningElsewhere) {
    CancellationToken token;
    std::latch running(1);
    std::atomic<bool> dropping{false};
    std::atomic<bool> finished{false};
    // Registered first and expected to run first: it holds the cancelling thread while the main
    // thread drops registrations.
    auto registration = token.on_cancel([&] {
        running.count_down();
        while (!dropping.load()) std::this_thread::yield();
        for (int i = 0; i < 10'000; ++i) std::this_thread::yield();  // the drop is under way meanwhile
        finished = true;
    });
    Registration self;
    // Runs on the cancelling thread and drops its own registration; if that drop waited for the
    // callback to end, it would wait for itself forever.
    self = token.on_cancel([&] { self.reset(); });
    int later = 0;
    Registration dropped_first = token.on_cancel([&] { ++later; });
    std::thread canceller([&] { token.cancel(); });
    // From here the first callback is in flight and can't end until dropping is set, so
    // dropped_first is surely dropped before its turn.
    running.wait();
    dropped_first.reset();
    dropping = true;
    // Must block until the callback has set finished, since the callback uses locals of this test.
    registration.reset();
    EXPECT_TRUE(finished.load()) << "the drop returned while its callback still ran";
    // Joined before later is read, because the cancelling thread may still be going through the
    // remaining callbacks.
    canceller.join();
    EXPECT_EQ(later, 0);
}

// What a callback wakes may drop the token, and with it the signal, before the next callback runs.
TEST(CancellationToken, ACallbackMayDropTheLastHoldOfItsToken) {
    auto token = std::make_unique<CancellationToken>();
    // The callback empties the unique_ptr, so cancel is called through a reference; held dangles
    // once the first callback has run and must not be used after cancel.
    const CancellationToken& held = *token;
    int later = 0;
    auto dropping = held.on_cancel([&] { token.reset(); });
    auto next = held.on_cancel([&] { ++later; });
    held.cancel();
    EXPECT_EQ(token, nullptr);
    // The next callback still runs although the token that it was registered on is gone.
    EXPECT_EQ(later, 1);
}

TEST_F(NetRuntimeTest, CoroutinesAwaitTheCancelledState) {
    using namespace asio::experimental::awaitable_operators;
    Runtime& runtime = *runtime_;
    CancellationToken parent;
    auto child = parent.child();
    auto waiter = runtime.spawn([](CancellationToken token) -> asio::awaitable<bool> {
        co_await token.cancelled();
        co_return token.is_cancelled();
    }(child));
    EXPECT_FALSE(waiter.is_finished());
    // Cancels a copy of the parent from a thread outside the run time: copies share one state, and
    // the wake must reach the child's waiter on a worker.
    std::thread([parent] { parent.cancel(); }).join();
    EXPECT_EQ(waiter.wait(), true);

    // Awaiting a cancelled token completes at once; a wait that loses a race is withdrawn.
    EXPECT_TRUE(runtime.block_on([](CancellationToken done) -> asio::awaitable<void> { co_await done.cancelled(); }(parent)));
    CancellationToken never;
    auto raced = runtime.block_on([](CancellationToken never) -> asio::awaitable<std::size_t> {
        // The operator ends only when both sides have ended, so the token's wait must give way
        // once the sleep wins. The sleep is the second operand, hence index 1.
        auto winner = co_await (never.cancelled() || sleep_for(1ms));
        co_return winner.index();
    }(never));
    EXPECT_EQ(raced, 1u);
}

TEST_F(NetRuntimeTest, CancellableSleepTellsTheTwoEndsApart) {
    Runtime& runtime = *runtime_;
    CancellationToken token;
    token.cancel();
    // False means the token ended the sleep, and true that the full time passed; a cancelled token
    // must end the hour at once.
    EXPECT_EQ(runtime.block_on(sleep_for(1h, token)), false);
    EXPECT_EQ(runtime.block_on(sleep_for(1ms, CancellationToken{})), true);
}

}  // namespace
}  // namespace vellumary::net
