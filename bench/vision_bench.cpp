// A 24-megapixel photo prepared for a vision model (2048 px, JPEG at quality 90) on one core,
// beside ImageMagick doing the same on the same file with one thread.
#include <benchmark/benchmark.h>

#include "core/vision/encode.h"
#include "core/vision/prepare.h"
#include "peer_program.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using vellumary::Picture;
using vellumary::bench::run;

// Smooth shapes with grain, so that neither the PNG nor the JPEG is unusually small.
Picture photo_like(uint32_t width, uint32_t height) {
    Picture p{width, height, 3, 8, {}, {}};
    p.samples8.resize(p.sample_count());
    // The fixed seed gives the same grain on every run of a build, so timings and sizes can be
    // compared.
    std::mt19937 random(42);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            // Before the grain the channels stay within 28 to 228, 38 to 218 and 48 to 208. With
            // up to 12 either way the extremes are 16 and 240, so the clamp below only matters if
            // these amplitudes grow.
            const double base[3] = {128 + 100 * std::sin(6.0 * u + 2.0 * v), 128 + 90 * std::cos(4.0 * v - 3.0 * u),
                                    128 + 80 * std::sin(9.0 * u * v)};
            for (int c = 0; c < 3; ++c) {
                const int value = static_cast<int>(base[c]) + grain(random);
                // Samples are interleaved by pixel, row after row: at width 6000, channel 1 of x =
                // 2, y = 1 is at (6000 + 2) * 3 + 1 = 18007.
                p.samples8[(std::size_t{y} * width + x) * 3 + c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    return p;
}

void BM_PrepareLargePhotoAgainstImageMagick(benchmark::State& state) {
    // Encoded once before the timing; both sides then start from these same JPEG bytes, ours in
    // memory and ImageMagick's in a file.
    const auto jpeg = vellumary::encode::jpeg(photo_like(6000, 4000));
    if (!jpeg) {
        state.SkipWithError("the input could not be encoded");
        return;
    }
    const auto folder = std::filesystem::temp_directory_path() / ("vellumary-vision-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto input = folder / "in.jpg";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // convert reads it.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()),
                                                  static_cast<std::streamsize>(jpeg->size()));
    ::setenv("MAGICK_THREAD_LIMIT", "1", 1);
    // The size is a box that keeps the proportions: 6000x4000 becomes 2048x1365, not a square.
    const std::vector<std::string> convert{"convert", "-limit", "thread", "1", input.string(), "-filter", "Lanczos",
                                           "-resize", "2048x2048", "-quality", "90", (folder / "out.jpg").string()};
    vellumary::bench::PeerTiming timing;
    std::size_t sent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto prepared = vellumary::prepare::prepare_image(*jpeg, 4'194'304, 2048);
        const auto middle = std::chrono::steady_clock::now();
        if (!prepared) {
            state.SkipWithError("the photo was not prepared");
            // SkipWithError does not leave the loop by itself. A break, not a return, also lets
            // the folder be removed below.
            break;
        }
        sent = prepared->bytes.size();
        benchmark::DoNotOptimize(prepared);
        if (!run(convert)) {
            state.SkipWithError("ImageMagick's convert did not run");
            break;
        }
        const auto end = std::chrono::steady_clock::now();
        // Start to middle is our share, middle to end is ImageMagick's, which includes reading and
        // writing its files.
        timing.add(state, start, middle, end);
    }
    std::filesystem::remove_all(folder);
    if (state.iterations() == 0) return;
    timing.report(state, "imagemagick");
    state.counters["sent_bytes"] = static_cast<double>(sent);
}
// With manual time the loop's own clock is not used, so each finished pass has to supply its time.
BENCHMARK(BM_PrepareLargePhotoAgainstImageMagick)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
