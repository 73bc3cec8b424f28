#include "core/vision/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellumary::resample {

namespace {

constexpr double lobes = 3.0;
constexpr uint32_t no_row = UINT32_MAX;
// Floats of the vertical sum kept in registers and the first cache level at a time.
constexpr std::size_t block_floats = 1024;

[[nodiscard]] double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// One output row of the vertical pass: the weighted sum of the source rows in `rows`.
void vertical_sum(const float* const* rows, const float* weights, uint32_t count, std::size_t length, float* out) {
    for (std::size_t start = 0; start < length; start += block_floats) {
        const std::size_t n = std::min(block_floats, length - start);
        float* __restrict o = out + start;
        {
            const float w = weights[0];
            const float* __restrict r = rows[0] + start;
            for (std::size_t x = 0; x < n; ++x) o[x] = w * r[x];
        }
        for (uint32_t k = 1; k < count; ++k) {
            const float w = weights[k];
            const float* __restrict r = rows[k] + start;
            for (std::size_t x = 0; x < n; ++x) o[x] += w * r[x];
        }
    }
}

template <int Channels>
void horizontal_row(const Taps& t, const float* __restrict in, uint32_t target_width, float* __restrict out) {
    for (uint32_t x = 0; x < target_width; ++x) {
        const float* w = t.weights.data() + std::size_t{x} * t.stride;
        const float* s = in + std::size_t{t.first[x]} * Channels;
        float acc[Channels] = {};
        for (uint32_t k = 0; k < t.count[x]; ++k) {
            for (int c = 0; c < Channels; ++c) acc[c] += w[k] * s[k * Channels + c];
        }
        for (int c = 0; c < Channels; ++c) out[std::size_t{x} * Channels + c] = acc[c];
    }
}

void horizontal(const Taps& t, uint8_t channels, const float* in, uint32_t target_width, float* out) {
    switch (channels) {
        case 1: horizontal_row<1>(t, in, target_width, out); break;
        case 2: horizontal_row<2>(t, in, target_width, out); break;
        case 3: horizontal_row<3>(t, in, target_width, out); break;
        default: horizontal_row<4>(t, in, target_width, out); break;
    }
}

}  // namespace

double lanczos3(double x) {
    if (x <= -lobes || x >= lobes) return 0.0;
    return sinc(x) * sinc(x / lobes);
}

Taps taps(uint32_t source_size, uint32_t target_size) {
    Taps t;
    const double scale = static_cast<double>(source_size) / target_size;
    const double widen = std::max(scale, 1.0);
    const double support = lobes * widen;
    t.stride = static_cast<uint32_t>(std::ceil(support) * 2 + 1);
    t.first.resize(target_size);
    t.count.resize(target_size);
    t.weights.assign(std::size_t{target_size} * t.stride, 0.0f);
    std::vector<double> raw(t.stride);
    for (uint32_t i = 0; i < target_size; ++i) {
        const double center = (i + 0.5) * scale;
        const auto lo = static_cast<int64_t>(std::max(0.0, std::floor(center - support + 0.5)));
        auto hi = static_cast<int64_t>(std::min<double>(source_size, std::floor(center + support + 0.5)));
        hi = std::min<int64_t>(hi, lo + t.stride);
        double sum = 0.0;
        for (int64_t s = lo; s < hi; ++s) sum += raw[static_cast<std::size_t>(s - lo)] = lanczos3((s + 0.5 - center) / widen);
        if (hi <= lo || sum == 0.0) {
            // No tap carries weight: take the nearest source sample.
            const auto nearest = static_cast<uint32_t>(std::min<double>(source_size - 1, std::floor(center)));
            t.first[i] = nearest;
            t.count[i] = 1;
            t.weights[std::size_t{i} * t.stride] = 1.0f;
            continue;
        }
        t.first[i] = static_cast<uint32_t>(lo);
        t.count[i] = static_cast<uint32_t>(hi - lo);
        for (int64_t s = lo; s < hi; ++s) {
            t.weights[std::size_t{i} * t.stride + static_cast<std::size_t>(s - lo)] =
                static_cast<float>(raw[static_cast<std::size_t>(s - lo)] / sum);
        }
    }
    return t;
}

void resize(const Source& source, uint32_t target_width, uint32_t target_height, const StoreRow& store) {
    if (source.width == 0 || source.height == 0 || target_width == 0 || target_height == 0) return;
    const Taps vertical = taps(source.height, target_height);
    const Taps across = taps(source.width, target_width);
    const std::size_t row_floats = std::size_t{source.width} * source.channels;

    // A ring of converted source rows: the windows of successive output rows only move forward
    // and are never longer than the ring, so no row is loaded twice.
    const uint32_t ring_size = vertical.stride;
    std::vector<float> ring(row_floats * ring_size);
    std::vector<uint32_t> ring_row(ring_size, no_row);
    std::vector<const float*> window(ring_size);
    std::vector<float> column_sum(row_floats);
    std::vector<float> out(std::size_t{target_width} * source.channels);

    for (uint32_t y = 0; y < target_height; ++y) {
        const uint32_t first = vertical.first[y];
        const uint32_t count = vertical.count[y];
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t row = first + k;
            const uint32_t slot = row % ring_size;
            float* cached = ring.data() + slot * row_floats;
            if (ring_row[slot] != row) {
                source.load(row, cached);
                ring_row[slot] = row;
            }
            window[k] = cached;
        }
        vertical_sum(window.data(), vertical.weights.data() + std::size_t{y} * vertical.stride, count, row_floats,
                     column_sum.data());
        horizontal(across, source.channels, column_sum.data(), target_width, out.data());
        store(y, out.data());
    }
}

}  // namespace vellumary::resample
