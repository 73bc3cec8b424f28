// An unbounded first-in, first-out channel between one sending and one receiving thread, for
// long-lived workers that serve requests in order. Each end closes when it is dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vellumary::channel {

namespace detail {

template <typename T>
struct Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> queue;
    bool sender_gone = false;
    bool receiver_gone = false;
};

}  // namespace detail

// The sending end. Sending never blocks; dropping the end lets the receiver take what is queued
// and then see the close.
template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { close(); }

    // False, with `value` dropped, once the receiving end is gone.
    [[nodiscard]] bool send(T value) {
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->receiver_gone) return false;
            shared_->queue.push_back(std::move(value));
        }
        shared_->arrived.notify_one();
        return true;
    }

    // Whether the receiving end still exists.
    [[nodiscard]] bool connected() const {
        std::lock_guard lock(shared_->mutex);
        return !shared_->receiver_gone;
    }

private:
    void close() {
        if (!shared_) return;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->sender_gone = true;
        }
        shared_->arrived.notify_one();
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

// The receiving end. Dropping it makes later sends fail; what was still queued is dropped.
template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits for the next value; none once the sender is gone and nothing is left queued.
    [[nodiscard]] std::optional<T> receive() {
        std::unique_lock lock(shared_->mutex);
        shared_->arrived.wait(lock, [this] { return !shared_->queue.empty() || shared_->sender_gone; });
        if (shared_->queue.empty()) return std::nullopt;
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }

private:
    void close() {
        if (!shared_) return;
        std::deque<T> unread;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_gone = true;
            unread.swap(shared_->queue);
        }
        // Destroyed outside the lock: a value's destructor may take locks of its own.
        shared_.reset();
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <typename T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> make() {
    auto shared = std::make_shared<detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace vellumary::channel
