// The usage report over 10,000 buckets (9 providers, 5 models each, about 222 days), built as the
// usage screen builds it for a new snapshot, period or day, for each period; with listed prices
// for the providers the built-in table does not cover. Then the usage screen's steady frame over
// 10,000 buckets in 200 lines, the kept summary and the drawn panel.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/quiet_app.h"
#include "core/providers/catalog.h"
#include "core/usage/report.h"
#include "src/app/state/app.h"
#include "src/display/toolkit/headless.h"
#include "src/screens/usage_screen.h"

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

namespace {

using namespace vellumary;

constexpr std::size_t panel_lines = 200;
constexpr std::size_t panel_providers = 8;

// 10,000 buckets over 200 provider-and-model lines, 50 days of each, priced from the listings.
std::vector<UsageBucket> panel_snapshot(listed::ListedPrices& prices) {
    std::vector<UsageBucket> buckets;
    buckets.reserve(bucket_count);
    for (std::size_t i = 0; i < bucket_count; ++i) {
        const std::size_t line = i % panel_lines;
        UsageBucket bucket;
        bucket.day = CalendarDay{std::chrono::sys_days(today) - std::chrono::days(i / panel_lines)};
        bucket.provider = std::string(catalog::PROVIDERS[line % panel_providers].id);
        bucket.model = fmt::format("vendor/model-{}", line / panel_providers);
        bucket.calls = 40;
        bucket.inputTokens = 123'456;
        bucket.outputTokens = 234'567;
        bucket.cacheHits = 3;
        bucket.savedInputTokens = 4'567;
        buckets.push_back(std::move(bucket));
    }
    for (std::size_t line = 0; line < panel_lines; ++line) {
        listed::insert(prices, {std::string(catalog::PROVIDERS[line % panel_providers].id),
                                fmt::format("vendor/model-{}", line / panel_providers), 1'000'000, 2'000'000, std::nullopt,
                                std::nullopt, CalendarDay{std::chrono::sys_days(today) - std::chrono::days(400)}});
    }
    return buckets;
}

// The usage screen's whole pass in a window wide enough for columns: the summary, then the panel.
void BM_UsagePanelFrame(benchmark::State& state) {
    toolkit::Headless headless({}, {800, 640});
    App app(headless.context(), nullptr, bench::quiet_start(), bench::quiet_services());
    app.view_state.screen = Screen::Usage;
    app.usage_day = today;
    app.usage_loaded = true;
    UsageView& usage = app.view_state.usage;
    listed::ListedPrices prices;
    usage.buckets = panel_snapshot(prices);
    usage.listed_prices = std::move(prices);
    ++usage.snapshot;
    usage.period = UsagePeriod::All;
    bench::time_settled_frames(state, headless, app);
    state.counters["lines"] = static_cast<double>(usage_screen::report(usage, today).rows.size());
}
BENCHMARK(BM_UsagePanelFrame)->Unit(benchmark::kMillisecond);

}  // namespace
