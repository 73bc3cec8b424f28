/*
 * Checks that the resampler's output depends only on the stream and the two rates, not on how the
 * stream is cut into blocks. Most tests build a synthetic signal, send it through a fresh
 * resampler with run(), which processes the blocks and then flushes once, and compare the results
 * bit for bit or by a hash of their bytes. The others drive the resampler directly to look at the
 * state it carries between blocks: the filter, the last sample and the position of the next
 * output. The flush has to come last, since it gives out what was still waiting for a following
 * sample.
 */
#include "core/speech/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>

namespace vellumary {
namespace {

// A slow and a fast sine, with a peak of at most 0.9. The reference fingerprints below are taken
// over this signal, so any change to the formula changes them too.
std::vector<float> signal(size_t n) {
    std::vector<float> samples(n);
    for (size_t i = 0; i < n; ++i)
        samples[i] = 0.6f * std::sin(0.05f * static_cast<float>(i)) + 0.3f * std::sin(1.7f * static_cast<float>(i));
    return samples;
}

// Runs the stream through a fresh resampler, cut at the given lengths (the rest in a last block).
std::vector<float> run(uint32_t in_rate, uint32_t out_rate, std::span<const float> stream,
                       std::span<const size_t> cuts) {
    // The resampler keeps state between blocks, so each run needs a new one. The cuts must not add
    // up to more than the stream, or subspan would reach past its end.
    Resampler resampler(in_rate, out_rate);
    std::vector<float> out;
    size_t at = 0;
    for (const size_t len : cuts) {
        resample::process(resampler, stream.subspan(at, len), out);
        at += len;
    }
    resample::process(resampler, stream.subspan(at), out);
    resample::flush(resampler, out);
    return out;
}

// Compares bytes, not values, so it is stricter than ==: 0.0 and -0.0 count as different. The size
// check comes first and keeps memcmp inside both buffers.
bool bit_identical(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

constexpr uint32_t RATES[] = {8000, 11025, 16000, 22050, 24000, 44100, 48000};

TEST(Resampler, EveryCutOfAShortStreamGivesTheSameOutput) {
    // Eleven samples have ten places to cut, so 1,024 partitions for each of the 49 rate pairs;
    // every further sample would double that.
    const std::vector<float> stream = signal(11);
    for (const uint32_t in : RATES) {
        for (const uint32_t out : RATES) {
            const std::vector<float> whole = run(in, out, stream, {});
            // Each bit of the mask is a cut after that sample: every partition into blocks.
            for (uint32_t mask = 0; mask < (1u << (stream.size() - 1)); ++mask) {
                std::vector<size_t> cuts;
                size_t len = 0;
                for (size_t i = 0; i + 1 < stream.size(); ++i) {
                    ++len;
                    // Takes the finished length and starts the next at 0. Mask 0b101 cuts after
                    // samples 0 and 2, which gives lengths 1 and 2, and run() puts the other 8
                    // samples in its last block.
                    if (mask & (1u << i)) cuts.push_back(std::exchange(len, 0));
                }
                ASSERT_TRUE(bit_identical(whole, run(in, out, stream, cuts)))
                    << in << " -> " << out << " mask " << mask;
            }
        }
    }
}

TEST(Resampler, RandomCutsOfALongStreamAndEmptyBlocksGiveTheSameOutput) {
    const std::vector<float> stream = signal(50000);
    // The seed is fixed so that a failing set of cuts comes back on the next run with the same
    // standard library.
    std::mt19937 random(7);
    for (const auto& [in, out] : {std::pair{44100u, 16000u}, {48000u, 16000u}, {24000u, 48000u}, {24000u, 22050u},
                                  {11025u, 24000u}, {16000u, 16000u}}) {
        const std::vector<float> whole = run(in, out, stream, {});
        for (int round = 0; round < 3; ++round) {
            std::vector<size_t> cuts;
            size_t left = stream.size();
            // The lengths add up to the whole stream, so the last block that run() itself adds is
            // empty here.
            while (left > 0) {
                const size_t len = std::min(left, std::uniform_int_distribution<size_t>(0, 9000)(random));
                cuts.push_back(len);  // a length of 0 is an empty block
                left -= len;
            }
            EXPECT_TRUE(bit_identical(whole, run(in, out, stream, cuts))) << in << " -> " << out;
        }
        const std::vector<size_t> ones(stream.size(), 1);
        EXPECT_TRUE(bit_identical(whole, run(in, out, stream, ones))) << in << " -> " << out;
        // 50,000 / 8,192 is 6 whole blocks, which leaves 848 samples for the last one.
        const std::vector<size_t> big(stream.size() / 8192, 8192);
        EXPECT_TRUE(bit_identical(whole, run(in, out, stream, big))) << in << " -> " << out;
    }
}

// FNV-1a over the bytes of the samples.
uint64_t fingerprint(const std::vector<float>& samples) {
    // Hashes the floats as they lie in memory, so the value also depends on the machine's byte
    // order.
    uint64_t hash = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    for (size_t i = 0; i < samples.size() * sizeof(float); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// The outputs of one second in 10 ms blocks, as fingerprints the resampler gave when these were
// written: any change in how a sample is computed, even in its last bit, shows here.
TEST(Resampler, KeepsTheReferenceOutputOfEveryRatePair) {
    struct Case {
        uint32_t in, out;
        uint64_t want;
    };
    const Case cases[] = {
        {8000, 8000, 0xcc41adb125b6b22full},
        {8000, 11025, 0x7f379235878eb98bull},
        {8000, 16000, 0x47c3781f11a7a12cull},
        {8000, 22050, 0xa39ba4016b382529ull},
        {8000, 24000, 0xb8954b3b9e08df0full},
        {8000, 44100, 0xf8f3f4413b019e19ull},
        {8000, 48000, 0x77ccd9fb007c5395ull},
        {11025, 8000, 0xada99c0b19f95a33ull},
        {11025, 11025, 0xb19c81fcc57e1f7cull},
        {11025, 16000, 0x3c1ee73a19e495f8ull},
        {11025, 22050, 0x73198c15c69e3f3bull},
        {11025, 24000, 0x82e557d2faf4bbb6ull},
        {11025, 44100, 0xa51be3dd67eb2b24ull},
        {11025, 48000, 0x216cfe3788d102e5ull},
        {16000, 8000, 0x6b16bd81dca0f00full},
        {16000, 11025, 0x53f0f25c5a64ef68ull},
        {16000, 16000, 0xdd9d2c29fff18e73ull},
        {16000, 22050, 0xbadd8b46bad7f80eull},
        {16000, 24000, 0x619528f6a96accf0ull},
        {16000, 44100, 0x334217b69479caaaull},
        {16000, 48000, 0x4c47bddd9d617788ull},
        {22050, 8000, 0x0c577eaa7e43aacaull},
        {22050, 11025, 0xf19d712c53c18d98ull},
        {22050, 16000, 0x12cf52b2157dfe92ull},
        {22050, 22050, 0xe4cb23fdc2b3d2e0ull},
        {22050, 24000, 0x4f72c6ecadecf56aull},
        {22050, 44100, 0x7aafda0b44b925deull},
        {22050, 48000, 0x830a6747c2270445ull},
        {24000, 8000, 0x9bab5e91456eab0bull},
        {24000, 11025, 0x0dab255cb6eeada0ull},
        {24000, 16000, 0xd427bc1b79093b8full},
        {24000, 22050, 0xfa4ec4b9fad72a94ull},
        {24000, 24000, 0x98db51a8eda9c210ull},
        {24000, 44100, 0xc2f71dffab41d734ull},
        {24000, 48000, 0x7dce59d925850fcdull},
        {44100, 8000, 0x3347456e5fb1052eull},
        {44100, 11025, 0xa0f1d8ef310141cdull},
        {44100, 16000, 0x7616f3d9195d54e8ull},
        {44100, 22050, 0x720064e99bd1d377ull},
        {44100, 24000, 0xd78d349cf8009826ull},
        {44100, 44100, 0xff0b2911dbfdddb0ull},
        {44100, 48000, 0xd50234c9ebc62b54ull},
        {48000, 8000, 0xff053f60028533d9ull},
        {48000, 11025, 0x6c9a1c3222070258ull},
        {48000, 16000, 0x08299228a417b122ull},
        {48000, 22050, 0x18edc6152bf7fec1ull},
        {48000, 24000, 0x8621c846f7a21f2full},
        {48000, 44100, 0xf825a323ca527c37ull},
        {48000, 48000, 0xd6be87debcfcedddull},
    };
    for (const Case& c : cases) {
        const std::vector<float> stream = signal(c.in);
        const std::vector<size_t> blocks(100, c.in / 100);
        // Only 99 of the 100 blocks are passed as cuts, and run() sends the rest as the last
        // block. This matters where the rate does not divide by 100: at 11,025 Hz the blocks hold
        // 110 samples, 99 of them make 10,890, and the last takes 135.
        const std::vector<float> got = run(c.in, c.out, stream, std::span(blocks).first(99));
        EXPECT_EQ(fingerprint(got), c.want) << c.in << " -> " << c.out << std::hex << " gives 0x" << fingerprint(got);
    }
}

TEST(Resampler, OutputCountAndLowPassForEveryRatePair) {
    for (const uint32_t in : RATES) {
        for (const uint32_t out : RATES) {
            for (const size_t n : {size_t{1}, size_t{997}, size_t{in}}) {
                const std::vector<float> stream = signal(n);
                // Output k exists exactly when k * in < n * out.
                const uint64_t expected = (uint64_t{n} * out + in - 1) / in;
                // The expected count is n * out / in rounded up. For 997 samples from 44,100 to
                // 16,000 Hz that is 361.7, so 362.
                EXPECT_EQ(run(in, out, stream, {}).size(), expected) << in << " -> " << out << " n " << n;
            }
            EXPECT_EQ(Resampler(in, out).lowpass.has_value(), in > out) << in << " -> " << out;
        }
    }
    EXPECT_FALSE(Resampler(16000, 16000).lowpass);
    // A rate only 1 Hz above the output already brings in the filter; equal rates do not.
    EXPECT_TRUE(Resampler(16001, 16000).lowpass);
}

TEST(Resampler, DesignsTheLowPassOf48kTo16k) {
    const Resampler resampler(48000, 16000);
    ASSERT_TRUE(resampler.lowpass);
    const BiquadSection& s = resampler.lowpass->first;
    // With w = 2 pi x 0.45 x 16,000 / 48,000, cos w is about 0.588 and alpha = sin w / sqrt(2)
    // about 0.572, so b0 = (1 - 0.588) / 2 / 1.572 = 0.131. The three b values add up to 1 + a1 +
    // a2, about 0.524, so a constant signal passes at its own level.
    EXPECT_FLOAT_EQ(s.b0, 0.131106436f);
    EXPECT_FLOAT_EQ(s.b1, 0.262212873f);
    EXPECT_FLOAT_EQ(s.b2, 0.131106436f);
    EXPECT_FLOAT_EQ(s.a1, -0.747789204f);
    EXPECT_FLOAT_EQ(s.a2, 0.272214949f);
    // The step is the distance between two outputs, counted in input samples.
    EXPECT_EQ(resampler.step, 3.0);
}

TEST(Resampler, SameRatePassesSamplesThrough) {
    const std::vector<float> stream = signal(1000);
    EXPECT_TRUE(bit_identical(run(16000, 16000, stream, std::vector<size_t>{10, 300}), stream));
}

TEST(Resampler, WholeStepTakesEveryThirdFilteredSampleAndFlushAddsNothing) {
    const std::vector<float> stream = signal(48000);
    Resampler resampler(48000, 16000);
    std::vector<float> out;
    resample::process(resampler, stream, out);
    // Copied before the flush, so the comparison uses what process() left. The whole stream went
    // in as one block, so index 3 * k counts from the start of the stream.
    const std::vector<float> filtered = resampler.filtered;
    ASSERT_EQ(out.size(), 16000u);
    for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], filtered[3 * k]);
    resample::flush(resampler, out);
    // The next output would lie at input position 48,000, one past the last sample, so there is
    // nothing to hold or add.
    EXPECT_EQ(out.size(), 16000u);
}

TEST(Resampler, DoublingGivesMidpointsAndAMidpointWaitsForTheNextBlock) {
    Resampler resampler(8000, 16000);
    std::vector<float> out;
    const float first[] = {0.0f, 1.0f};
    resample::process(resampler, first, out);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 1.0f}));  // 1.5 waits
    const float second[] = {0.0f};
    resample::process(resampler, second, out);
    // The waiting output at 1.5 is the midpoint of 1.0, kept from the first block, and the new
    // 0.0. The one at 2.0 then falls exactly on the new sample.
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f}));
    resample::flush(resampler, out);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.0f}));  // the last held
}

TEST(Resampler, FlushAfter44kEmitsAtMostTheLastFilteredSample) {
    // With 1,001 samples and a step of 2.75625, output 363 lies at about 1000.52, between the last
    // sample and one that never comes. So process() holds it back, and the flush gives the last
    // filtered sample in its place.
    const std::vector<float> stream = signal(1001);
    Resampler resampler(44100, 16000);
    std::vector<float> out;
    resample::process(resampler, stream, out);
    const size_t before = out.size();
    resample::flush(resampler, out);
    // The step is longer than one input sample, so at most one output position can fall after the
    // last sample.
    ASSERT_LE(out.size() - before, 1u);
    if (out.size() > before) {
        EXPECT_EQ(out.back(), resampler.filtered.back());
    }
}

TEST(Resampler, EmptyBlockAndEarlyFlushChangeNothing) {
    Resampler resampler(44100, 16000);
    std::vector<float> out;
    resample::process(resampler, {}, out);
    resample::flush(resampler, out);
    EXPECT_TRUE(out.empty());
    // A flush before any sample has no last value to repeat. It must leave the counters at 0 as
    // well, or a stream that starts afterwards would be shifted.
    EXPECT_FALSE(resampler.last);
    EXPECT_EQ(resampler.consumed, 0u);
    EXPECT_EQ(resampler.next_out, 0u);
}

TEST(ResamplerDeath, RefusesAZeroRate) {
    // Each statement runs in a child process that must die with this message, so the abort does
    // not end the test program.
    EXPECT_DEATH(Resampler(0, 16000), "a rate is never zero");
    EXPECT_DEATH(Resampler(16000, 0), "a rate is never zero");
}

}  // namespace
}  // namespace vellumary
