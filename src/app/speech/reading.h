// Read-aloud on the thread "vlm-reading": the segments spoken one after the other through the
// speak service, under the App's speech lock, with a state that the frame reads and a stop flag
// that the UI thread sets.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/threads.h"
#include "core/speech/errors.h"
#include "src/app/speech/speech_services.h"
#include "src/platform/sleeper.h"

namespace vellumary::app {

inline constexpr std::string_view reading_thread_name = "vlm-reading";
// How often a playing segment is looked at for its end and for a stop.
inline constexpr std::chrono::milliseconds reading_poll{100};

enum class ReadingPhase : uint8_t { Preparing, Playing, Done, Failed };

struct ReadingState {
    ReadingPhase phase = ReadingPhase::Preparing;
    std::string error;  // the interface text of a Failed reading

    friend bool operator==(const ReadingState&, const ReadingState&) = default;
};

// The state shared by the worker, which writes it, and the App, which reads it each frame.
class ReadingCell {
public:
    void set(ReadingState state);
    [[nodiscard]] ReadingState get() const;

private:
    mutable std::mutex mutex_;
    ReadingState state_;
};

// What the App holds of a running reading.
struct ReadingHandle {
    std::shared_ptr<ReadingCell> state;
    std::shared_ptr<std::atomic<bool>> stop;
};

struct ReadingJob {
    std::vector<std::string> segments;
    std::string language;
    SpeechTarget route;
    std::shared_ptr<std::mutex> speech_lock;  // held for the whole run: one reading plays at a time
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<const SpeechServices::Speak> speak;
    std::shared_ptr<ReadingCell> state;
    std::function<void()> repaint;
    Sleeper* sleeper = &thread_sleeper();  // the pauses between looks at a playing segment
};

// The body of "vlm-reading". A stopped reading ends Done and asks for no repaint.
void reading_worker(ReadingJob job);

// Starts the worker on its thread; the system's reason when it refuses one.
[[nodiscard]] std::expected<void, std::string> start_reading_worker(const threads::Spawner& spawn, ReadingJob job);

}  // namespace vellumary::app
