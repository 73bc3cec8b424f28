// The termination watch: a terminating signal becomes the App's quit, and a quit that a hung
// window never takes ends the process at the deadline.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <future>

#include "src/platform/termination.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using platform::QuitDeadline;

TEST(QuitDeadline, TheFirstRequestSetsTheDeadlineAndTheAppTakingTheQuitClearsIt) {
    QuitDeadline deadline(5500ms);
    const QuitDeadline::Clock::time_point asked{100s};
    EXPECT_EQ(deadline.due(), std::nullopt);
    deadline.asked(asked);
    EXPECT_EQ(deadline.due(), asked + 5500ms);
    deadline.asked(asked + 3s);  // a second "--quit" does not put the end off
    EXPECT_EQ(deadline.due(), asked + 5500ms);
    deadline.taken();
    EXPECT_EQ(deadline.due(), std::nullopt);
    deadline.asked(asked + 4s);  // the exit has begun and keeps its own limits
    EXPECT_EQ(deadline.due(), std::nullopt);
}

struct Ending {
    std::promise<void> ended;
    std::future<void> future = ended.get_future();
    platform::TerminationWatch::EndProcess end() {
        return [this](const QuitDeadline&) { ended.set_value(); };
    }
    [[nodiscard]] bool came() { return future.wait_for(10s) == std::future_status::ready; }
};

// A window that never drains its events: only the watch can end the program.
TEST(TerminationWatch, ASignalTheWindowNeverTakesEndsTheProcessAtTheDeadline) {
    auto deadline = std::make_shared<QuitDeadline>(20ms);
    std::atomic<int> quits{0};
    auto queue = std::make_shared<EventQueue>([&](const AppEvent& event) {
        if (event.get_if<AppEvent::Quit>() != nullptr) ++quits;
    });
    Ending ending;
    auto watch = platform::TerminationWatch::start(queue, deadline, ending.end());
    ASSERT_TRUE(watch);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(ending.came());
    EXPECT_EQ(quits.load(), 1);
}

// "--quit" reaches the App through the instance listener, not a signal.
TEST(TerminationWatch, AQuitAskedThroughTheQueueEndsTheProcessAtTheDeadlineToo) {
    auto deadline = std::make_shared<QuitDeadline>(20ms);
    auto queue = std::make_shared<EventQueue>([](const AppEvent&) {});
    Ending ending;
    auto watch = platform::TerminationWatch::start(queue, deadline, ending.end());
    ASSERT_TRUE(watch);
    deadline->asked();
    EXPECT_TRUE(ending.came());
}

TEST(TerminationWatch, AQuitTheAppTookLeavesTheExitToItsOwnLimits) {
    auto deadline = std::make_shared<QuitDeadline>(20ms);
    std::atomic<int> quits{0};
    // The App takes the quit as it arrives.
    auto queue = std::make_shared<EventQueue>([&](const AppEvent& event) {
        if (event.get_if<AppEvent::Quit>() == nullptr) return;
        deadline->taken();
        ++quits;
    });
    Ending ending;
    {
        auto watch = platform::TerminationWatch::start(queue, deadline, ending.end());
        ASSERT_TRUE(watch);
        ASSERT_EQ(::raise(SIGTERM), 0);
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (quits.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        ASSERT_EQ(quits.load(), 1);
    }
    EXPECT_EQ(ending.future.wait_for(0s), std::future_status::timeout);
}

}  // namespace
}  // namespace vellumary
