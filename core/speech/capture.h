// The dictation's recording: the microphone's buffers mixed to mono, measured, resampled to
// 16,000 Hz and kept as 16-bit samples up to ten minutes, then written as a WAV file. The data
// callback only ever tries the state's lock: a busy lock costs one buffer of input.
#pragma once

#include <atomic>
#include <cmath>
#include <type_traits>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/speech/audio_host.h"
#include "core/speech/errors.h"
#include "core/speech/resample.h"

namespace vellumary::capture {

using audio::AudioDevice;
using audio::AudioStream;
using audio::InputCallback;
using audio::SampleFormat;

inline constexpr uint32_t DICTATION_RATE = 16'000;
inline constexpr uint64_t DICTATION_CAP = 9'600'000;  // ten minutes at 16,000 Hz
inline constexpr std::size_t CHUNK_FRAMES = 8'192;
inline constexpr std::size_t RESAMPLED_ROOM = 16'400;  // a chunk at any rate from 8,000 Hz up
inline constexpr std::size_t WAV_HEADER_BYTES = 44;

struct Recorder {
    Resampler resampler;
    std::vector<int16_t> samples;  // 16,000 Hz mono
    std::vector<float> mono;
    std::vector<float> resampled;
    uint64_t channels = 1;
    uint64_t cap = 0;
};

// A recorder for a microphone of `rate` Hz and `channels` channels keeping at most `cap` samples;
// every buffer it needs is reserved here.
[[nodiscard]] Recorder new_resampler(uint32_t rate, uint16_t channels, uint64_t cap);

// x x 32,768 rounded half away from zero, clamped; NaN gives 0.
[[nodiscard]] int16_t to_pcm16(float x);

// One captured sample as a float of full scale 1.0; the divisions by powers of two are exact.
template <typename T>
[[nodiscard]] float to_float(T s) {
    if constexpr (std::is_same_v<T, float>) {
        return s;
    } else if constexpr (std::is_same_v<T, double>) {
        return static_cast<float>(s);
    } else {
        constexpr int bits = sizeof(T) * 8;
        using Signed = std::make_signed_t<T>;
        // Unsigned samples are offset by half their range: inverting the top bit subtracts it.
        const auto centred = std::is_unsigned_v<T> ? static_cast<Signed>(s ^ (T{1} << (bits - 1))) : static_cast<Signed>(s);
        return static_cast<float>(centred) / std::ldexp(1.0f, bits - 1);
    }
}

struct CaptureState {
    explicit CaptureState(Recorder recorder_) : recorder(std::move(recorder_)) {}

    std::mutex mutex;  // guards `recorder` and `error`
    Recorder recorder;
    std::optional<std::string> error;

    std::atomic<uint32_t> level_bits{0};
    std::atomic<bool> full{false};
    std::atomic<bool> failed{false};

    [[nodiscard]] float level() const;
    // `failed` at once, then the text under the lock; the latest error wins.
    void record_error(std::string text);
};

template <typename T>
void on_input(CaptureState& state, std::span<const T> buffer);

// The data callback for a device format, or none for the formats that cannot be captured.
[[nodiscard]] std::optional<InputCallback> input_callback(SampleFormat format, std::shared_ptr<CaptureState> state);
// The input instance of the error callback.
void on_input_error(CaptureState& state, const audio::StreamError& error);

struct InputStream {
    std::shared_ptr<CaptureState> state;
    std::unique_ptr<AudioStream> stream;  // declared last, so it goes first
};

// `device` is none when the system has no default capture device.
[[nodiscard]] std::expected<InputStream, DictationError> build_input_stream(std::unique_ptr<AudioDevice> device);

struct Recording {
    std::vector<int16_t> samples;
    std::optional<std::string> error;  // the latest stream error
};

// Ends the capture (drops the stream), flushes the resampler and takes the recording out of the
// state, leaving an empty record behind.
[[nodiscard]] Recording take_recording(InputStream& input);

// RIFF, PCM, mono, 16,000 Hz, 16-bit; TooLong when the sizes do not fit the header.
[[nodiscard]] std::expected<std::vector<unsigned char>, DictationError> dictation_wav(std::span<const int16_t> samples);

}  // namespace vellumary::capture
