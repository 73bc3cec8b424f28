// The usage report over 10,000 buckets (9 providers, 5 models each, about 222 days), rebuilt as
// the usage screen rebuilds it in every frame, for each period; with listed prices for the
// providers the built-in table does not cover.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/providers/catalog.h"
#include "core/usage/report.h"

namespace {

using namespace vellumary;

constexpr CalendarDay today{std::chrono::year(2026), std::chrono::December, std::chrono::day(15)};
constexpr std::size_t bucket_count = 10'000;

std::vector<UsageBucket> snapshot() {
    std::vector<UsageBucket> buckets;
    buckets.reserve(bucket_count);
    for (int age = 0; buckets.size() < bucket_count; ++age) {
        for (const ProviderInfo& provider : catalog::PROVIDERS) {
            for (int model = 0; model < 5 && buckets.size() < bucket_count; ++model) {
                UsageBucket bucket;
                bucket.day = CalendarDay{std::chrono::sys_days(today) - std::chrono::days(age)};
                bucket.provider = std::string(provider.id);
                // The built-in table's first model for its providers, listed models for the rest.
                bucket.model = model == 0 && !provider.default_model.models[0].empty()
                                   ? std::string(provider.default_model.models[0])
                                   : fmt::format("vendor/model-{}", model);
                bucket.calls = 40;
                bucket.inputTokens = 123'456;
                bucket.outputTokens = 234'567;
                bucket.cachedInputTokens = 1'000;
                bucket.cacheHits = 3;
                bucket.savedInputTokens = 4'567;
                buckets.push_back(std::move(bucket));
            }
        }
    }
    return buckets;
}

listed::ListedPrices listing() {
    listed::ListedPrices prices;
    for (const ProviderInfo& provider : catalog::PROVIDERS) {
        for (int model = 0; model < 5; ++model) {
            listed::insert(prices, {std::string(provider.id), fmt::format("vendor/model-{}", model), 1'000'000, 2'000'000,
                                    std::nullopt, std::nullopt, CalendarDay{std::chrono::sys_days(today) - std::chrono::days(400)}});
        }
    }
    return prices;
}

void BM_UsageReportFrame(benchmark::State& state) {
    const std::vector<UsageBucket> buckets = snapshot();
    const listed::ListedPrices prices = listing();
    const auto period = static_cast<UsagePeriod>(state.range(0));
    for (auto _ : state) {
        const UsageSummary report = usage_report::build({buckets, &prices, today, period, std::nullopt});
        benchmark::DoNotOptimize(report.cost);
    }
    state.counters["buckets"] = static_cast<double>(buckets.size());
}
BENCHMARK(BM_UsageReportFrame)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
