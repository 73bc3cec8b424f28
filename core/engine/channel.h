// An unbounded channel with any number of senders and one receiver, received in the order sent,
// either from a coroutine of the run time or from a thread that may block. It closes when the
// last sender is gone; items sent after the receiver is gone are released at once.
#pragma once

#include "core/net/signal.h"

#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vellumary::engine {

namespace detail {

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::shared_ptr<net::Signal> waiter;  // set while a coroutine waits for an item

    // Wakes a waiting coroutine; called with the lock released.
    static void wake(std::shared_ptr<net::Signal> waiter) {
        if (waiter) waiter->set();
    }
};

}  // namespace detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() { release(); }

    // False (and the item released) when the receiver is gone.
    bool send(T item) {
        std::shared_ptr<net::Signal> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(item));
            waiter = std::move(state_->waiter);
        }
        state_->ready.notify_one();
        detail::ChannelState<T>::wake(std::move(waiter));
        return true;
    }

private:
    void release() {
        if (!state_) return;
        std::shared_ptr<net::Signal> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders > 0) return;
            waiter = std::move(state_->waiter);
        }
        state_->ready.notify_all();
        detail::ChannelState<T>::wake(std::move(waiter));
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!state_) return;
        std::deque<T> dropped;
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->items);  // released after the lock, at the end of this scope
    }

    // The next item; none once the channel is closed and empty. Blocks the calling thread.
    [[nodiscard]] std::optional<T> receive_blocking() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [this] { return !state_->items.empty() || state_->senders == 0; });
        return take_front();
    }

    // The same from a coroutine; no lock is held while it waits.
    [[nodiscard]] asio::awaitable<std::optional<T>> receive() {
        for (;;) {
            auto waiter = std::make_shared<net::Signal>();
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->items.empty() || state_->senders == 0) co_return take_front();
                state_->waiter = waiter;
            }
            co_await net::async_wait(waiter, asio::use_awaitable);
        }
    }

private:
    std::optional<T> take_front() {
        if (state_->items.empty()) return std::nullopt;
        std::optional<T> item(std::move(state_->items.front()));
        state_->items.pop_front();
        return item;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vellumary::engine
