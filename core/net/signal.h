// A flag that is set once, with callbacks and asynchronous waits for the moment it is set.
// The building block of cancellation tokens and join handles.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vellumary::net {

class Signal;

// Keeps a callback registered with a Signal; dropping it removes the callback, and waits for it
// when another thread is running it, so that what the callback uses may go right after.
class Registration {
public:
    Registration() = default;
    Registration(std::weak_ptr<Signal> signal, std::uint64_t id) : signal_(std::move(signal)), id_(id) {}
    Registration(Registration&& other) noexcept
        : signal_(std::move(other.signal_)), id_(std::exchange(other.id_, 0)) {}
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }

    void reset();

private:
    std::weak_ptr<Signal> signal_;
    std::uint64_t id_ = 0;
};

class Signal : public std::enable_shared_from_this<Signal> {
public:
    using Callback = std::move_only_function<void()>;

    // Sets the flag and runs every registered callback on this thread; false when it was set already.
    bool set();
    [[nodiscard]] bool is_set() const noexcept { return set_.load(std::memory_order_acquire); }

    // Runs `callback` once the flag is set: at once, on this thread, when it already is.
    // Callbacks run outside the signal's lock and must not block.
    [[nodiscard]] Registration on_set(Callback callback);

private:
    friend class Registration;
    void remove(std::uint64_t id);
    // Runs the first callback left; false when none was.
    bool run_next();

    mutable std::mutex mutex_;
    std::condition_variable callback_done_;
    std::atomic<bool> set_{false};
    std::uint64_t next_id_ = 1;
    std::vector<std::pair<std::uint64_t, Callback>> callbacks_;
    std::uint64_t running_ = 0;  // the callback that set() runs now, 0 when none
    std::thread::id running_on_;
};

namespace detail {

// One pending wait: completed once, by the signal or by the waiter's own cancellation slot.
template <typename Handler>
class SignalWait {
public:
    explicit SignalWait(Handler handler)
        : handler_(std::move(handler)), work_(asio::get_associated_executor(*handler_)) {}

    void attach(Registration registration) {
        std::lock_guard lock(mutex_);
        if (handler_) registration_ = std::move(registration);
    }

    void complete(std::error_code error) {
        std::optional<Handler> handler;
        Registration registration;
        {
            std::lock_guard lock(mutex_);
            if (!handler_) return;
            handler.emplace(std::move(*handler_));
            handler_.reset();
            registration = std::move(registration_);
        }
        auto executor = work_.get_executor();
        asio::post(executor, [handler = std::move(*handler), error]() mutable { std::move(handler)(error); });
        work_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<Handler> handler_;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
    Registration registration_;
};

}  // namespace detail

// Completes with no error once `signal` is set, or with operation_aborted when the waiter's
// cancellation slot fires first. The handler runs on its own executor.
template <typename CompletionToken>
auto async_wait(std::shared_ptr<Signal> signal, CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(std::error_code)>(
        [](auto handler, std::shared_ptr<Signal> signal) {
            using Wait = detail::SignalWait<std::decay_t<decltype(handler)>>;
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto wait = std::make_shared<Wait>(std::move(handler));
            if (slot.is_connected()) {
                slot.assign([wait](asio::cancellation_type) { wait->complete(asio::error::operation_aborted); });
            }
            wait->attach(signal->on_set([wait] { wait->complete({}); }));
        },
        token, std::move(signal));
}

}  // namespace vellumary::net
