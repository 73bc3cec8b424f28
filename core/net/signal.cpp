#include "core/net/signal.h"

namespace vellumary::net {

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        signal_ = std::move(other.signal_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Registration::reset() {
    if (id_ == 0) return;
    if (auto signal = signal_.lock()) signal->remove(id_);
    signal_.reset();
    id_ = 0;
}

bool Signal::set() {
    // A callback may wake the signal's owner, which may drop it before the next one is taken.
    const auto keep_alive = weak_from_this().lock();
    {
        std::lock_guard lock(mutex_);
        if (set_.load(std::memory_order_relaxed)) return false;
        set_.store(true, std::memory_order_release);
        running_on_ = std::this_thread::get_id();
    }
    while (run_next()) {
    }
    return true;
}

bool Signal::run_next() {
    Callback callback;
    {
        std::lock_guard lock(mutex_);
        if (callbacks_.empty()) return false;
        running_ = callbacks_.front().first;
        callback = std::move(callbacks_.front().second);
        callbacks_.erase(callbacks_.begin());
    }
    callback();
    // Dropped before the removers are told: it may own what they are about to free.
    callback = nullptr;
    {
        std::lock_guard lock(mutex_);
        running_ = 0;
    }
    callback_done_.notify_all();
    return true;
}

Registration Signal::on_set(Callback callback) {
    {
        std::lock_guard lock(mutex_);
        if (!set_.load(std::memory_order_relaxed)) {
            const auto id = next_id_++;
            callbacks_.emplace_back(id, std::move(callback));
            return Registration(weak_from_this(), id);
        }
    }
    callback();
    return {};
}

void Signal::remove(std::uint64_t id) {
    Callback dropped;  // destroyed outside the lock: it may own the last reference to a wait
    std::unique_lock lock(mutex_);
    auto found = std::find_if(callbacks_.begin(), callbacks_.end(), [id](const auto& entry) { return entry.first == id; });
    if (found != callbacks_.end()) {
        dropped = std::move(found->second);
        callbacks_.erase(found);
        return;
    }
    // Running on another thread: its owner may free what it uses as soon as this returns. On the
    // running thread itself (a callback dropping its own registration) there is nothing to wait for.
    if (running_ == id && running_on_ != std::this_thread::get_id()) {
        callback_done_.wait(lock, [&] { return running_ != id; });
    }
}

}  // namespace vellumary::net
