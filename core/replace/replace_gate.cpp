/*
 * An atomic swap picks the one caller that holds the gate; each entry installs a new cancel flag,
 * so a flag already cancelled does not stop the next replacement.
 */
#include "core/replace/replace_gate.h"

namespace vellumary {

bool ReplaceGate::try_enter() {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) return false;
    auto fresh = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    cancel_ = std::move(fresh);
    return true;
}

void ReplaceGate::cancel() {
    std::lock_guard lock(mutex_);
    cancel_->store(true);
}

ReplaceGate::CancelFlag ReplaceGate::cancel_flag() {
    std::lock_guard lock(mutex_);
    return cancel_;
}

}  // namespace vellumary
