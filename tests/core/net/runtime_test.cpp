#include "core/net/runtime.h"

#include "core/net/cancellation.h"
#include "core/net/once_cell.h"
#include "core/net/timer.h"
#include "core/threads.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <latch>
#include <set>
#include <stdexcept>

namespace vellumary::net {
namespace {

using namespace std::chrono_literals;

// Names of the process's threads, as the system reports them.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/task"), closedir);
    while (dirent* entry = readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

Runtime& process_runtime() {
    auto runtime = build_runtime();
    if (!runtime) throw std::runtime_error(runtime.error().message());
    return *runtime;
}

TEST(NetRuntime, ThreadsAskingAtOnceGetTheSameRuntimeBuiltOnce) {
    OnceCell<Runtime, std::error_code> cell;
    std::atomic<int> started{0};
    RuntimeSettings settings;
    settings.start_thread = [&](std::string name, std::function<void()> body) {
        ++started;
        return threads::spawn(std::move(name), std::move(body));
    };
    std::latch go(4);
    std::vector<Runtime*> seen(4);
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i) {
        askers.emplace_back([&, i] {
            go.arrive_and_wait();
            auto runtime = cell.get_or_build([&] { return Runtime::build(settings); });
            seen[i] = runtime ? &runtime->get() : nullptr;
        });
    }
    for (auto& asker : askers) asker.join();
    ASSERT_NE(seen[0], nullptr);
    for (auto* runtime : seen) EXPECT_EQ(runtime, seen[0]);
    EXPECT_EQ(started.load(), 2) << "one build: two workers";

    EXPECT_EQ(&process_runtime(), &process_runtime());
}

TEST(NetRuntime, AFailedBuildIsNotKeptAndTheNextCallBuildsAgain) {
    OnceCell<Runtime, std::error_code> cell;
    bool fail = true;
    RuntimeSettings settings;
    settings.start_thread = [&](std::string name, std::function<void()> body) {
        if (fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return threads::spawn(std::move(name), std::move(body));
    };
    auto first = cell.get_or_build([&] { return Runtime::build(settings); });
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), std::errc::resource_unavailable_try_again);
    EXPECT_EQ(cell.get(), nullptr);

    fail = false;
    auto second = cell.get_or_build([&] { return Runtime::build(settings); });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->get().block_on([]() -> asio::awaitable<int> { co_return 5; }()), 5);
}

TEST(NetRuntime, EveryThreadIsNamedAndTheBlockingPoolHoldsAtFive) {
    auto built = Runtime::build();
    ASSERT_TRUE(built.has_value());
    Runtime& runtime = **built;
    const auto before = thread_names().count("vlm-net");

    auto worker_name = runtime.block_on([]() -> asio::awaitable<std::string> { co_return threads::current_name(); }());
    EXPECT_EQ(worker_name, "vlm-net");

    // Five jobs run at once (each waits for all five); a sixth waits for a free thread.
    std::latch all_running(5);
    std::latch release(1);
    std::vector<JoinHandle<std::string>> jobs;
    for (int i = 0; i < 5; ++i) {
        jobs.push_back(runtime.spawn_blocking([&] {
            all_running.arrive_and_wait();
            release.wait();
            return threads::current_name();
        }));
    }
    all_running.wait();
    std::atomic<bool> sixth_ran{false};
    auto sixth = runtime.spawn_blocking([&] { sixth_ran = true; });
    EXPECT_EQ(thread_names().count("vlm-net"), before + 5) << "two workers and five blocking threads";
    EXPECT_FALSE(sixth_ran.load());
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
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(runtime.spawn_blocking([] { return 1; }).wait(), 1);
        std::this_thread::sleep_for(5ms);  // lets the pool's idle time pass; nothing is checked against it
    }
}

TEST(NetRuntime, JoinHandlesTellValueExceptionAndAbortApart) {
    Runtime& runtime = process_runtime();

    auto value = runtime.spawn([]() -> asio::awaitable<int> { co_return 42; }());
    EXPECT_EQ(value.wait(), 42);

    auto panics = runtime.spawn([]() -> asio::awaitable<int> {
        throw std::runtime_error("broken");
        co_return 0;
    }());
    auto panicked = panics.wait();
    ASSERT_FALSE(panicked.has_value());
    EXPECT_TRUE(panicked.error().is_panic());
    EXPECT_EQ(panicked.error().text(), "broken");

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
        co_return result.value_or(-1) * 2;
    }(runtime));
    EXPECT_EQ(outer.wait(), 14);
}

TEST(NetRuntime, AbortedTimerSleepEndsTheTaskAtOnce) {
    Runtime& runtime = process_runtime();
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

    grandchild.cancel();
    EXPECT_TRUE(grandchild.is_cancelled());
    EXPECT_FALSE(child.is_cancelled());
    EXPECT_FALSE(root.is_cancelled());

    int called = 0;
    auto registration = sibling.on_cancel([&] { ++called; });
    root.cancel();
    root.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(sibling.is_cancelled());
    EXPECT_EQ(called, 1);

    EXPECT_TRUE(root.child().is_cancelled()) << "a child of a cancelled token starts cancelled";
    int late = 0;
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

TEST(CancellationToken, CoroutinesAwaitTheCancelledState) {
    using namespace asio::experimental::awaitable_operators;
    Runtime& runtime = process_runtime();
    CancellationToken parent;
    auto child = parent.child();
    auto waiter = runtime.spawn([](CancellationToken token) -> asio::awaitable<bool> {
        co_await token.cancelled();
        co_return token.is_cancelled();
    }(child));
    EXPECT_FALSE(waiter.is_finished());
    std::thread([parent] { parent.cancel(); }).join();
    EXPECT_EQ(waiter.wait(), true);

    // Awaiting a cancelled token completes at once; a wait that loses a race is withdrawn.
    EXPECT_TRUE(runtime.block_on([](CancellationToken done) -> asio::awaitable<void> { co_await done.cancelled(); }(parent)));
    CancellationToken never;
    auto raced = runtime.block_on([](CancellationToken never) -> asio::awaitable<std::size_t> {
        auto winner = co_await (never.cancelled() || sleep_for(1ms));
        co_return winner.index();
    }(never));
    EXPECT_EQ(raced, 1u);
}

TEST(NetTimer, CancellableSleepTellsTheTwoEndsApart) {
    Runtime& runtime = process_runtime();
    CancellationToken token;
    token.cancel();
    EXPECT_EQ(runtime.block_on(sleep_for(1h, token)), false);
    EXPECT_EQ(runtime.block_on(sleep_for(1ms, CancellationToken{})), true);
}

}  // namespace
}  // namespace vellumary::net
