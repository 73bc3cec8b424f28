// The slot that lets one in-place replacement run at a time, with its cancel flag.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace vellumary {

class ReplaceGate {
public:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    // Claims the gate and installs a fresh cancel flag; false when a replacement holds it.
    [[nodiscard]] bool try_enter();
    // The replacement ends: the gate is free again.
    void leave() { busy_.store(false); }
    // Cancels the current (or last) replacement.
    void cancel();
    // The current cancel flag, which the replacement reads without the gate's mutex.
    [[nodiscard]] CancelFlag cancel_flag();

    [[nodiscard]] bool busy() const { return busy_.load(); }
    // The application claimed the gate for the replacement it starts; the thread swaps it back.
    std::atomic<bool> pre_entered{false};

private:
    std::mutex mutex_;
    CancelFlag cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> busy_{false};
};

}  // namespace vellumary
