// A stand-in for a running copy in the two-process tests: holds the single-instance lock, runs
// the real listener and appends every event it receives as one line to a file.
//
//   vellumary_instance_holder DATA_FOLDER EVENTS_FILE [--ignore-quit] [--no-lock]
//
// "--no-lock" only waits (another process of the same program file); "--ignore-quit" keeps
// running after a quit request. A file "EVENTS_FILE.ready" appears once it listens.
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/event_queue.h"
#include "src/services/instance/instance.h"

namespace {

using namespace vellumary;

std::string describe(const AppEvent& event) {
    if (event.get_if<AppEvent::ShowWindow>() != nullptr) return "ShowWindow";
    if (event.get_if<AppEvent::Quit>() != nullptr) return "Quit";
    if (const auto* run = event.get_if<AppEvent::RunAction>()) {
        return "RunAction " + std::string(hotkeys::action_word(run->action));
    }
    return "other";
}

void append_line(const std::string& file, const std::string& line) {
    std::ofstream out(file, std::ios::app);
    out << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::filesystem::path folder = argv[1];
    const std::string events_file = argv[2];
    const std::vector<std::string_view> flags(argv + 3, argv + argc);
    const auto has = [&](std::string_view flag) { return std::ranges::find(flags, flag) != flags.end(); };

    if (has("--no-lock")) {
        append_line(events_file + ".ready", "waiting");
        for (;;) ::pause();
    }
    auto claimed = instance::take_lock(folder);
    if (!claimed.lock) return 3;

    std::mutex mutex;
    std::condition_variable arrived;
    auto events = std::make_shared<EventQueue>([&](const AppEvent&) { arrived.notify_all(); });
    auto listener = instance::start_listener(folder, events);
    if (!listener) return 4;
    append_line(events_file + ".ready", "listening");

    for (;;) {
        {
            std::unique_lock guard(mutex);
            arrived.wait_for(guard, std::chrono::milliseconds(20));
        }
        for (const AppEvent& event : events->drain()) {
            append_line(events_file, describe(event));
            if (event.get_if<AppEvent::Quit>() != nullptr && !has("--ignore-quit")) {
                listener->stop();
                return 0;
            }
        }
    }
}
