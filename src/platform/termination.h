// The system's requests to end the program (SIGTERM at logout or from kill, SIGINT, SIGHUP): each
// ends it the way the tray's Quit does, so the exit's flushes run.
#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "core/base/files.h"
#include "core/engine/event_queue.h"

namespace vellumary::platform {

class TerminationWatch {
public:
    // Catches the three signals and starts `vlm-signals`, which posts AppEvent::Quit for them;
    // none when it cannot, and the signals then end the program at once as before. A second
    // signal of the same kind ends the program at once, should the exit hang.
    [[nodiscard]] static std::optional<TerminationWatch> start(std::shared_ptr<EventQueue> queue);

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
