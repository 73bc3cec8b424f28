// A full ledger: 400 days of 9 providers with 5 models each (18,000 buckets), read, written,
// loaded from disk and saved after one more call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/base/files.h"
#include "core/providers/catalog.h"
#include "core/usage/ledger.h"

namespace {

namespace fs = std::filesystem;
using namespace vellumary;

// One fixed day serves both the buckets and the clock in fixed_now(), so the cut-off falls in the
// same place whatever day the benchmark runs.
constexpr CalendarDay today{std::chrono::year(2026), std::chrono::December, std::chrono::day(15)};

UsageBuckets full_ledger() {
    UsageBuckets buckets;
    // Age 0 is today itself, so 400 kept days run from 15 December 2026 back to 11 November 2025.
    for (int age = 0; age < ledger::kept_days; ++age) {
        for (const ProviderInfo& provider : catalog::PROVIDERS) {
            for (int model = 0; model < 5; ++model) {
                UsageBucket bucket;
                // Going through sys_days subtracts real days across month and year ends: 15 days
                // before 15 December is 30 November.
                bucket.day = CalendarDay{std::chrono::sys_days(today) - std::chrono::days(age)};
                bucket.provider = std::string(provider.id);
                bucket.model = fmt::format("model-{}-{}", provider.id, model);
                bucket.calls = 40 + static_cast<uint64_t>(age);
                bucket.inputTokens = 123'456;
                bucket.outputTokens = 234'567;
                bucket.cacheHits = 3;
                bucket.savedInputTokens = 4'567;
                // The passes differ in day, provider or model, so the merged buckets stay separate
                // entries.
                ledger::merge_into(buckets, bucket);
            }
        }
    }
    return buckets;
}

LocalNow fixed_now() { return {UtcTime{std::chrono::sys_days(today) + std::chrono::hours(12)}, today}; }

struct BenchFolder {
    fs::path path;
    BenchFolder() {
        // mkdtemp writes the chosen name over the six X's, so it needs a modifiable buffer.
        std::string name = (fs::temp_directory_path() / "vellumary-bench.XXXXXX").string();
        path = ::mkdtemp(name.data());
    }
    // The benchmarks declare the folder before their ledger, so the ledger is destroyed first.
    ~BenchFolder() { fs::remove_all(path); }
};

void BM_UsageLedgerWrite(benchmark::State& state) {
    const UsageBuckets buckets = full_ledger();
    for (auto _ : state) benchmark::DoNotOptimize(ledger::write(buckets, std::nullopt));
    // One more write after the timed loop, just for the size of the text.
    state.counters["bytes"] = static_cast<double>(ledger::write(buckets, std::nullopt).size());
}
BENCHMARK(BM_UsageLedgerWrite)->Unit(benchmark::kMillisecond);

void BM_UsageLedgerParse(benchmark::State& state) {
    const std::string text = ledger::write(full_ledger(), std::nullopt);
    for (auto _ : state) benchmark::DoNotOptimize(ledger::parse(text));
}
BENCHMARK(BM_UsageLedgerParse)->Unit(benchmark::kMillisecond);

// A fresh ledger's first snapshot: clean-up, read, parse and the cut-off.
void BM_UsageLedgerLoad(benchmark::State& state) {
    BenchFolder folder;
    const fs::path path = folder.path / "usage.v2.json";
    files::SequenceCounter counter{0};
    (void)files::replace_file(path, ledger::write(full_ledger(), std::nullopt), counter);
    for (auto _ : state) {
        // A new object on each pass, so that each snapshot starts from the file; constructing and
        // destroying it is timed too.
        UsageLedger usage(path, std::nullopt, false, fixed_now);
        benchmark::DoNotOptimize(usage.snapshot());
    }
}
BENCHMARK(BM_UsageLedgerLoad)->Unit(benchmark::kMillisecond);

// One more call on a loaded ledger: the whole file is rewritten and flushed.
void BM_UsageLedgerSave(benchmark::State& state) {
    BenchFolder folder;
    const fs::path path = folder.path / "usage.v2.json";
    files::SequenceCounter counter{0};
    (void)files::replace_file(path, ledger::write(full_ledger(), std::nullopt), counter);
    // The snapshot below is taken before the timed loop, so the first add() does not pay for
    // loading the file.
    UsageLedger usage(path, std::nullopt, false, fixed_now);
    (void)usage.snapshot();
    UsageBucket call;
    call.calls = 1;
    // The names follow full_ledger()'s pattern for "OpenAI" and model 0 and stay the same on each
    // pass, so repeated calls do not bring in new models.
    for (auto _ : state) usage.add("OpenAI", "model-OpenAI-0", UsageKind::Translation, call);
}
BENCHMARK(BM_UsageLedgerSave)->Unit(benchmark::kMillisecond);

}  // namespace
