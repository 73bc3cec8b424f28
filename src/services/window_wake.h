// How background work wakes the idle window: the event queue's wake callback repaints through the
// start-up record's wake cell, then through the redraw hook the application installs once per
// process. Once the program is stopping, the hook is no longer called.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "src/display/toolkit/window.h"

namespace vellumary::window {

// Raised when the program begins to stop; read by every wake.
extern std::atomic<bool> STOPPING;

// A once-settable cell for the window's waker, shared by the start-up record and the queue's
// wake callback; safe from any thread.
class WakeCell {
public:
    // False, keeping the first waker, when the cell already holds one.
    bool set(toolkit::Waker waker);
    [[nodiscard]] bool is_set() const;
    void wake() const;

private:
    mutable std::mutex mutex_;
    std::optional<toolkit::Waker> waker_;
};

// The event queue's wake callback.
void wake(const WakeCell& cell);

}  // namespace vellumary::window

namespace vellumary::app {

// Puts the window's waker into the process-wide redraw slot; a later call leaves the first one.
// False when the slot was already filled.
bool install_wake(toolkit::Waker waker);

// Wakes the window through the redraw slot, unless the program is stopping or no window exists.
void redraw_window();

}  // namespace vellumary::app
