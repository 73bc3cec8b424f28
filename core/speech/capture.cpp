/*
 * Records the microphone as 16-bit mono at DICTATION_RATE, up to a cap, and packs such samples as
 * a WAV file. build_input_stream opens the device and gives the library two callbacks that share
 * one CaptureState. Buffers go through on_input, which averages the channels, resamples, converts
 * to 16 bits and publishes a level, while a serious stream error stops further recording.
 * take_recording ends the stream before it empties the shared state.
 */
#include "core/speech/capture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace vellumary::capture {

namespace {

DictationError microphone(std::string text) { return {DictationError::Microphone{std::move(text)}}; }

// The buffer's level and, unless the recording is full, its samples into the recording.
template <typename T>
void record_frames(Recorder& recorder, std::span<const T> buffer, bool full, double& squares, uint64_t& frames) {
    const std::size_t channels = recorder.channels;
    // A trailing partial frame is ignored: 7 values on 2 channels make 3 frames. The division
    // relies on new_resampler having raised the channel count to at least 1.
    const std::size_t whole = buffer.size() / channels;
    const auto divisor = static_cast<float>(channels);
    // Working in pieces of CHUNK_FRAMES keeps mono within the capacity reserved for it, however
    // large the device's buffer is.
    for (std::size_t first = 0; first < whole; first += CHUNK_FRAMES) {
        const std::size_t count = std::min(CHUNK_FRAMES, whole - first);
        recorder.mono.clear();
        for (std::size_t frame = first; frame < first + count; ++frame) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += to_float(buffer[frame * channels + c]);
            const float m = sum / divisor;
            squares += static_cast<double>(m * m);
            ++frames;
            if (!full) recorder.mono.push_back(m);
        }
        // A full recording still has its level measured, so the frames are summed before this
        // point.
        if (full) continue;
        recorder.resampled.clear();
        resample::process(recorder.resampler, recorder.mono, recorder.resampled);
        const uint64_t held = recorder.samples.size();
        // The comparison comes before the subtraction because the values are unsigned and a
        // negative room would wrap to a huge one.
        const uint64_t room = held < recorder.cap ? recorder.cap - held : 0;
        const auto take = static_cast<std::size_t>(std::min<uint64_t>(room, recorder.resampled.size()));
        for (std::size_t i = 0; i < take; ++i) recorder.samples.push_back(to_pcm16(recorder.resampled[i]));
    }
}

template <typename T>
InputCallback typed_callback(std::shared_ptr<CaptureState> state) {
    // The callback shares ownership of the state, which therefore lives as long as the stream can
    // still call it.
    return [state = std::move(state)](std::span<const std::byte> bytes) {
        on_input(*state, std::span<const T>(reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)));
    };
}

// Low byte first, as WAV requires on every platform: 0x1234 is written as 34 12.
void put16(std::vector<unsigned char>& out, uint16_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void put32(std::vector<unsigned char>& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value & 0xFFFF));
    put16(out, static_cast<uint16_t>(value >> 16));
}

void put_text(std::vector<unsigned char>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

// The buffers are reserved here so that the audio callback need not grow samples or mono while it
// records. A cap of 0 gives a recorder that keeps nothing.
Recorder new_resampler(uint32_t rate, uint16_t channels, uint64_t cap) {
    Recorder recorder{Resampler(rate, DICTATION_RATE), {}, {}, {}, std::max<uint64_t>(channels, 1), cap};
    recorder.samples.reserve(cap);
    recorder.mono.reserve(CHUNK_FRAMES);
    recorder.resampled.reserve(RESAMPLED_ROOM);
    return recorder;
}

int16_t to_pcm16(float x) {
    const float scaled = x * 32768.0f;
    // NaN fails both range comparisons below and would reach the cast, where its conversion is
    // undefined.
    if (std::isnan(scaled)) return 0;
    const float rounded = std::round(scaled);
    // Clamped before the cast, since converting an out-of-range float is undefined too. 1.0 scales
    // to 32768 and becomes 32767, -1.0 becomes -32768, and 0.5 becomes 16384.
    if (rounded <= -32768.0f) return std::numeric_limits<int16_t>::min();
    if (rounded >= 32767.0f) return std::numeric_limits<int16_t>::max();
    return static_cast<int16_t>(rounded);
}

// The float travels as its bits in an atomic, so the level can be read without the mutex that the
// recording holds.
float CaptureState::level() const { return std::bit_cast<float>(level_bits.load(std::memory_order_relaxed)); }

void CaptureState::record_error(std::string text) {
    // The flag is raised before the lock is taken, so a reader who sees it may still find no text.
    failed.store(true);
    std::lock_guard lock(mutex);
    error = std::move(text);
}

template <typename T>
void on_input(CaptureState& state, std::span<const T> buffer) {
    // The audio thread must not wait: when the mutex is held elsewhere, this buffer is dropped and
    // the old level stays.
    std::unique_lock lock(state.mutex, std::try_to_lock);
    if (!lock.owns_lock() || state.error) return;
    double squares = 0.0;
    uint64_t frames = 0;
    Recorder& recorder = state.recorder;
    record_frames(recorder, buffer, state.full.load(), squares, frames);
    // The buffer that reaches the cap sets the flag; from the next one on only the level is
    // updated.
    if (recorder.samples.size() >= recorder.cap) state.full.store(true);
    // The root mean square of the mono frames: 0.6 and 0.8 give squares of 1.0 in sum, a mean of
    // 0.5 and a level of about 0.71.
    const float level = frames == 0 ? 0.0f : static_cast<float>(std::sqrt(squares / static_cast<double>(frames)));
    state.level_bits.store(std::bit_cast<uint32_t>(level), std::memory_order_relaxed);
}

// The template is defined in this source file, so other sources can link only with the sample
// types instantiated here.
template void on_input<int8_t>(CaptureState&, std::span<const int8_t>);
template void on_input<int16_t>(CaptureState&, std::span<const int16_t>);
template void on_input<int32_t>(CaptureState&, std::span<const int32_t>);
template void on_input<uint8_t>(CaptureState&, std::span<const uint8_t>);
template void on_input<uint16_t>(CaptureState&, std::span<const uint16_t>);
template void on_input<uint32_t>(CaptureState&, std::span<const uint32_t>);
template void on_input<float>(CaptureState&, std::span<const float>);
template void on_input<double>(CaptureState&, std::span<const double>);

std::optional<InputCallback> input_callback(SampleFormat format, std::shared_ptr<CaptureState> state) {
    switch (format) {
        case SampleFormat::I8: return typed_callback<int8_t>(std::move(state));
        case SampleFormat::I16: return typed_callback<int16_t>(std::move(state));
        case SampleFormat::I32: return typed_callback<int32_t>(std::move(state));
        case SampleFormat::U8: return typed_callback<uint8_t>(std::move(state));
        case SampleFormat::U16: return typed_callback<uint16_t>(std::move(state));
        case SampleFormat::U32: return typed_callback<uint32_t>(std::move(state));
        case SampleFormat::F32: return typed_callback<float>(std::move(state));
        case SampleFormat::F64: return typed_callback<double>(std::move(state));
        // The 24-bit and 64-bit integer formats and the bit-stream formats end here, and
        // build_input_stream reports them by name.
        default: return std::nullopt;
    }
}

void on_input_error(CaptureState& state, const audio::StreamError& error) {
    if (!audio::is_harmless(error)) state.record_error(error.text);
}

std::expected<InputStream, DictationError> build_input_stream(std::unique_ptr<AudioDevice> device) {
    if (!device) return std::unexpected(DictationError{DictationError::NoMicrophone{}});
    auto config = device->default_config();
    if (!config) return std::unexpected(microphone(std::move(config.error())));
    if (config->channels == 0) return std::unexpected(microphone("the microphone has no input channel"));
    if (config->rate == 0) return std::unexpected(microphone("the microphone reports no sample rate"));

    // Created before the stream because both callbacks need it. If building or starting fails, the
    // stream and the state are released on return.
    auto state = std::make_shared<CaptureState>(new_resampler(config->rate, config->channels, DICTATION_CAP));
    auto data = input_callback(config->format, state);
    if (!data)
        return std::unexpected(microphone(
            fmt::format("the microphone's sample format {} is not supported", audio::format_name(config->format))));
    auto on_error = [state](const audio::StreamError& error) { on_input_error(*state, error); };
    auto stream = device->build_input(*config, std::move(*data), std::move(on_error));
    if (!stream) return std::unexpected(microphone(std::move(stream.error())));
    if (auto started = (*stream)->start(); !started) return std::unexpected(microphone(std::move(started.error())));
    return InputStream{std::move(state), std::move(*stream)};
}

Recording take_recording(InputStream& input) {
    // Must come before the lock. Destroying the stream waits for the library's thread, and an
    // error callback on that thread may be waiting for this mutex; holding it here could hang
    // both. Afterwards no callback touches the recorder.
    input.stream.reset();
    CaptureState& state = *input.state;
    std::lock_guard lock(state.mutex);
    Recording recording;
    recording.error = std::exchange(state.error, std::nullopt);
    Recorder& recorder = state.recorder;
    recorder.resampled.clear();
    // The resampler's remaining output belongs after everything recorded so far and is subject to
    // the same cap.
    resample::flush(recorder.resampler, recorder.resampled);
    const uint64_t held = recorder.samples.size();
    const uint64_t room = held < recorder.cap ? recorder.cap - held : 0;
    const auto take = static_cast<std::size_t>(std::min<uint64_t>(room, recorder.resampled.size()));
    for (std::size_t i = 0; i < take; ++i) recorder.samples.push_back(to_pcm16(recorder.resampled[i]));
    // Leaves a valid recorder with a cap of 0 in the state, so a second call finds neither samples
    // nor an error.
    Recorder old = std::exchange(recorder, new_resampler(DICTATION_RATE, 1, 0));
    recording.samples = std::move(old.samples);
    return recording;
}

std::expected<std::vector<unsigned char>, DictationError> dictation_wav(std::span<const int16_t> samples) {
    const uint64_t data_bytes = uint64_t{2} * samples.size();
    // The size fields are 32 bits wide, so the sum is made in 64 bits and checked before the casts
    // below. The 36 counts the header after its first 8 bytes: 4 for "WAVE", 24 for the format
    // chunk and 8 for the data chunk's head. 1000 samples give 2000 data bytes and a size of 2036.
    if (36 + data_bytes > std::numeric_limits<uint32_t>::max()) return std::unexpected(DictationError{DictationError::TooLong{}});
    std::vector<unsigned char> wav;
    wav.reserve(WAV_HEADER_BYTES + data_bytes);
    put_text(wav, "RIFF");
    put32(wav, static_cast<uint32_t>(36 + data_bytes));
    put_text(wav, "WAVE");
    put_text(wav, "fmt ");
    // The format chunk holds 16 bytes in a fixed order: PCM, one channel, the sample rate, bytes
    // per second, bytes per frame and bits per sample. A change of channels or sample width has to
    // be carried through the last three and data_bytes.
    put32(wav, 16);
    put16(wav, 1);
    put16(wav, 1);
    put32(wav, DICTATION_RATE);
    put32(wav, DICTATION_RATE * 2);
    put16(wav, 2);
    put16(wav, 16);
    put_text(wav, "data");
    put32(wav, static_cast<uint32_t>(data_bytes));
    for (int16_t s : samples) put16(wav, static_cast<uint16_t>(s));
    return wav;
}

}  // namespace vellumary::capture
