// A real engine for tests, on a network of the test's own: the fixture that the engine tests and
// the side jobs' fixture derive from, and a bare engine for code that takes one over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/usage/ledger.h"
#include "support/own_network.h"

namespace vellumary::test {

// A client that gives up waiting for an answer after `answer` and on a stalled stream after `stall`.
[[nodiscard]] client::ClientSettings client_deadlines(std::chrono::milliseconds answer,
                                                      std::chrono::milliseconds stall);

// Short deadlines, so that a failure path of a test never waits for long.
[[nodiscard]] client::ClientSettings quick_client_settings();

// An engine whose events go to a queue that nothing else reads, as the in-place replacement's
// engine does. `network` must outlive it and the jobs it started.
[[nodiscard]] std::unique_ptr<Engine> loopback_engine(OwnNetwork& network);

// The seams of such an engine, for code that makes its engines itself (the App).
[[nodiscard]] EngineSeams loopback_seams(OwnNetwork& network);

// The real engine task, noting when it has ended: a test's tear-down waits for it, so nothing of
// the engine outlives the test.
class EngineTaskEnd {
public:
    // The task body for the engine's seams.
    [[nodiscard]] EngineTaskBody task() const;

    [[nodiscard]] bool wait_for(std::chrono::nanoseconds limit) const;

    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool ended = false;
    };

private:
    // Shared with the task, which may outlive this object when a test fails.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The clocks of an engine fixture's engine: the system's, or a UTC clock that reads
// `EngineFixture::today` and waits between attempts that end at once.
enum class EngineClocks : uint8_t { System, Fixed };

// A real engine over a real event queue, on a network of the test's own, with a usage ledger
// whose day is fixed. A fixture starts the engine in its SetUp once its server runs, and stops it
// first in its TearDown, before anything that its wake callback reads goes away.
class EngineFixture : public testing::Test {
protected:
    // The day of the ledger and of the fixed clocks.
    static constexpr CalendarDay today = std::chrono::year(2026) / 12 / 15;

    // Builds the network with `client`'s deadlines, the ledger, the queue that hands every event
    // to `wake` (on the engine's threads) and the engine, whose jobs get their HTTP client from
    // `client_source` when it is set; a failure fails the test.
    void start_engine(client::ClientSettings client, EventQueue::Wake wake, EngineClocks clocks = EngineClocks::System,
                      ClientSource client_source = {});
    // Destroys the engine and waits for its task to end.
    void stop_engine();
    void TearDown() override { stop_engine(); }

    // Waits (at most 10 s of real time, which only a hung job reaches) until `shared` is held
    // here alone: every job has let go of it.
    template <typename T>
    [[nodiscard]] static bool held_alone(const std::shared_ptr<T>& shared) {
        using namespace std::chrono_literals;
        for (int i = 0; i < 10'000 && shared.use_count() > 1; ++i) std::this_thread::sleep_for(1ms);
        return shared.use_count() == 1;
    }

    [[nodiscard]] std::string live_text() const;
    [[nodiscard]] LiveJobState live_state() const;
    // Returns once the engine has done every command sent before.
    void flush();

    OwnNetwork network_;  // outlives the engine
    std::shared_ptr<UsageLedger> ledger_;
    std::shared_ptr<EventQueue> events_;
    std::optional<Engine> engine_;
    std::shared_ptr<LiveJob> live_;

private:
    EngineTaskEnd task_end_;
};

}  // namespace vellumary::test
