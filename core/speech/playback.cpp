/*
 * Carries a reading's samples to the sound card. The sink resamples each block, repeats it for
 * every channel and appends it to the queue piece by piece, waiting for room; the device's
 * callback empties the queue and wakes the waiters. The queue's mutex guards all that both sides
 * share. A reading pushes its blocks, flushes the sink and then calls end_and_drain, while fail,
 * stop and abandon cut it short.
 */
#include "core/speech/playback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/base/log.h"

namespace vellumary::audio {

namespace {

constexpr std::string_view LOG_TARGET = "Vellumary::platform::audio";

// Whole frames that still fit; the caller holds the queue's mutex. With a capacity of 96,000,
// 95,000 samples held and 2 channels it gives 500.
uint64_t room_frames(const PlaybackQueue& queue, std::size_t channels) {
    const uint64_t length = queue.samples.size();
    return (length < queue.capacity ? queue.capacity - length : 0) / channels;
}

template <typename T>
OutputCallback typed_callback(std::shared_ptr<PlaybackQueue> queue) {
    return [queue = std::move(queue)](std::span<std::byte> bytes) {
        static_assert(std::is_trivially_copyable_v<T>);
        // Library buffers are aligned for their sample type.
        on_output(*queue, std::span<T>(reinterpret_cast<T*>(bytes.data()), bytes.size() / sizeof(T)));
    };
}

}  // namespace

void SampleRing::push_back(std::span<const float> samples) {
    for (float x : samples) {
        // Wraps around the end: with 4 slots, head 3 and size 2, the sample goes to slot 1.
        data_[(head_ + size_) % data_.size()] = x;
        ++size_;
    }
}

float SampleRing::pop_front() {
    const float x = data_[head_];
    head_ = (head_ + 1) % data_.size();
    --size_;
    return x;
}

// The room is counted in frames, not time: 48,000 frames last one second at 48,000 Hz and half a
// second at 96,000 Hz.
PlaybackQueue::PlaybackQueue(uint16_t channels, uint32_t rate_, AudioClock& clock_)
    : samples(std::size_t{channels} * QUEUE_FRAMES),
      capacity(uint64_t{channels} * QUEUE_FRAMES),
      rate(rate_),
      clock(clock_) {}

void PlaybackQueue::fail(std::string text) {
    {
        std::lock_guard lock(mutex);
        status = std::move(text);
        closed = ended = true;
        samples.clear();
    }
    room.notify_all();
    drained.notify_all();
}

// Leaves `status` alone, so the text of an earlier failure survives.
void PlaybackQueue::stop() {
    {
        std::lock_guard lock(mutex);
        closed = ended = true;
        samples.clear();
    }
    room.notify_all();
    drained.notify_all();
}

// `closed` stays as it was, so a following end_and_drain still waits for the device's callbacks.
void PlaybackQueue::abandon() {
    {
        std::lock_guard lock(mutex);
        ended = true;
        samples.clear();
    }
    room.notify_all();
    drained.notify_all();
}

void PlaybackQueue::end_and_drain(std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    room.notify_all();
    const auto deadline = clock.now() + limit;
    std::unique_lock lock(mutex);
    drain_waiting = true;
    // The callback that takes the last samples already counts as one. Only the second shows that
    // the device has come back for more after receiving them.
    while (drained_callbacks <= 1 && !closed) {
        if (clock.now() >= deadline) break;
        (void)clock.wait_until(drained, lock, deadline);
    }
    drain_waiting = false;
}

std::optional<std::string> PlaybackQueue::status_text() {
    std::lock_guard lock(mutex);
    return status;
}

Resampler playback_resampler(uint32_t rate) { return Resampler(READ_ALOUD_RATE, rate); }

// `resampler` is declared before `queue`, so the rate is read before the pointer is moved away.
PlaybackSink::PlaybackSink(std::shared_ptr<PlaybackQueue> queue_, std::size_t channels_)
    : resampler(playback_resampler(queue_->rate)), queue(std::move(queue_)), channels(std::max<std::size_t>(channels_, 1)) {}

bool PlaybackSink::push(std::span<const float> samples) { return resample_into_playback(*this, samples); }

void PlaybackSink::flush() {
    // The previous block is still in here and would be queued a second time.
    resampled.clear();
    if (resampler.last) resample::flush(resampler, resampled);
    (void)feed_playback(*this);
}

bool resample_into_playback(PlaybackSink& sink, std::span<const float> block) {
    sink.resampled.clear();
    resample::process(sink.resampler, block, sink.resampled);
    return feed_playback(sink);
}

bool feed_playback(PlaybackSink& sink) {
    if (sink.resampled.empty()) return true;
    sink.interleaved.clear();
    // Mono to interleaved: 0.1, 0.2 becomes 0.1, 0.1, 0.2, 0.2 for two channels.
    for (float x : sink.resampled) sink.interleaved.insert(sink.interleaved.end(), sink.channels, x);

    PlaybackQueue& queue = *sink.queue;
    const std::size_t chunk = sink.channels * FEED_CHUNK_FRAMES;
    std::span<const float> rest(sink.interleaved);
    // The lock is taken anew for each piece, giving the callback a chance in between. A block of
    // 2,500 frames goes in as 1,024, 1,024 and 452.
    while (!rest.empty()) {
        const auto piece = rest.first(std::min(chunk, rest.size()));
        const uint64_t frames = piece.size() / sink.channels;
        std::unique_lock lock(queue.mutex);
        if (queue.closed) return false;
        while (room_frames(queue, sink.channels) < frames) {
            queue.feeder_waiting = true;
            // The watchdog starts afresh with each wait, so a slow device that keeps making room
            // does not trip it.
            const bool timed_out = queue.clock.wait_until(queue.room, lock, queue.clock.now() + FEED_WATCHDOG);
            queue.feeder_waiting = false;
            if (queue.closed) return false;
            // Room may have appeared just as the time ran out, so it is counted again before
            // giving up.
            if (timed_out && room_frames(queue, sink.channels) < frames) {
                // `fail` locks the same mutex and would deadlock otherwise.
                lock.unlock();
                queue.fail(std::string(SOUND_CARD_SILENT));
                return false;
            }
        }
        queue.samples.push_back(piece);
        rest = rest.subspan(piece.size());
    }
    return true;
}

template <typename T>
void on_output(PlaybackQueue& queue, std::span<T> buffer) {
    std::unique_lock lock(queue.mutex, std::try_to_lock);
    // The queued samples are kept, so playback is delayed by this buffer and loses nothing.
    if (!lock.owns_lock()) {
        std::ranges::fill(buffer, silence<T>());
        return;
    }
    // With 100 samples queued and 256 slots, the last 156 become silence.
    std::size_t slot = 0;
    for (; slot < buffer.size() && !queue.samples.empty(); ++slot) buffer[slot] = to_device<T>(queue.samples.pop_front());
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(slot), buffer.end(), silence<T>());

    // The count stops at its maximum, as wrapping to 0 would look like an undrained queue.
    if (queue.ended && queue.samples.empty() && queue.drained_callbacks < std::numeric_limits<uint32_t>::max())
        ++queue.drained_callbacks;
    // Signalled under the lock: a waiter cannot miss it, and the callback holds nothing else.
    if (queue.drained_callbacks > 1 && queue.drain_waiting) queue.drained.notify_all();
    // Any free slot wakes the feeder, which checks for itself whether its whole piece fits.
    if (queue.feeder_waiting && queue.samples.size() < queue.capacity) queue.room.notify_all();
}

// The template's body is in this source file, so each sample type used elsewhere must be
// instantiated here.
#define VELLUMARY_OUTPUT_TYPE(T) template void on_output<T>(PlaybackQueue&, std::span<T>);
VELLUMARY_OUTPUT_TYPE(int8_t)
VELLUMARY_OUTPUT_TYPE(int16_t)
VELLUMARY_OUTPUT_TYPE(int32_t)
VELLUMARY_OUTPUT_TYPE(uint8_t)
VELLUMARY_OUTPUT_TYPE(uint16_t)
VELLUMARY_OUTPUT_TYPE(uint32_t)
VELLUMARY_OUTPUT_TYPE(float)
VELLUMARY_OUTPUT_TYPE(double)
#undef VELLUMARY_OUTPUT_TYPE

std::optional<OutputCallback> output_callback(SampleFormat format, std::shared_ptr<PlaybackQueue> queue) {
    switch (format) {
        case SampleFormat::I8: return typed_callback<int8_t>(std::move(queue));
        case SampleFormat::I16: return typed_callback<int16_t>(std::move(queue));
        case SampleFormat::I32: return typed_callback<int32_t>(std::move(queue));
        case SampleFormat::U8: return typed_callback<uint8_t>(std::move(queue));
        case SampleFormat::U16: return typed_callback<uint16_t>(std::move(queue));
        case SampleFormat::U32: return typed_callback<uint32_t>(std::move(queue));
        case SampleFormat::F32: return typed_callback<float>(std::move(queue));
        case SampleFormat::F64: return typed_callback<double>(std::move(queue));
        default: return std::nullopt;
    }
}

void on_output_error(PlaybackQueue& queue, const StreamError& error) {
    if (is_harmless(error)) return;
    log::warn(LOG_TARGET, "the sound card failed: {}", error.text);
    queue.fail(error.text);
}

}  // namespace vellumary::audio
