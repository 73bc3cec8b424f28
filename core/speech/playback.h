// The meeting point of a reading and the sound card: a bounded queue of interleaved float
// samples, the sink that resamples and feeds it, and the output callbacks that empty it. The
// callbacks only ever try the queue's lock once: a busy lock costs one buffer of silence.
#pragma once

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/speech/audio_host.h"
#include "core/speech/resample.h"
#include "core/speech/tts_stream.h"

namespace vellumary::audio {

inline constexpr uint64_t QUEUE_FRAMES = 48'000;
inline constexpr std::size_t FEED_CHUNK_FRAMES = 1'024;
inline constexpr std::chrono::milliseconds FEED_WATCHDOG{2'000};
inline constexpr uint32_t READ_ALOUD_RATE = 24'000;
inline constexpr std::string_view SOUND_CARD_SILENT = "the sound card stopped calling back";

// A fixed ring of floats: storage reserved once, never grows.
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity) : data_(capacity) {}
    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    // The caller checks the room first.
    void push_back(std::span<const float> samples);
    [[nodiscard]] float pop_front();
    void clear() { head_ = size_ = 0; }

private:
    std::vector<float> data_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

struct PlaybackQueue {
    PlaybackQueue(uint16_t channels, uint32_t rate, AudioClock& clock = AudioClock::system());

    // Guarded by `mutex`.
    SampleRing samples;
    std::optional<std::string> status;
    uint32_t drained_callbacks = 0;
    bool closed = false;
    bool ended = false;
    bool feeder_waiting = false;
    bool drain_waiting = false;

    const uint64_t capacity;  // channels x 48,000 samples, whatever the rate
    const uint32_t rate;
    std::mutex mutex;
    std::condition_variable room;
    std::condition_variable drained;
    AudioClock& clock;

    // Sets `status`, closes and ends the queue, empties it and wakes everyone.
    void fail(std::string text);
    // The same without a status: the reading was stopped.
    void stop();
    // `ended` and an empty queue, then wakes everyone: the input failed.
    void abandon();
    // Marks the end of a completed input, then waits until two callbacks have found the queue
    // empty, the queue is closed, or `limit` has passed.
    void end_and_drain(std::chrono::milliseconds limit);
    [[nodiscard]] std::optional<std::string> status_text();
};

// The `SampleSink` of one reading: 24,000 Hz mono to the device's rate and channels.
class PlaybackSink final : public tts::SampleSink {
public:
    PlaybackSink(std::shared_ptr<PlaybackQueue> queue, std::size_t channels);

    [[nodiscard]] bool push(std::span<const float> samples) override;
    // The resampler's last samples into the queue (at the end of every reading).
    void flush();

    Resampler resampler;
    std::vector<float> resampled;
    std::vector<float> interleaved;
    std::shared_ptr<PlaybackQueue> queue;
    std::size_t channels;
};

// A reading resampler: from 24,000 Hz to `rate`, its low-pass designed for the playback.
[[nodiscard]] Resampler playback_resampler(uint32_t rate);

[[nodiscard]] bool resample_into_playback(PlaybackSink& sink, std::span<const float> block);
// Appends `resampled` to the queue; false when the queue was or became closed.
[[nodiscard]] bool feed_playback(PlaybackSink& sink);

namespace detail {

// The product in single precision, truncated toward zero and clamped; NaN gives 0.
template <typename S>
[[nodiscard]] S saturate(float x, float scale) {
    const float product = x * scale;
    if (std::isnan(product)) return 0;
    constexpr auto low = static_cast<float>(std::numeric_limits<S>::min());
    constexpr auto high = static_cast<float>(std::numeric_limits<S>::max());
    if (product <= low) return std::numeric_limits<S>::min();
    if (product >= high) return std::numeric_limits<S>::max();
    return static_cast<S>(product);
}

}  // namespace detail

// One device sample type: the conversion of a float and its silence. The unsigned types are
// the signed values with their top bit inverted.
template <typename T>
[[nodiscard]] T to_device(float x) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(x);
    } else if constexpr (std::is_signed_v<T>) {
        return detail::saturate<T>(x, std::ldexp(1.0f, static_cast<int>(sizeof(T) * 8 - 1)));
    } else {
        using Signed = std::make_signed_t<T>;
        return static_cast<T>(static_cast<T>(to_device<Signed>(x)) ^ (T{1} << (sizeof(T) * 8 - 1)));
    }
}

template <typename T>
[[nodiscard]] constexpr T silence() {
    if constexpr (std::is_unsigned_v<T>) return static_cast<T>(T{1} << (sizeof(T) * 8 - 1));
    return T{0};
}

// Fills `buffer` from the queue; never waits.
template <typename T>
void on_output(PlaybackQueue& queue, std::span<T> buffer);

// The data callback for a device format, or none for the formats that cannot be played.
[[nodiscard]] std::optional<OutputCallback> output_callback(SampleFormat format, std::shared_ptr<PlaybackQueue> queue);
// The output instance of the error callback: logs and fails the queue.
void on_output_error(PlaybackQueue& queue, const StreamError& error);

}  // namespace vellumary::audio
