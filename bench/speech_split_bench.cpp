// Cutting a read-aloud text into segments is linear in its length: half a megabyte and one
// megabyte of mixed text (prose sentences, ideographic sentences without spaces, words without
// sentence ends and runs without any white space), timed in the same iteration; the ratio of
// the two times stays near 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "src/platform/audio_segments.h"

namespace {

std::string mixed_text(std::size_t bytes) {
    const std::string prose = "The quick brown fox met Dr. Smith at 3.5 past noon! Did the dog see it? Nobody knew.\n";
    const std::string ideographic = "\u4ECA\u65E5\u306F\u826F\u3044\u5929\u6C17\u3067\u3059\u3002";
    std::string words;
    for (int i = 0; i < 900; ++i) words += "word ";
    const std::string run(6'000, 'x');
    std::string text;
    while (text.size() < bytes) {
        for (int i = 0; i < 40; ++i) text += prose;
        for (int i = 0; i < 400; ++i) text += ideographic;
        text += words;
        text += run;
        text += '\n';
    }
    text.resize(bytes);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    return text;
}

double milliseconds_to_split(const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    auto segments = vellumary::audio::split_for_speech(text);
    benchmark::DoNotOptimize(segments);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_SplitForSpeechHalfAndWholeMegabyte(benchmark::State& state) {
    const std::string half = mixed_text(512 * 1024);
    const std::string whole = mixed_text(1024 * 1024);
    double half_total = 0;
    double whole_total = 0;
    for (auto _ : state) {
        half_total += milliseconds_to_split(half);
        whole_total += milliseconds_to_split(whole);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["half_MB_ms"] = half_total / runs;
    state.counters["one_MB_ms"] = whole_total / runs;
    state.counters["ratio"] = whole_total / half_total;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(half.size() + whole.size()));
}
BENCHMARK(BM_SplitForSpeechHalfAndWholeMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
