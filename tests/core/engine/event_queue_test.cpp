/*
 * Checks how the queue merges, wakes and hands over events. Posting an event equal to one still
 * pending adds nothing to the list, yet the wake callback runs all the same. Draining returns the
 * pending events in the order of posting and empties the queue, so an event already taken no
 * longer absorbs a new one. The callback runs inside post but outside the queue's lock, which lets
 * it, or a thread it waits for, use the queue.
 */
#include "core/engine/event_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vellumary {
namespace {

struct Recorder {
    std::atomic<int> wakes = 0;
    // The callback points at this recorder, which must therefore stay where it was built. The
    // atomic member already rules out copies and moves.
    EventQueue queue{[this](const AppEvent&) { ++wakes; }};
};

TEST(EventQueue, AnEqualPendingEventIsMergedButStillWakes) {
    Recorder r;
    r.queue.post(AppEvent::JobProgress{7});
    r.queue.post(AppEvent::JobProgress{8});
    // Merges with the first event although 8 was posted in between, so the comparison covers the
    // whole pending list and not just its end. Five posts give five wakes but three events.
    r.queue.post(AppEvent::JobProgress{7});
    r.queue.post(AppEvent::ShowWindow{});
    r.queue.post(AppEvent::ShowWindow{});
    EXPECT_EQ(r.wakes, 5);
    const auto events = r.queue.drain();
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
    r.queue.post(AppEvent::CacheStats{1, 2, 3});
    r.queue.post(AppEvent::CacheStats{1, 2, 3});
    // Seven posts leave six events, because only the second CacheStats equals an earlier one in
    // all its fields.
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

TEST(EventQueue, SharedPayloadsCompareByIdentity) {
    Recorder r;
    auto error = std::make_shared<const JobError>(JobError::AnswerEmpty{});
    // Same content as error but another object. The event compares the pointers, so both stay, and
    // only the third post, which reuses error, is merged.
    auto alike = std::make_shared<const JobError>(JobError::AnswerEmpty{});
    r.queue.post(AppEvent::JobFailed{error, 3});
    r.queue.post(AppEvent::JobFailed{alike, 3});
    r.queue.post(AppEvent::JobFailed{error, 3});
    r.queue.post(AppEvent::DocumentEnded{3, nullptr});
    r.queue.post(AppEvent::DocumentEnded{3, nullptr});
    // Two failures with different pointers and one DocumentEnded remain, since two null pointers
    // do count as equal.
    EXPECT_EQ(r.queue.drain().size(), 3U);
}

// Inserting or moving an alternative shifts the index of those behind it, and these checks then
// fail. With 20 alternatives the highest index is 19.
TEST(EventQueue, EveryVariantKeepsItsFixedNumber) {
    EXPECT_EQ(AppEvent(AppEvent::JobProgress{}).value.index(), 3U);
    EXPECT_EQ(AppEvent(AppEvent::ModelsListed{}).value.index(), 8U);
    EXPECT_EQ(AppEvent(AppEvent::OllamaPullEnded{}).value.index(), 12U);
    EXPECT_EQ(AppEvent(AppEvent::UsageChanged{}).value.index(), 16U);
    EXPECT_EQ(AppEvent(AppEvent::ReplaceEnded{}).value.index(), 19U);
    EXPECT_EQ(std::variant_size_v<AppEvent::Value>, 20U);
}

// The callback drains the queue from another thread: it would hang if the queue's lock were held.
TEST(EventQueue, TheWakeCallbackRunsAfterTheLockIsReleased) {
    std::vector<std::size_t> seen;
    std::shared_ptr<EventQueue> queue;
    queue = std::make_shared<EventQueue>([&](const AppEvent&) {
        auto drained = std::async(std::launch::async, [&] { return queue->drain().size(); });
        // The limit turns a held lock into a reported failure at this line.
        ASSERT_EQ(drained.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        seen.push_back(drained.get());
    });
    queue->post(AppEvent::Quit{});
    queue->post(AppEvent::Quit{});
    // The second Quit is not merged, because the first callback had already drained the queue.
    // Each callback therefore finds exactly one event.
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 1})) << "each post was pending when its wake ran";
}

TEST(EventQueue, AWakeCallbackThatThrowsLeavesTheQueueUsable) {
    int calls = 0;
    EventQueue queue([&](const AppEvent&) {
        if (++calls == 1) throw std::runtime_error("poster failed");
    });
    EXPECT_THROW(queue.post(AppEvent::JobProgress{1}), std::runtime_error);
    queue.post(AppEvent::JobProgress{2});
    // Event 1 is still there although its post threw: an event is stored before the callback runs.
    EXPECT_EQ(queue.drain().size(), 2U);
}

TEST(EventQueue, PostsFromManyThreadsAllArrive) {
    Recorder r;
    std::vector<std::thread> posters;
    for (uint64_t t = 0; t < 4; ++t) {
        posters.emplace_back([&r, t] {
            // With i below 100 and steps of 1000 between threads, no two numbers are equal.
            // Nothing can be merged, and 4 * 100 events must remain.
            for (uint64_t i = 0; i < 100; ++i) r.queue.post(AppEvent::JobProgress{t * 1000 + i});
        });
    }
    for (auto& poster : posters) poster.join();
    EXPECT_EQ(r.queue.drain().size(), 400U);
}

}  // namespace
}  // namespace vellumary
