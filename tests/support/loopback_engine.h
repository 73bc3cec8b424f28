// A real engine for tests, on a network of the test's own. The engine tests, the side jobs'
// fixture and the replacement's tests all start theirs from these seams.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/engine/engine.h"
#include "support/own_network.h"

namespace vellumary::test {

// Short deadlines, so that a failure path of a test never waits for long.
[[nodiscard]] client::ClientSettings quick_client_settings();

// Seams that run the engine task (`task`, or the real one when empty) on `network`'s run time and
// send through its client. `network` must outlive the engine and the jobs it started.
[[nodiscard]] EngineSeams network_seams(OwnNetwork& network, EngineTaskBody task = {});

// The real engine task, noting when it has ended: a test's tear-down waits for it, so nothing of
// the engine outlives the test.
class EngineTaskEnd {
public:
    // The task body for `network_seams`.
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

// An engine whose events go to a queue that nothing else reads, as the in-place replacement's
// engine does.
[[nodiscard]] std::unique_ptr<Engine> loopback_engine(OwnNetwork& network);

}  // namespace vellumary::test
