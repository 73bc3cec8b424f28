// One minute of 48 kHz mono audio resampled to 16 kHz as the dictation does it (blocks of 10 ms),
// beside sox converting the same audio as a WAV file, process start included.
#include <benchmark/benchmark.h>

#include "core/speech/resample.h"
#include "peer_program.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds one synthetic minute of sound, keeps it in memory and writes it to a temporary WAV. Each
// iteration runs the in-process resampler on the samples, then sox on the file, and a single clock
// reading ends the first span and starts the second. The three readings go to the timing object,
// which reports after the loop.
constexpr uint32_t IN_RATE = 48000;
constexpr uint32_t OUT_RATE = 16000;
// 480 samples at 48000 per second last 10 ms, so the minute's 2,880,000 samples make 6000 full
// blocks.
constexpr size_t BLOCK = 480;

std::vector<float> speech_like(size_t count) {
    std::vector<float> samples(count);
    // The fixed seed gives every run the same noise.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / IN_RATE;
        // The peak stays within 0.4 + 0.2 + 0.05 = 0.65, so the 16-bit conversion in write_wav has
        // no overflow.
        samples[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 3100 * t)) +
                     noise(random);
    }
    return samples;
}

void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<uint32_t>(samples.size() * 2);
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header less 8 is 36, plus the
    // data.
    out.write("RIFF", 4); u32(36 + bytes); out.write("WAVEfmt ", 8);
    // A 16-byte format block: PCM, one channel, the rate, 96000 bytes per second, 2 bytes per
    // frame, 16 bits.
    u32(16); u16(1); u16(1); u32(IN_RATE); u32(IN_RATE * 2); u16(2); u16(16);
    out.write("data", 4); u32(bytes);
    for (float x : samples) u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(x * 32767.0f))));
}

void BM_ResampleOneMinuteAgainstSox(benchmark::State& state) {
    const std::vector<float> input = speech_like(size_t{IN_RATE} * 60);
    // The process id keeps runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("vellumary-speech-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    write_wav(folder / "in.wav", input);
    const std::vector<std::string> sox{"sox", (folder / "in.wav").string(), "-r", "16000", (folder / "out.wav").string()};
    std::vector<float> output;
    output.reserve(size_t{OUT_RATE} * 60 + 16);
    vellumary::bench::PeerTiming timing;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Clearing keeps the capacity reserved above, room for 960,000 samples and 16 more.
        output.clear();
        // Built anew inside the timed span, so no state carries over and its setup counts, as
        // sox's start does.
        vellumary::Resampler resampler(IN_RATE, OUT_RATE);
        for (size_t at = 0; at < input.size(); at += BLOCK)
            vellumary::resample::process(resampler, std::span(input).subspan(at, std::min(BLOCK, input.size() - at)), output);
        // Must follow the last block, and is timed as part of the conversion.
        vellumary::resample::flush(resampler, output);
        benchmark::DoNotOptimize(output.data());
        const auto middle = std::chrono::steady_clock::now();
        if (!vellumary::bench::run(sox)) {
            state.SkipWithError("sox did not run (install the Debian package sox)");
            break;
        }
        const auto end = std::chrono::steady_clock::now();
        timing.add(state, start, middle, end);
    }
    std::filesystem::remove_all(folder);
    if (state.iterations() == 0) return;
    timing.report(state, "sox");
    state.counters["out_samples"] = static_cast<double>(output.size());
}
BENCHMARK(BM_ResampleOneMinuteAgainstSox)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
