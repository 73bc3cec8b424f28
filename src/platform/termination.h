// The system's requests to end the program (SIGTERM at logout or from kill, SIGINT, SIGHUP): each
// ends it the way the tray's Quit does, so the exit's flushes run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/files.h"
#include "core/engine/event_queue.h"

namespace vellumary::platform {

// A quit asked of the App from outside the window (a terminating signal, a second start's
// "--quit") and whether the App took it. Only the main thread reads the window's events, so a hung
// main thread never takes it; the termination watch then ends the process at the deadline.
class QuitDeadline {
public:
    using Clock = std::chrono::steady_clock;

    // `grace`: how long the App may take before the exit begins, beyond which it counts as hung.
    explicit QuitDeadline(Clock::duration grace);

    // Any thread: the first request sets the deadline; later ones keep it.
    void asked(Clock::time_point now = Clock::now());
    // The UI thread: the App began its exit, which keeps deadlines of its own.
    void taken();
    // When the process is to end; none while no quit waits or once the App took it.
    [[nodiscard]] std::optional<Clock::time_point> due() const;
    [[nodiscard]] Clock::duration grace() const { return grace_; }
    // Readable after every request, so that a watch that polls it looks at the deadline again.
    [[nodiscard]] int doorbell() const { return doorbell_.fd(); }

private:
    const Clock::duration grace_;
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> due_;
    bool taken_ = false;
    FileHandle doorbell_;
};

class TerminationWatch {
public:
    // Ends the process without its exit, whose thread is hung.
    using EndProcess = std::function<void(const QuitDeadline&)>;
    static void end_without_exit(const QuitDeadline& deadline);

    // Catches the three signals and starts `vlm-signals`, which posts AppEvent::Quit for them and
    // counts them as asked of `deadline`; none when it cannot, and the signals then end the
    // program at once as before. A quit the App has not taken by the deadline ends the process
    // through `end`. A second signal of the same kind ends the program at once, should the exit
    // hang.
    [[nodiscard]] static std::optional<TerminationWatch> start(std::shared_ptr<EventQueue> queue,
                                                               std::shared_ptr<QuitDeadline> deadline,
                                                               EndProcess end = end_without_exit);

    TerminationWatch(TerminationWatch&&) noexcept;
    TerminationWatch& operator=(TerminationWatch&&) = delete;
    TerminationWatch(const TerminationWatch&) = delete;
    // Gives the signals back their default action and ends the thread.
    ~TerminationWatch();

private:
    TerminationWatch(FileHandle doorbell, FileHandle stop, std::thread thread);

    FileHandle doorbell_;  // rung by the handler; closed only after the handlers are gone
    FileHandle stop_;
    std::thread thread_;
};

}  // namespace vellumary::platform
