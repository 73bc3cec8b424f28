#include "core/speech/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vellumary {

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double SQRT_2 = 1.4142135623730951;

BiquadSection design_lowpass(uint32_t in_rate, uint32_t out_rate) {
    const double w = (0.45 * out_rate) * TWO_PI / in_rate;
    const double c = std::cos(w);
    const double alpha = std::sin(w) / SQRT_2;
    const double a0 = alpha + 1.0;
    const double b0 = ((1.0 - c) * 0.5) / a0;
    BiquadSection section;
    section.b0 = static_cast<float>(b0);
    section.b1 = static_cast<float>(b0 + b0);
    section.b2 = static_cast<float>(b0);
    section.a1 = static_cast<float>((c * -2.0) / a0);
    section.a2 = static_cast<float>((1.0 - alpha) / a0);
    return section;
}

// Runs the two sections on copies held in registers: writing through the output pointer could
// otherwise alias the states and force them to memory on every sample.
void run_lowpass(Resampler::Lowpass& lowpass, std::span<const float> in, float* out) {
    BiquadSection first = lowpass.first;
    BiquadSection second = lowpass.second;
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = second.run(first.run(in[i]));
    lowpass = Resampler::Lowpass{first, second};
}

// A whole step lands on input samples only: each output is a copy of one of them.
[[nodiscard]] std::optional<uint64_t> whole_step(double step) {
    if (step != std::floor(step) || step > 1e9) return std::nullopt;
    return static_cast<uint64_t>(step);
}

void take_every(uint64_t step, uint64_t consumed, uint64_t& next_out, float prev, std::span<const float> block,
                std::vector<float>& out) {
    const uint64_t end = consumed + block.size();
    for (uint64_t i = next_out * step; i < end; i = ++next_out * step) {
        out.push_back(i < consumed ? prev : block[i - consumed]);
    }
}

// The low-pass and the whole step in one pass: the filter's chain of dependent additions leaves
// the core idle enough to pick the outputs on the way at no cost. One flat loop, with the outputs
// sized beforehand: a loop per output let the compiler pack the second section's states into one
// register between outputs, and the unpacking lengthened that section's chain.
void lowpass_take_every(Resampler::Lowpass& lowpass, uint64_t step, uint64_t consumed, uint64_t& next_out,
                        float prev, std::span<const float> in, float* filtered, std::vector<float>& out) {
    uint64_t taken = next_out;
    for (; taken * step < consumed; ++taken) out.push_back(prev);
    uint64_t pick = taken * step - consumed;
    const std::size_t picks = pick < in.size() ? static_cast<std::size_t>((in.size() - 1 - pick) / step + 1) : 0;
    const std::size_t start = out.size();
    out.resize(start + picks);
    float* picked = out.data() + start;
    BiquadSection first = lowpass.first;
    BiquadSection second = lowpass.second;
    for (std::size_t k = 0; k < in.size(); ++k) {
        const float y = second.run(first.run(in[k]));
        filtered[k] = y;
        if (k == pick) {
            *picked++ = y;
            pick += step;
        }
    }
    lowpass = Resampler::Lowpass{first, second};
    next_out = taken + picks;
}

}  // namespace

Resampler::Resampler(uint32_t in_rate, uint32_t out_rate) {
    if (in_rate == 0 || out_rate == 0) {
        std::fputs("a rate is never zero\n", stderr);
        std::abort();
    }
    step = static_cast<double>(in_rate) / static_cast<double>(out_rate);
    if (in_rate > out_rate) {
        const BiquadSection section = design_lowpass(in_rate, out_rate);
        lowpass = Lowpass{section, section};
    }
}

namespace resample {

void interpolate(double step, uint64_t consumed, uint64_t& next_out, std::optional<float> last,
                 std::span<const float> block, std::vector<float>& out, bool flush) {
    const uint64_t base = consumed;
    const uint64_t end = base + block.size();
    const float prev = last.value_or(0.0f);
    const float tail = block.empty() ? prev : block.back();
    const auto at = [&](uint64_t j) { return j < base ? prev : block[j - base]; };
    for (;;) {
        const double pos = static_cast<double>(next_out) * step;
        const auto i = static_cast<uint64_t>(std::floor(pos));
        if (i >= end) return;
        float value;
        if (pos == static_cast<double>(i)) {
            value = at(i);
        } else {
            if (i + 1 >= end && !flush) return;
            const float s0 = at(i);
            const float s1 = i + 1 >= end ? tail : at(i + 1);
            const auto f = static_cast<float>(pos - static_cast<double>(i));
            const float diff = s1 - s0;
            const float scaled = f * diff;
            value = s0 + scaled;
        }
        out.push_back(value);
        ++next_out;
    }
}

void process(Resampler& resampler, std::span<const float> block, std::vector<float>& out) {
    if (block.empty()) return;
    const auto room = static_cast<size_t>(std::ceil(static_cast<double>(block.size()) / resampler.step)) + 1;
    // Geometric growth when the caller keeps appending, a single reservation otherwise.
    if (out.capacity() - out.size() < room) out.reserve(std::max(out.size() + room, out.capacity() * 2));
    std::span<const float> read = block;
    if (resampler.lowpass) {
        resampler.filtered.resize(block.size());
        read = resampler.filtered;
        if (const auto step = whole_step(resampler.step)) {
            lowpass_take_every(*resampler.lowpass, *step, resampler.consumed, resampler.next_out,
                               resampler.last.value_or(0.0f), block, resampler.filtered.data(), out);
            resampler.last = read.back();
            resampler.consumed += block.size();
            return;
        }
        run_lowpass(*resampler.lowpass, block, resampler.filtered.data());
    }
    if (const auto step = whole_step(resampler.step)) {
        take_every(*step, resampler.consumed, resampler.next_out, resampler.last.value_or(0.0f), read, out);
    } else {
        interpolate(resampler.step, resampler.consumed, resampler.next_out, resampler.last, read, out, false);
    }
    resampler.last = read.back();
    resampler.consumed += block.size();
}

void flush(Resampler& resampler, std::vector<float>& out) {
    if (!resampler.last) return;
    interpolate(resampler.step, resampler.consumed, resampler.next_out, resampler.last, {}, out, true);
}

}  // namespace resample

}  // namespace vellumary
