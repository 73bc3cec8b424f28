#include "core/engine/event_queue.h"

#include <algorithm>

namespace vellumary {

EventQueue::EventQueue(Wake wake) : wake_(std::move(wake)) {}

void EventQueue::post(AppEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (std::find(pending_.begin(), pending_.end(), event) == pending_.end()) pending_.push_back(event);
    }
    // The callback runs outside the lock: it may ask the window for a frame, which takes locks.
    if (wake_) wake_(event);
}

std::vector<AppEvent> EventQueue::drain() {
    std::lock_guard lock(mutex_);
    std::vector<AppEvent> events(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.clear();
    return events;
}

}  // namespace vellumary
