// The sound output of one reading: the default device in its own format, a fresh playback
// queue sized for it, and the running stream that empties the queue.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>

#include "core/speech/audio_host.h"
#include "core/speech/errors.h"
#include "core/speech/playback.h"

namespace vellumary::audio {

struct OutputStream {
    std::unique_ptr<AudioStream> stream;  // reset first: that stops the callbacks
    std::shared_ptr<PlaybackQueue> queue;
    std::size_t channels = 1;
};

[[nodiscard]] std::expected<OutputStream, ReadAloudError> build_output_stream(AudioHost& host,
                                                                              AudioClock& clock = AudioClock::system());

}  // namespace vellumary::audio
