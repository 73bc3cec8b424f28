// Timers of the network run time, on the monotonic clock.
#pragma once

#include "core/net/cancellation.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace vellumary::net {

using Clock = std::chrono::steady_clock;

[[nodiscard]] asio::awaitable<void> sleep_until(Clock::time_point deadline);
[[nodiscard]] asio::awaitable<void> sleep_for(Clock::duration duration);

// True when the time passed, false when the token was cancelled first.
[[nodiscard]] asio::awaitable<bool> sleep_until(Clock::time_point deadline, CancellationToken token);
[[nodiscard]] asio::awaitable<bool> sleep_for(Clock::duration duration, CancellationToken token);

// Cancels `exchange` when `deadline` passes while the watch lives; the watch ends with its scope.
class DeadlineWatch {
public:
    DeadlineWatch(const asio::any_io_executor& executor, Clock::time_point deadline, CancellationToken exchange);
    ~DeadlineWatch();
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;

    // True once the deadline cancelled the exchange.
    [[nodiscard]] bool passed() const noexcept;

private:
    CancellationToken finished_;
    std::shared_ptr<std::atomic<bool>> passed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vellumary::net
