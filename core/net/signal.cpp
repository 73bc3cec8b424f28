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
    std::vector<std::pair<std::uint64_t, Callback>> ready;
    {
        std::lock_guard lock(mutex_);
        if (set_.load(std::memory_order_relaxed)) return false;
        set_.store(true, std::memory_order_release);
        ready.swap(callbacks_);
    }
    for (auto& [id, callback] : ready) callback();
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
    std::lock_guard lock(mutex_);
    auto found = std::find_if(callbacks_.begin(), callbacks_.end(), [id](const auto& entry) { return entry.first == id; });
    if (found == callbacks_.end()) return;
    dropped = std::move(found->second);
    callbacks_.erase(found);
}

}  // namespace vellumary::net
