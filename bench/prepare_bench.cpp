/*
 * Times the work done on a source text before it is sent, on one generated document. The first
 * benchmark runs the preparing, fingerprinting and splitting steps by hand; the second makes a
 * whole request through a single call. Both build their inputs before the loop, so only the steps
 * themselves are timed.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "core/translate/cache_key.h"
#include "core/translate/chunker.h"
#include "core/translate/prepare.h"
#include "core/translate/sanitize.h"

namespace {

// About 200,000 characters of marked-up prose with references, paragraphs and sentences.
std::string marked_up_document() {
    const std::string paragraph =
        "<p>The <b>quick</b> brown fox &amp; the lazy dog met at the caf&eacute; again. "
        "Nobody knew why &mdash; not even the dog.</p>\n\n";
    std::string text;
    while (text.size() < 200'000) text += paragraph;
    return text;
}

vellumary::Settings bench_settings() {
    vellumary::Settings settings;
    settings.clipboard_max_size_kb = 1024;
    settings.providers["OpenAI"].model = "gpt-bench";
    return settings;
}

void BM_StripKeySplit(benchmark::State& state) {
    const std::string text = marked_up_document();
    for (auto _ : state) {
        // Each pass starts again from the raw text; the fingerprint and the split both take this
        // prepared result.
        const std::string prepared = vellumary::sanitize::prepared_text(text, true);
        auto fingerprint = vellumary::cache_key::source_fingerprint(prepared);
        auto parts = vellumary::chunker::split(prepared, vellumary::chunker::budget_default);
        benchmark::DoNotOptimize(fingerprint);
        benchmark::DoNotOptimize(parts);
    }
    // Throughput counts the raw marked-up bytes, not the prepared ones.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StripKeySplit)->Unit(benchmark::kMillisecond);

void BM_PrepareRequest(benchmark::State& state) {
    const std::string text = marked_up_document();
    const vellumary::Settings settings = bench_settings();
    // The name matches the key that bench_settings gives a model, so change both together.
    const auto& provider = *vellumary::catalog::find("OpenAI");
    for (auto _ : state) {
        auto prepared = vellumary::translate::prepare_request(
            vellumary::PrepareInput{std::nullopt, settings, provider, text, "de", 1, false});
        benchmark::DoNotOptimize(prepared);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PrepareRequest)->Unit(benchmark::kMillisecond);

}  // namespace
