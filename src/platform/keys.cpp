/*
 * Sends Ctrl+C or Ctrl+V through a KeyBackend as separate press and release events. Copy and paste
 * share one chord routine and hold one process-wide lock around it; copy also waits for held
 * modifiers under that lock, so a paste asked for meanwhile has to wait too.
 */
#include "src/platform/keys.h"

#include <mutex>

#include "core/base/log.h"

namespace vellumary::keys {

namespace {

constexpr std::string_view target = "Vellumary::platform::keys";

std::mutex& chord_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

KeysResult send_ctrl_chord(KeyBackend& backend, uint32_t key, Sleeper& sleeper) {
    if (auto pressed = backend.send(control_key, true); !pressed) return pressed;
    KeysResult result;
    // Keeps the earliest failure: if both the key press and the Ctrl release are refused, the
    // caller gets the key press's error.
    const auto keep_first_failure = [&](KeysResult step) {
        if (result && !step) result = std::move(step);
    };
    sleeper.sleep(chord_step);
    keep_first_failure(backend.send(key, true));
    sleeper.sleep(chord_step);
    keep_first_failure(backend.send(key, false));
    sleeper.sleep(chord_step);
    keep_first_failure(backend.send(control_key, false));
    return result;
}

bool wait_modifiers_released(KeyBackend& backend, Sleeper& sleeper) {
    // Adds up the sleeps asked for, not clock time: 67 sleeps of 15 ms bring it to 1005, the first
    // value past the limit, and the keys are tested once more before giving up.
    std::chrono::milliseconds waited{0};
    for (;;) {
        if (!backend.any_held(watched_modifiers)) return true;
        if (waited >= modifier_limit) {
            log::warn(target, "the chord modifiers are still held after {} ms; going on", modifier_limit.count());
            return false;
        }
        sleeper.sleep(modifier_poll);
        waited += modifier_poll;
    }
}

KeysResult send_copy(KeyBackend& backend, Sleeper& sleeper) {
    std::lock_guard lock(chord_lock());
    (void)wait_modifiers_released(backend, sleeper);
    return send_ctrl_chord(backend, copy_key, sleeper);
}

KeysResult send_paste(KeyBackend& backend, Sleeper& sleeper) {
    std::lock_guard lock(chord_lock());
    return send_ctrl_chord(backend, paste_key, sleeper);
}

}  // namespace vellumary::keys
