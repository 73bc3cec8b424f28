// The Lanczos resampler of three lobes: separable, the vertical pass first, the filter widened by
// the reduction factor, the weights of each output sample normalised to a sum of 1.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vellumary::resample {

// The taps of one pass: output sample i reads `count[i]` source samples from `first[i]` on, with
// the weights at `weights[i * stride]`.
struct Taps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<float> weights;
    uint32_t stride = 0;
};

[[nodiscard]] double lanczos3(double x);
[[nodiscard]] Taps taps(uint32_t source_size, uint32_t target_size);

// Fills `row` (width times channels floats) with source row y.
using LoadRow = std::function<void(uint32_t y, float* row)>;
// Takes output row y (target width times channels floats), unclamped.
using StoreRow = std::function<void(uint32_t y, const float* row)>;

struct Source {
    uint32_t width;
    uint32_t height;
    uint8_t channels;  // 1 to 4 floats per pixel
    LoadRow load;
};

// Each source row is loaded once, in order; each output row is stored once, in order.
void resize(const Source& source, uint32_t target_width, uint32_t target_height, const StoreRow& store);

}  // namespace vellumary::resample
