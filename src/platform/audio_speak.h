// The read-aloud service: one segment read aloud on the thread "vlm-speech", which opens the
// sound output, fetches the speech into the playback queue as it arrives, lets the queue play
// out and closes the output. The caller keeps a handle to poll, stop or finish the reading.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/net/cancellation.h"
#include "core/speech/audio_host.h"
#include "core/speech/errors.h"
#include "core/speech/playback.h"
#include "core/speech/tts_request.h"
#include "src/platform/audio_transcribe.h"

namespace vellumary::audio {

inline constexpr std::chrono::milliseconds OPEN_LIMIT{10'000};
inline constexpr std::chrono::milliseconds DRAIN_LIMIT{5'000};

// Where a reading plays and how it measures time; tests hand in a fake host and clock.
struct ReadingEnvironment {
    std::shared_ptr<AudioHost> host;  // kept alive by a reading that was given up on
    AudioClock* clock = &AudioClock::system();
    NetworkSource network;
};

// What the reading thread leaves behind when it ends.
struct ReadingOutcome;

class ReadingHandle {
public:
    ReadingHandle(std::shared_ptr<PlaybackQueue> queue, net::CancellationToken token, std::string_view label,
                  std::thread thread, std::shared_ptr<ReadingOutcome> outcome);
    ReadingHandle(const ReadingHandle&) = delete;
    ReadingHandle& operator=(const ReadingHandle&) = delete;
    ~ReadingHandle();

    // Never blocks.
    [[nodiscard]] bool is_finished() const;
    // Closes the queue, cancels the fetch and waits for the thread; its result is dropped.
    void stop();
    // Waits for the thread; nothing when the reading completed, else an interface text.
    [[nodiscard]] std::expected<void, std::string> finish() &&;

private:
    std::shared_ptr<PlaybackQueue> queue_;
    net::CancellationToken token_;
    std::string_view label_;
    std::thread thread_;
    std::shared_ptr<ReadingOutcome> outcome_;
};

// Blocks until the reading plays (at most 10 s for the sound output to open); an interface
// text when it cannot start. Never call it on the UI thread.
[[nodiscard]] std::expected<std::unique_ptr<ReadingHandle>, std::string> speak(ReadAloudRequest request,
                                                                               SpeechTarget target,
                                                                               const ReadingEnvironment& environment);

}  // namespace vellumary::audio
