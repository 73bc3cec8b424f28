/*
 * Checks the resampler from its kernel outwards: single values of the Lanczos function, then the
 * table of weights per output, then whole resizes. In the resize tests a Source lambda fills one
 * input row at a time and a second lambda takes each finished output row, so both the values and
 * the order of the rows can be checked.
 */
#include "core/vision/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace vellumary {
namespace {

// At 0 the quotient sin(x)/x is 0/0, so the exact 1 cannot come from the division. Outside the
// three lobes the result is exactly 0, while the zeros at 1 and -2 come from rounded sines and get
// a tolerance. At 0.5 the product is sinc(0.5) * sinc(0.5 / 3) = 0.63662 * 0.95493 = 0.607927.
TEST(ResampleFilter, LanczosOfThreeLobes) {
    EXPECT_DOUBLE_EQ(resample::lanczos3(0.0), 1.0);
    EXPECT_NEAR(resample::lanczos3(1.0), 0.0, 1e-12);
    EXPECT_NEAR(resample::lanczos3(-2.0), 0.0, 1e-12);
    EXPECT_EQ(resample::lanczos3(3.0), 0.0);
    EXPECT_EQ(resample::lanczos3(-3.5), 0.0);
    EXPECT_NEAR(resample::lanczos3(0.5), 0.607927, 1e-6);
    EXPECT_NEAR(resample::lanczos3(1.5), -0.135095, 1e-6);
}

TEST(ResampleTaps, WidenedByTheReductionAndNormalised) {
    for (auto [from, to] : {std::pair{4000u, 1536u}, std::pair{3u, 1u}, std::pair{1000u, 1000u}, std::pair{7u, 5u}}) {
        const auto t = resample::taps(from, to);
        ASSERT_EQ(t.first.size(), to);
        uint32_t previous = 0;
        for (uint32_t i = 0; i < to; ++i) {
            // The weights lie in one flat array with stride slots per output, of which the first
            // count[i] belong to output i.
            const float* w = t.weights.data() + std::size_t{i} * t.stride;
            EXPECT_NEAR(std::accumulate(w, w + t.count[i], 0.0), 1.0, 1e-5) << from << "->" << to << " at " << i;
            // A window that ended beyond the source size would read past the input.
            EXPECT_LE(t.first[i] + t.count[i], from);
            EXPECT_GE(t.first[i], previous);
            previous = t.first[i];
        }
    }
    // At the same size each output reads its own sample alone.
    const auto same = resample::taps(10, 10);
    for (uint32_t i = 0; i < 10; ++i) {
        const float* w = same.weights.data() + std::size_t{i} * same.stride;
        // The comparison binds before the ?:, so a weight of 1 is wanted where first + k equals i,
        // and 0 for any neighbour in the window.
        for (uint32_t k = 0; k < same.count[i]; ++k) EXPECT_NEAR(w[k], same.first[i] + k == i ? 1.0 : 0.0, 1e-6);
    }
    // A reduction by 4000 / 1536 reaches 3 lobes times 2.6 samples to each side.
    EXPECT_GE(resample::taps(4000, 1536).count[700], 15U);
}

TEST(ResampleResize, KeepsFlatAreasAndReadsEachRowOnceInOrder) {
    const uint32_t w = 37, h = 53, channels = 3;
    std::vector<uint32_t> loaded;
    resample::Source source{w, h, channels, [&](uint32_t y, float* row) {
                                loaded.push_back(y);
                                for (uint32_t i = 0; i < w * channels; ++i) row[i] = 0.25f * static_cast<float>(i % channels + 1);
                            }};
    std::vector<uint32_t> stored;
    resample::resize(source, 11, 17, [&](uint32_t y, const float* row) {
        stored.push_back(y);
        for (uint32_t i = 0; i < 11 * channels; ++i) EXPECT_NEAR(row[i], 0.25f * static_cast<float>(i % channels + 1), 1e-5);
    });
    std::vector<uint32_t> every_row(h);
    std::iota(every_row.begin(), every_row.end(), 0u);
    // Equality with 0 to 52 rules out a skipped row, a second read and a wrong order at once.
    EXPECT_EQ(loaded, every_row);
    std::vector<uint32_t> every_output(17);
    std::iota(every_output.begin(), every_output.end(), 0u);
    EXPECT_EQ(stored, every_output);
}

TEST(ResampleResize, AnEdgeStaysWhereItIsAndRingsAsLanczosDoes) {
    // Left half 0, right half 1, halved: the middle of the output lies between, the sides ring a little.
    const uint32_t w = 40;
    resample::Source source{w, 1, 1, [&](uint32_t, float* row) {
                                for (uint32_t x = 0; x < w; ++x) row[x] = x < w / 2 ? 0.0f : 1.0f;
                            }};
    std::vector<float> out;
    // The edge at source 20 falls between out[9] and out[10]. The window reaches 3 * 2 = 6 source
    // samples to each side, so out[0] and out[19] see one flat side only.
    resample::resize(source, 20, 1, [&](uint32_t, const float* row) { out.assign(row, row + 20); });
    ASSERT_EQ(out.size(), 20U);
    EXPECT_NEAR(out[0], 0.0f, 1e-6);
    EXPECT_NEAR(out[19], 1.0f, 1e-6);
    EXPECT_LT(out[8], 0.0f);  // the undershoot of the negative lobe
    EXPECT_GT(out[11], 1.0f);
    // The input has row[x] + row[39 - x] = 1, and mirrored weights that sum to 1 carry this over
    // to the output. A sampling grid shifted to one side would break it.
    for (uint32_t x = 0; x < 10; ++x) EXPECT_NEAR(out[x] + out[19 - x], 1.0f, 1e-5) << x;
}

// The output floats of reductions, enlargements and mixed resizes of each channel count, as
// fingerprints the resampler gave when these were written: a change in how any sum is formed,
// even in its last bit, shows here.
TEST(ResampleResize, KeepsTheReferenceOutputOfEachShape) {
    struct Case {
        uint32_t width, height;
        uint8_t channels;
        uint32_t target_width, target_height;
        uint64_t want;
    };
    const Case cases[] = {
        {97, 61, 3, 23, 17, 0xc0051cd00e0c9739ull},  {13, 7, 1, 40, 29, 0x813c4fabdcb3e5acull},
        {64, 48, 4, 31, 30, 0xddf764aeb49c797eull},  {50, 50, 2, 49, 7, 0xfbb29d40776b8f66ull},
        {30, 200, 3, 70, 9, 0x51a6292de8e7ca60ull},  {600, 400, 3, 205, 137, 0x8e871aec7bf773f9ull},
        {5, 5, 1, 1, 1, 0x0ae84c1542e67043ull},
    };
    for (const Case& c : cases) {
        const resample::Source source{c.width, c.height, c.channels, [&](uint32_t y, float* row) {
                                          for (uint32_t i = 0; i < c.width * c.channels; ++i) {
                                              // Remainders 0 to 250 become values from 0 to 1 that
                                              // jump between neighbours: i = 1, y = 0 gives 7919 %
                                              // 251 = 138, so 0.552.
                                              row[i] = static_cast<float>((i * 7919u + y * 104729u) % 251u) / 250.0f;
                                          }
                                      }};
        uint64_t hash = 14695981039346656037ull;  // FNV-1a over the bytes of the output rows
        resample::resize(source, c.target_width, c.target_height, [&](uint32_t, const float* row) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(row);
            for (std::size_t i = 0; i < std::size_t{c.target_width} * c.channels * sizeof(float); ++i) {
                // Each step builds on the hash so far, so the order of rows and bytes counts too.
                // The floats are hashed as they lie in memory, which ties the wanted values to one
                // byte order.
                hash = (hash ^ bytes[i]) * 1099511628211ull;
            }
        });
        EXPECT_EQ(hash, c.want) << c.width << "x" << c.height << " -> " << c.target_width << "x" << c.target_height;
    }
}

}  // namespace
}  // namespace vellumary
