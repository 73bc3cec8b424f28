/*
 * Checks the order, timing and failure handling of the key events that make up a copy or paste
 * chord. The backend records events and the sleeper records pauses, so a wait of a second takes no
 * real time. A copy first polls until the modifiers are released, up to a limit, and then sends
 * its four events; a paste skips the poll. Chords sent from two threads at once must come out one
 * after the other.
 */
#include "src/platform/keys.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/log.h"
#include "support/captured_log.h"
#include "fake_platform.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

struct Event {
    uint32_t key;
    bool press;
    friend bool operator==(const Event&, const Event&) = default;
};

class FakeBackend final : public keys::KeyBackend {
public:
    keys::KeysResult send(uint32_t key, bool press) override {
        // Two threads share one backend in the last test, so the list needs its own lock.
        std::lock_guard lock(mutex);
        events.push_back({key, press});
        // The refused event is already in the list, and only that one event is refused; those
        // after it succeed.
        if (refuse_at && events.size() == *refuse_at) return std::unexpected(keys::KeysError{});
        return {};
    }
    bool any_held(std::span<const uint32_t>) override {
        ++held_checks;
        // With 7, the first seven checks report a held key and the eighth reports none.
        return held_checks <= held_for_checks;
    }
    std::mutex mutex;
    std::vector<Event> events;
    std::optional<std::size_t> refuse_at;  // 1-based event that the server refuses
    int held_checks = 0;
    int held_for_checks = 0;
};

TEST(Keys, ACopyChordIsFourEventsFifteenMillisecondsApart) {
    FakeBackend backend;
    test::FakeSleeper sleeper;
    ASSERT_TRUE(keys::send_copy(backend, sleeper).has_value());
    const std::vector<Event> expected{{keys::control_key, true}, {keys::copy_key, true}, {keys::copy_key, false},
                                      {keys::control_key, false}};
    EXPECT_EQ(backend.events, expected);
    // Three pauses for four events: they lie between events, with none after the last.
    EXPECT_EQ(sleeper.naps, (std::vector<std::chrono::milliseconds>{15ms, 15ms, 15ms}));
}

TEST(Keys, RefusedEvents) {
    struct Case {
        std::size_t refused;
        std::size_t events_sent;
    };
    // A refused Ctrl press stops the chord; a later refusal still releases every key.
    for (const auto& c : {Case{1, 1}, Case{2, 4}, Case{3, 4}, Case{4, 4}}) {
        FakeBackend backend;
        backend.refuse_at = c.refused;
        test::FakeSleeper sleeper;
        const auto result = keys::send_paste(backend, sleeper);
        EXPECT_FALSE(result.has_value()) << c.refused;
        EXPECT_EQ(backend.events.size(), c.events_sent) << c.refused;
        if (c.events_sent == 4) {
            // Ctrl must be let go even after a failure, or it would stay pressed for whatever the
            // user types next.
            EXPECT_EQ(backend.events.back(), (Event{keys::control_key, false}));
        }
    }
}

TEST(Keys, ModifierWait) {
    const test::CapturedLog log;
    {
        // Nothing held: the chord starts at once.
        FakeBackend backend;
        test::FakeSleeper sleeper;
        ASSERT_TRUE(keys::send_copy(backend, sleeper).has_value());
        // These are the chord's own three pauses; the poll added none.
        EXPECT_EQ(sleeper.naps.size(), 3U);
    }
    {
        // Shift held for 100 ms: seven polls, then the chord.
        FakeBackend backend;
        backend.held_for_checks = 7;
        test::FakeSleeper sleeper;
        EXPECT_TRUE(keys::wait_modifiers_released(backend, sleeper));
        // Seven polls find the key held and each is followed by 15 ms: 7 * 15 = 105.
        EXPECT_EQ(sleeper.total(), 105ms);
    }
    {
        // Held for 2 s: 67 sleeps, one warning, and Ctrl+C is sent all the same.
        FakeBackend backend;
        backend.held_for_checks = 1000;
        test::FakeSleeper sleeper;
        ASSERT_TRUE(keys::send_copy(backend, sleeper).has_value());
        // 67 * 15 = 1005 ms is the first multiple of 15 to reach the 1000 ms limit; the other
        // three pauses belong to the chord.
        EXPECT_EQ(sleeper.naps.size(), 67U + 3U);
        EXPECT_EQ(backend.events.size(), 4U);
        // The log is shared by all the blocks, so this also shows that the two before it logged
        // nothing.
        EXPECT_EQ(log.messages(), std::vector<std::string>{"the chord modifiers are still held after 1000 ms; going on"});
    }
    {
        // The paste never waits.
        FakeBackend backend;
        backend.held_for_checks = 1000;
        test::FakeSleeper sleeper;
        ASSERT_TRUE(keys::send_paste(backend, sleeper).has_value());
        EXPECT_EQ(backend.held_checks, 0);
    }
}

TEST(Keys, ChordsFromTwoThreadsNeverInterleave) {
    FakeBackend backend;
    // One sleeper per thread, because FakeSleeper appends to its list without a lock.
    test::FakeSleeper first_sleeper;
    test::FakeSleeper second_sleeper;
    // Yielding in each pause gives the other thread a chance to push an event into the middle of a
    // chord.
    first_sleeper.on_sleep = [] { std::this_thread::yield(); };
    second_sleeper.on_sleep = [] { std::this_thread::yield(); };
    std::thread first([&] { (void)keys::send_copy(backend, first_sleeper); });
    std::thread second([&] { (void)keys::send_paste(backend, second_sleeper); });
    first.join();
    second.join();
    ASSERT_EQ(backend.events.size(), 8U);
    for (std::size_t chord = 0; chord < 2; ++chord) {
        // Either thread may go first, so the letter key is taken from the chord's second event,
        // index 1 or 5, and the rest is checked against it.
        const uint32_t key = backend.events[chord * 4 + 1].key;
        EXPECT_EQ(backend.events[chord * 4 + 2], (Event{key, false}));
        EXPECT_EQ(backend.events[chord * 4 + 3], (Event{keys::control_key, false}));
    }
}

}  // namespace
}  // namespace vellumary
