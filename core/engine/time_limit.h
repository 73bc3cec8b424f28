// A limit on one stretch of a job, independent of the client's own deadlines: when it passes
// first it cancels the exchange's token, and the job can tell that apart from its own cancel.
#pragma once

#include "core/net/cancellation.h"
#include "core/net/timer.h"

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <memory>

namespace vellumary::engine {

class TimeLimit {
public:
    // Counts from now. `exchange` is the token handed to the exchanges the limit covers.
    TimeLimit(const asio::any_io_executor& executor, std::chrono::nanoseconds limit, net::CancellationToken exchange);
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;
    // Stops the watch; the exchange's token is left as it is.
    ~TimeLimit();

    [[nodiscard]] bool passed() const { return passed_->load(); }

private:
    net::CancellationToken finished_;
    std::shared_ptr<std::atomic<bool>> passed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vellumary::engine
