#include "core/vision/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vellumary::resample {

namespace {

constexpr double lobes = 3.0;
constexpr uint32_t no_row = UINT32_MAX;
// Output rows resampled together: the horizontal pass runs across them, one row in each lane, so
// that every sum keeps its own order of additions.
constexpr uint32_t group_rows = 8;
// Floats of the vertical sum kept in registers while the rows of its window are read.
constexpr std::size_t vertical_chunk = 16;

// Floats added and multiplied lane by lane: four in the baseline instruction set, eight where the
// processor has AVX2 (the same operations, so the same bits).
template <std::size_t Width>
struct LanesOf {
    typedef float type __attribute__((vector_size(Width * sizeof(float))));
};
template <std::size_t Width>
using Lanes = typename LanesOf<Width>::type;

// The lanes at `at` times `weight`. The vector goes out by reference: by value, its width would
// change the calling convention between the two builds of each kernel.
template <std::size_t Width>
[[gnu::always_inline]] inline void weighted(float weight, const float* at, Lanes<Width>& out) {
    std::memcpy(&out, at, sizeof out);
    out *= weight;
}

[[nodiscard]] double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// One output row of the vertical pass: the weighted sum of the source rows of its window.
struct VerticalRow {
    const float* const* rows;
    const float* weights;
    uint32_t count;
};

// The vertical pass of a group, a chunk of every row at a time so that the rows the windows share
// are read from the first cache level; each sum is added in the order of its rows.
template <std::size_t Width>
[[gnu::always_inline]] inline void vertical_group(const VerticalRow* group, uint32_t rows, std::size_t length,
                                                  float* out) {
    constexpr std::size_t vectors = vertical_chunk / Width;
    std::size_t x = 0;
    for (; x + vertical_chunk <= length; x += vertical_chunk) {
        for (uint32_t r = 0; r < rows; ++r) {
            const VerticalRow& v = group[r];
            Lanes<Width> sum[vectors];
            for (std::size_t j = 0; j < vectors; ++j) weighted<Width>(v.weights[0], v.rows[0] + x + j * Width, sum[j]);
            for (uint32_t k = 1; k < v.count; ++k) {
                for (std::size_t j = 0; j < vectors; ++j) {
                    Lanes<Width> term;
                    weighted<Width>(v.weights[k], v.rows[k] + x + j * Width, term);
                    sum[j] += term;
                }
            }
            std::memcpy(out + r * length + x, sum, sizeof sum);
        }
    }
    for (; x < length; ++x) {
        for (uint32_t r = 0; r < rows; ++r) {
            const VerticalRow& v = group[r];
            float sum = v.weights[0] * v.rows[0][x];
            for (uint32_t k = 1; k < v.count; ++k) sum += v.weights[k] * v.rows[k][x];
            out[r * length + x] = sum;
        }
    }
}

// The rows of a group, sample by sample: sample i of row r at `i * group_rows + r`.
[[gnu::always_inline]] inline void interleave(const float* rows, std::size_t length, float* out) {
    for (std::size_t i = 0; i < length; ++i) {
        for (uint32_t r = 0; r < group_rows; ++r) out[i * group_rows + r] = rows[r * length + i];
    }
}

// The horizontal pass of a group: `in` interleaved as `interleave` gives it, `out` row after row.
template <std::size_t Width, int Channels>
[[gnu::always_inline]] inline void horizontal_group(const Taps& t, const float* in, uint32_t target_width,
                                                    float* out) {
    constexpr std::size_t vectors = group_rows / Width;
    const std::size_t out_length = std::size_t{target_width} * Channels;
    for (uint32_t x = 0; x < target_width; ++x) {
        const float* w = t.weights.data() + std::size_t{x} * t.stride;
        const float* s = in + std::size_t{t.first[x]} * Channels * group_rows;
        Lanes<Width> acc[Channels][vectors] = {};
        for (uint32_t k = 0; k < t.count[x]; ++k) {
            for (int c = 0; c < Channels; ++c) {
                for (std::size_t j = 0; j < vectors; ++j) {
                    Lanes<Width> term;
                    weighted<Width>(w[k], s + (std::size_t{k} * Channels + c) * group_rows + j * Width, term);
                    acc[c][j] += term;
                }
            }
        }
        for (int c = 0; c < Channels; ++c) {
            for (uint32_t r = 0; r < group_rows; ++r) {
                out[r * out_length + std::size_t{x} * Channels + c] = acc[c][r / Width][r % Width];
            }
        }
    }
}

struct Group {
    const VerticalRow* rows;
    uint32_t count;
};

// Both passes of one group, from the ring's rows to `out`.
template <std::size_t Width>
[[gnu::always_inline]] inline void resample_group(const Group& group, const Taps& across, uint8_t channels,
                                                  std::size_t row_floats, float* column_sums, float* interleaved,
                                                  uint32_t target_width, float* out) {
    vertical_group<Width>(group.rows, group.count, row_floats, column_sums);
    interleave(column_sums, row_floats, interleaved);
    switch (channels) {
        case 1: horizontal_group<Width, 1>(across, interleaved, target_width, out); break;
        case 2: horizontal_group<Width, 2>(across, interleaved, target_width, out); break;
        case 3: horizontal_group<Width, 3>(across, interleaved, target_width, out); break;
        default: horizontal_group<Width, 4>(across, interleaved, target_width, out); break;
    }
}

void resample_group_narrow(const Group& group, const Taps& across, uint8_t channels, std::size_t row_floats,
                           float* column_sums, float* interleaved, uint32_t target_width, float* out) {
    resample_group<4>(group, across, channels, row_floats, column_sums, interleaved, target_width, out);
}

[[gnu::target("avx2")]] void resample_group_wide(const Group& group, const Taps& across, uint8_t channels,
                                                 std::size_t row_floats, float* column_sums, float* interleaved,
                                                 uint32_t target_width, float* out) {
    resample_group<8>(group, across, channels, row_floats, column_sums, interleaved, target_width, out);
}

// The most source rows that the output rows of one group read together.
[[nodiscard]] uint32_t rows_of_a_group(const Taps& vertical, uint32_t target_height) {
    uint32_t most = 0;
    for (uint32_t y0 = 0; y0 < target_height; y0 += group_rows) {
        const uint32_t end = std::min(y0 + group_rows, target_height);
        uint32_t low = UINT32_MAX;
        uint32_t high = 0;
        for (uint32_t y = y0; y < end; ++y) {
            low = std::min(low, vertical.first[y]);
            high = std::max(high, vertical.first[y] + vertical.count[y]);
        }
        most = std::max(most, high - low);
    }
    return most;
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
    const std::size_t out_floats = std::size_t{target_width} * source.channels;

    // A ring of converted source rows: the windows of successive groups only move forward and
    // never span more rows than the ring holds, so no row is loaded twice.
    const uint32_t ring_size = rows_of_a_group(vertical, target_height);
    std::vector<float> ring(row_floats * ring_size);
    std::vector<uint32_t> ring_row(ring_size, no_row);
    std::vector<const float*> windows(std::size_t{group_rows} * vertical.stride);
    VerticalRow group[group_rows];
    // In the last group, the lanes of rows past the picture's last are computed and dropped.
    std::vector<float> column_sums(row_floats * group_rows);
    std::vector<float> interleaved(row_floats * group_rows);
    std::vector<float> out(out_floats * group_rows);

    const bool wide = __builtin_cpu_supports("avx2") != 0;
    const auto cached = [&](uint32_t row) {
        const uint32_t slot = row % ring_size;
        float* at = ring.data() + slot * row_floats;
        if (ring_row[slot] != row) {
            source.load(row, at);
            ring_row[slot] = row;
        }
        return at;
    };
    for (uint32_t y0 = 0; y0 < target_height; y0 += group_rows) {
        const uint32_t rows = std::min(group_rows, target_height - y0);
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t y = y0 + r;
            const float** window = windows.data() + std::size_t{r} * vertical.stride;
            for (uint32_t k = 0; k < vertical.count[y]; ++k) window[k] = cached(vertical.first[y] + k);
            group[r] = VerticalRow{window, vertical.weights.data() + std::size_t{y} * vertical.stride, vertical.count[y]};
        }
        (wide ? resample_group_wide : resample_group_narrow)(Group{group, rows}, across, source.channels, row_floats,
                                                             column_sums.data(), interleaved.data(), target_width,
                                                             out.data());
        for (uint32_t r = 0; r < rows; ++r) store(y0 + r, out.data() + r * out_floats);
    }
}

}  // namespace vellumary::resample
