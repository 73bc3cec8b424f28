/*
 * Races a timer against the end of the covered work: the constructor starts a detached watch that
 * sleeps until the deadline, and the destructor ends it early through finished_. The watch holds
 * its own tokens and a share of the flag, so it may outlive the object.
 */
#include "core/engine/time_limit.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace vellumary::engine {

namespace {

asio::awaitable<void> watch(net::Clock::time_point deadline, net::CancellationToken exchange,
                            net::CancellationToken finished, std::shared_ptr<std::atomic<bool>> passed) {
    // Awaited outside the condition: g++ 12 miscompiles a co_await inside an if under the sanitizer.
    const bool deadline_first = co_await net::sleep_until(deadline, finished);
    if (deadline_first) {
        // Set before the cancel, so a job woken by the cancelled token already finds passed()
        // true.
        passed->store(true);
        exchange.cancel();
    }
    co_return;
}

}  // namespace

TimeLimit::TimeLimit(const asio::any_io_executor& executor, std::chrono::nanoseconds limit,
                     net::CancellationToken exchange) {
    const auto deadline = net::Clock::now() + std::chrono::duration_cast<net::Clock::duration>(limit);
    asio::co_spawn(executor, watch(deadline, std::move(exchange), finished_, passed_), asio::detached);
}

TimeLimit::~TimeLimit() { finished_.cancel(); }

}  // namespace vellumary::engine
