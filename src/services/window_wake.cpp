/*
 * Wakes the event loop through two stores of a waker, a WakeCell and one process-wide slot. Each
 * takes its waker once and refuses later ones; STOPPING silences the slot but not the cell.
 */
#include "src/services/window_wake.h"

namespace vellumary::window {

std::atomic<bool> STOPPING{false};

bool WakeCell::set(toolkit::Waker waker) {
    std::lock_guard lock(mutex_);
    if (waker_) return false;
    waker_ = std::move(waker);
    return true;
}

bool WakeCell::is_set() const {
    std::lock_guard lock(mutex_);
    return waker_.has_value();
}

void WakeCell::wake() const {
    std::optional<toolkit::Waker> waker;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called after it is released, so a waker that comes back to
        // this cell cannot deadlock on the mutex.
        waker = waker_;
    }
    if (waker) waker->wake();
}

void wake(const WakeCell& cell) {
    cell.wake();
    if (!STOPPING.load()) app::redraw_window();
}

}  // namespace vellumary::window

namespace vellumary::app {

namespace {

struct RedrawSlot {
    std::mutex mutex;
    std::optional<toolkit::Waker> waker;
};

// Built on first use, so install_wake and redraw_window work whatever the order of static
// initialization.
RedrawSlot& redraw_slot() {
    static RedrawSlot slot;
    return slot;
}

}  // namespace

bool install_wake(toolkit::Waker waker) {
    auto& slot = redraw_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.waker) return false;
    slot.waker = std::move(waker);
    return true;
}

void redraw_window() {
    if (window::STOPPING.load()) return;
    std::optional<toolkit::Waker> waker;
    {
        auto& slot = redraw_slot();
        std::lock_guard lock(slot.mutex);
        waker = slot.waker;
    }
    // A waker outlives its window harmlessly: after the window is gone it does nothing.
    if (waker) waker->wake();
}

}  // namespace vellumary::app
