// Reading the WAV and interactions audio of read-aloud answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/providers/provider_error.h"

namespace vellumary::tts {

inline constexpr uint32_t READ_ALOUD_RATE = 24000;

// What an answer may make the reader build. The rate an answer names decides how many samples
// the conversion to 24,000 Hz makes, so both are bounded: no speech is sent below 1,000 Hz, and
// thirty minutes is far beyond any segment read aloud.
struct AudioLimits {
    uint32_t min_rate = 1000;
    std::size_t max_samples = 43'200'000;  // 30 minutes at 24,000 Hz
};

struct WavAudio {
    uint32_t rate = 0;
    std::vector<int16_t> samples;
};

// A 16-bit mono PCM WAV (format tag 1, rate above 0); a "data" size past the end of the file
// takes the bytes that are there. None for anything else.
[[nodiscard]] std::optional<WavAudio> read_wav(std::span<const unsigned char> bytes);

// The speech of an interactions answer body as float samples at 24,000 Hz: the first audio part
// of a model-output step, raw 16-bit little-endian PCM (rate from its media type) or a WAV.
// Fails with `ProviderError::Unreadable` and a fixed text, also for a rate below the limits' floor
// and for audio that would come to more samples than their cap.
[[nodiscard]] std::expected<std::vector<float>, ProviderError> interactions_audio(std::string_view body,
                                                                                const AudioLimits& limits = {});

// At most this many samples come of `count` samples at `rate` converted to 24,000 Hz.
[[nodiscard]] uint64_t converted_size_bound(uint64_t count, uint32_t rate);

// Little-endian 16-bit pairs to floats of full scale 1.0; an odd last byte is dropped.
[[nodiscard]] std::vector<float> pcm16_to_float(std::span<const unsigned char> bytes);

}  // namespace vellumary::tts
