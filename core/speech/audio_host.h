// The sound card as the speech subsystem sees it: default devices with their formats, streams in
// the device's own format with a data callback on the library's thread, and stream errors. The
// desktop build puts the audio library behind it; unit tests use the fake backend.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace vellumary::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

struct FormatName {
    SampleFormat format;
    std::string_view name;
    std::size_t bytes;  // of one sample; 0 for the bit-stream formats
};

inline constexpr std::array<FormatName, 15> FORMAT_NAMES{{
    {SampleFormat::I8, "i8", 1},       {SampleFormat::I16, "i16", 2},     {SampleFormat::I24, "i24", 3},
    {SampleFormat::I32, "i32", 4},     {SampleFormat::I64, "i64", 8},     {SampleFormat::U8, "u8", 1},
    {SampleFormat::U16, "u16", 2},     {SampleFormat::U24, "u24", 3},     {SampleFormat::U32, "u32", 4},
    {SampleFormat::U64, "u64", 8},     {SampleFormat::F32, "f32", 4},     {SampleFormat::F64, "f64", 8},
    {SampleFormat::DsdU8, "dsdu8", 0}, {SampleFormat::DsdU16, "dsdu16", 0}, {SampleFormat::DsdU32, "dsdu32", 0},
}};

[[nodiscard]] std::string_view format_name(SampleFormat format);
[[nodiscard]] std::size_t sample_bytes(SampleFormat format);

// A device's default configuration.
struct DeviceConfig {
    uint16_t channels = 0;
    uint32_t rate = 0;
    SampleFormat format = SampleFormat::F32;
};

// A stream error as the library reports it. The first three kinds are harmless.
struct StreamError {
    enum class Kind { Rerouted, RealtimeDenied, Xrun, DeviceLost, Other };
    Kind kind = Kind::Other;
    std::string text;
};

[[nodiscard]] bool is_harmless(const StreamError& error);

// The device buffer to fill, or the captured buffer, in the stream's sample format.
using OutputCallback = std::function<void(std::span<std::byte> buffer)>;
using InputCallback = std::function<void(std::span<const std::byte> buffer)>;
using ErrorCallback = std::function<void(const StreamError& error)>;

// A built stream. Destroying it stops the sound, ends the library's thread and releases both
// callbacks before it returns.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    [[nodiscard]] virtual std::expected<void, std::string> start() = 0;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    [[nodiscard]] virtual std::expected<DeviceConfig, std::string> default_config() = 0;
    // The stream runs the device's channel count, rate and format: nothing is converted.
    [[nodiscard]] virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_output(
        const DeviceConfig& config, OutputCallback data, ErrorCallback error) = 0;
    [[nodiscard]] virtual std::expected<std::unique_ptr<AudioStream>, std::string> build_input(
        const DeviceConfig& config, InputCallback data, ErrorCallback error) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // None when the system has no such device or the query failed.
    [[nodiscard]] virtual std::unique_ptr<AudioDevice> default_output_device() = 0;
    [[nodiscard]] virtual std::unique_ptr<AudioDevice> default_input_device() = 0;
};

// Time for the waits of the playback and the reading, so that tests need not wait for real.
class AudioClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~AudioClock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;
    // Waits on `cv` (the lock released meanwhile) until a signal, a spurious wake-up or
    // `deadline`; true only when the deadline has passed.
    [[nodiscard]] virtual bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                          TimePoint deadline) = 0;

    // The steady clock of the system.
    [[nodiscard]] static AudioClock& system();
};

}  // namespace vellumary::audio
