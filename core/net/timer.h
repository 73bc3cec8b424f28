// Timers of the network run time, on the monotonic clock.
#pragma once

#include "core/net/cancellation.h"

#include <asio/awaitable.hpp>

#include <chrono>

namespace vellumary::net {

using Clock = std::chrono::steady_clock;

[[nodiscard]] asio::awaitable<void> sleep_until(Clock::time_point deadline);
[[nodiscard]] asio::awaitable<void> sleep_for(Clock::duration duration);

// True when the time passed, false when the token was cancelled first.
[[nodiscard]] asio::awaitable<bool> sleep_until(Clock::time_point deadline, CancellationToken token);
[[nodiscard]] asio::awaitable<bool> sleep_for(Clock::duration duration, CancellationToken token);

}  // namespace vellumary::net
