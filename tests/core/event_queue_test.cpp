/*
 * Checks what a post to the event queue does to the list of waiting events and to the callback
 * given at construction. The callback runs inside post, on the posting thread, even when an equal
 * event is already waiting and nothing is added. Draining hands over the waiting events in posting
 * order and leaves the queue empty.
 */
#include "core/event_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace vellumary {
namespace {

struct Recorder {
    // Atomic because the thread test below posts to one Recorder from four threads at once.
    std::atomic<int> wakes = 0;
    EventQueue queue{[this](const AppEvent&) { ++wakes; }};
};

TEST(EventQueue, AnEqualPendingEventIsMergedButStillWakes) {
    Recorder r;
    r.queue.post(AppEvent::JobProgress{7});
    r.queue.post(AppEvent::JobProgress{8});
    r.queue.post(AppEvent::JobProgress{7});
    r.queue.post(AppEvent::ShowWindow{});
    r.queue.post(AppEvent::ShowWindow{});
    EXPECT_EQ(r.wakes, 5);
    const auto events = r.queue.drain();
    // The second JobProgress{7} folds into the first, which keeps its place ahead of 8.
    const std::vector<AppEvent> expected{AppEvent::JobProgress{7}, AppEvent::JobProgress{8}, AppEvent::ShowWindow{}};
    EXPECT_EQ(events, expected);
}

TEST(EventQueue, EventsThatDifferInOnePayloadFieldBothStay) {
    Recorder r;
    r.queue.post(AppEvent::OllamaPullProgress{"pulling", 10, 1});
    r.queue.post(AppEvent::OllamaPullProgress{"pulling", std::nullopt, 1});
    r.queue.post(AppEvent::OllamaPullProgress{"pulling", 10, 2});
    r.queue.post(AppEvent::RunAction{HotkeyAction::Translate});
    r.queue.post(AppEvent::RunAction{HotkeyAction::Improve});
    // Equal counts merge, so seven posts leave 3 + 2 + 1 = 6 events.
    r.queue.post(AppEvent::CacheStats{1, 2, 3});
    r.queue.post(AppEvent::CacheStats{1, 2, 3});
    EXPECT_EQ(r.queue.drain().size(), 6U);
}

TEST(EventQueue, MergingLooksOnlyAtPendingEvents) {
    Recorder r;
    EXPECT_TRUE(r.queue.drain().empty());
    r.queue.post(AppEvent::Quit{});
    EXPECT_EQ(r.queue.drain().size(), 1U);
    EXPECT_TRUE(r.queue.drain().empty());
    r.queue.post(AppEvent::Quit{});
    EXPECT_EQ(r.queue.drain().size(), 1U);
}

TEST(EventQueue, AWakeCallbackThatThrowsLeavesTheQueueUsable) {
    int calls = 0;
    EventQueue queue([&](const AppEvent&) {
        if (++calls == 1) throw std::runtime_error("poster failed");
    });
    // The event is stored before the callback runs, so the throw does not lose it.
    EXPECT_THROW(queue.post(AppEvent::JobProgress{1}), std::runtime_error);
    queue.post(AppEvent::JobProgress{2});
    EXPECT_EQ(queue.drain().size(), 2U);
}

TEST(EventQueue, PostsFromManyThreadsAllArrive) {
    Recorder r;
    std::vector<std::thread> posters;
    for (uint64_t t = 0; t < 4; ++t) {
        posters.emplace_back([&r, t] {
            // t * 1000 + i is unique per post, so merging cannot hide a lost event.
            for (uint64_t i = 0; i < 100; ++i) r.queue.post(AppEvent::JobProgress{t * 1000 + i});
        });
    }
    for (auto& poster : posters) poster.join();
    EXPECT_EQ(r.queue.drain().size(), 400U);
}

}  // namespace
}  // namespace vellumary
