// A streaming sample-rate converter for mono float audio: an optional two-section low-pass
// (only when lowering the rate) followed by linear interpolation at output index times step.
// Cutting a stream into blocks in any way gives the same output as passing it whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellumary {

// One second-order low-pass section in transposed direct form II (coefficients divided by a0).
struct BiquadSection {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1 = 0, z2 = 0;

    [[nodiscard]] float run(float x) {
        const float y = b0 * x + z1;
        z1 = (b1 * x - a1 * y) + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

struct Resampler {
    struct Lowpass {
        BiquadSection first;
        BiquadSection second;
    };

    // Aborts with "a rate is never zero" when either rate is 0: callers refuse such rates first.
    Resampler(uint32_t in_rate, uint32_t out_rate);

    double step = 1.0;       // input samples per output sample
    uint64_t next_out = 0;   // stream index of the next output sample
    uint64_t consumed = 0;   // input samples of all blocks so far
    std::optional<float> last;  // last (filtered) input sample of the previous block
    std::optional<Lowpass> lowpass;
    std::vector<float> filtered;  // reused from block to block
};

namespace resample {

// Appends the output samples that `block` completes; never clears `out`.
void process(Resampler& resampler, std::span<const float> block, std::vector<float>& out);

// At the end of the stream appends the samples still owed (the last sample held). Call once.
void flush(Resampler& resampler, std::vector<float>& out);

// The interpolation shared by both; with `flush` on, a missing right neighbour is `tail`.
void interpolate(double step, uint64_t consumed, uint64_t& next_out, std::optional<float> last,
                 std::span<const float> block, std::vector<float>& out, bool flush);

}  // namespace resample

}  // namespace vellumary
