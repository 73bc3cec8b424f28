// The application's handle of the `hotkeys` thread, which owns the global hotkey grabs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/engine/event_queue.h"
#include "src/platform/hotkey_registrar.h"

namespace vellumary {

namespace hotkey_thread_detail {
struct Shared;
}

class HotkeyThread {
public:
    // How long start waits for the thread to report that it runs.
    static constexpr std::chrono::seconds ready_timeout{2};
    // How long a request waits for its reply.
    static constexpr std::chrono::seconds reply_timeout{2};
    // How long the release waits for the thread to end before leaving it behind.
    static constexpr std::chrono::seconds stop_timeout{1};

    // Starts the thread with the handler's shares; nullopt when it could not start (no display,
    // no thread) or did not report in time: the program then runs without global hotkeys.
    [[nodiscard]] static std::optional<HotkeyThread> start(std::shared_ptr<HotkeyActions> actions,
                                                           std::shared_ptr<EventQueue> queue);

    // Sends the complete set of chords wanted and waits for one reply byte per chord; nullopt
    // (every chord failed) when the request could not be delivered or no reply came in time.
    [[nodiscard]] std::optional<std::vector<uint8_t>> request(std::vector<HotkeyChord> chords) const;

    HotkeyThread(HotkeyThread&&) noexcept;
    HotkeyThread& operator=(HotkeyThread&&) = delete;
    HotkeyThread(const HotkeyThread&) = delete;
    ~HotkeyThread();

    // The monotonic millisecond time of the last hotkey press, 0 before the first one.
    [[nodiscard]] static uint64_t last_tick();

private:
    HotkeyThread(std::shared_ptr<hotkey_thread_detail::Shared> shared, std::thread thread);

    std::shared_ptr<hotkey_thread_detail::Shared> shared_;
    std::thread thread_;
};

}  // namespace vellumary
