// A one-shot completion channel: the sender says "done" once, or closes the channel by going
// away unsent; the receiver waits for either until a deadline on a clock it is given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace vellumary::engine {

// The clock a waiter reads and waits on; tests give one on which waiting passes no real time.
class WaitClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~WaitClock() = default;
    [[nodiscard]] virtual time_point now() = 0;
    // Waits on `ready` until notified or until `deadline` (spurious returns are allowed).
    virtual void wait_until(std::condition_variable& ready, std::unique_lock<std::mutex>& lock,
                            time_point deadline) = 0;
};

// The system's monotonic clock.
[[nodiscard]] WaitClock& system_wait_clock();

enum class CompletionState : uint8_t { Pending, Done, Closed };

namespace detail {
struct CompletionShared {
    std::mutex mutex;
    std::condition_variable ready;
    CompletionState state = CompletionState::Pending;
    bool receiver_alive = true;
};
}  // namespace detail

class CompletionSender {
public:
    explicit CompletionSender(std::shared_ptr<detail::CompletionShared> shared) : shared_(std::move(shared)) {}
    CompletionSender(CompletionSender&&) noexcept = default;
    CompletionSender& operator=(CompletionSender&&) = delete;
    CompletionSender(const CompletionSender&) = delete;
    CompletionSender& operator=(const CompletionSender&) = delete;
    ~CompletionSender() { settle(CompletionState::Closed); }

    // Sends the completion; false when the receiver has already given up.
    bool send() { return settle(CompletionState::Done); }

private:
    bool settle(CompletionState state);
    std::shared_ptr<detail::CompletionShared> shared_;
};

class CompletionReceiver {
public:
    explicit CompletionReceiver(std::shared_ptr<detail::CompletionShared> shared) : shared_(std::move(shared)) {}
    CompletionReceiver(CompletionReceiver&&) noexcept = default;
    CompletionReceiver& operator=(CompletionReceiver&&) noexcept = default;
    CompletionReceiver(const CompletionReceiver&) = delete;
    CompletionReceiver& operator=(const CompletionReceiver&) = delete;
    ~CompletionReceiver();

    // Done or Closed as soon as the sender settles; Pending when the deadline came first.
    [[nodiscard]] CompletionState wait_until(WaitClock::time_point deadline, WaitClock& clock);

private:
    std::shared_ptr<detail::CompletionShared> shared_;
};

[[nodiscard]] std::pair<CompletionSender, CompletionReceiver> make_completion();

}  // namespace vellumary::engine
