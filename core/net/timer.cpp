/*
 * Each wait is a coroutine around one steady_timer. The overloads that take a token race the timer
 * against it and report which came first. DeadlineWatch runs such a race in a detached coroutine,
 * which its destructor ends through finished_.
 */
#include "core/net/timer.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vellumary::net {

asio::awaitable<void> sleep_until(Clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_for(Clock::duration duration) { return sleep_until(Clock::now() + duration); }

asio::awaitable<bool> sleep_until(Clock::time_point deadline, CancellationToken token) {
    using namespace asio::experimental::awaitable_operators;
    // A token that is already cancelled gives false even when the deadline has passed too.
    if (token.is_cancelled()) co_return false;
    // The operator cancels the side that loses; index 0 is the timer.
    auto first = co_await (sleep_until(deadline) || token.cancelled());
    co_return first.index() == 0;
}

asio::awaitable<bool> sleep_for(Clock::duration duration, CancellationToken token) {
    return sleep_until(Clock::now() + duration, std::move(token));
}

namespace {

asio::awaitable<void> watch_deadline(Clock::time_point deadline, CancellationToken exchange,
                                     CancellationToken finished, std::shared_ptr<std::atomic<bool>> passed) {
    // g++ 12 miscompiles a co_await inside a condition.
    const bool deadline_first = co_await sleep_until(deadline, finished);
    if (deadline_first) {
        // Stored before the cancel, so that whoever the cancel wakes already reads passed() as
        // true.
        passed->store(true);
        exchange.cancel();
    }
}

}  // namespace

DeadlineWatch::DeadlineWatch(const asio::any_io_executor& executor, Clock::time_point deadline,
                             CancellationToken exchange) {
    // The detached coroutine gets its own copy of passed_, as it may finish after the watch is
    // gone.
    asio::co_spawn(executor, watch_deadline(deadline, std::move(exchange), finished_, passed_), asio::detached);
}

DeadlineWatch::~DeadlineWatch() { finished_.cancel(); }

bool DeadlineWatch::passed() const noexcept { return passed_->load(); }

}  // namespace vellumary::net
