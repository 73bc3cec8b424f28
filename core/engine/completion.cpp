/*
 * Sending and destroying the sender both settle the shared state under its mutex and then notify;
 * wait_until sleeps on the same condition variable until the state leaves Pending or the deadline
 * passes.
 */
#include "core/engine/completion.h"

namespace vellumary::engine {

namespace {

class SystemWaitClock final : public WaitClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void wait_until(std::condition_variable& ready, std::unique_lock<std::mutex>& lock, time_point deadline) override {
        ready.wait_until(lock, deadline);
    }
};

}  // namespace

WaitClock& system_wait_clock() {
    static SystemWaitClock clock;  // stateless
    return clock;
}

bool CompletionSender::settle(CompletionState state) {
    if (!shared_) return false;
    // Taking the pointer out makes a second settle return false, so the destructor cannot turn
    // Done into Closed. The local copy also keeps the condition variable alive for the notify
    // below.
    auto shared = std::move(shared_);
    {
        std::lock_guard lock(shared->mutex);
        if (!shared->receiver_alive) return false;
        shared->state = state;
    }
    shared->ready.notify_all();
    return true;
}

CompletionReceiver::~CompletionReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
}

CompletionState CompletionReceiver::wait_until(WaitClock::time_point deadline, WaitClock& clock) {
    std::unique_lock lock(shared_->mutex);
    // The state is tested before the clock, so a settled completion is returned even past the
    // deadline.
    while (shared_->state == CompletionState::Pending) {
        if (clock.now() >= deadline) return CompletionState::Pending;
        clock.wait_until(shared_->ready, lock, deadline);
    }
    return shared_->state;
}

}  // namespace vellumary::engine

namespace vellumary::engine {

std::pair<CompletionSender, CompletionReceiver> make_completion() {
    auto shared = std::make_shared<detail::CompletionShared>();
    return {CompletionSender(shared), CompletionReceiver(shared)};
}

}  // namespace vellumary::engine
