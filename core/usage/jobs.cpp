/*
 * Runs the storage jobs over the usage ledger and the listed-prices file. The recording jobs turn
 * metered usage into a counter delta and add it without a report; the others answer with a
 * UsageReport that carries the request number back to whoever asked.
 */
#include "core/usage/jobs.h"

#include "core/base/log.h"

namespace vellumary::engine {

namespace {

constexpr std::string_view log_target = "vellumary_core::engine";

}  // namespace

void record_call_job(UsageLedger& ledger, std::string_view provider, std::string_view model, UsageKind kind,
                     const MeteredUsage& usage) {
    ledger.add(provider, model, kind, ledger::call_delta(usage));
}

void record_cache_hit_job(UsageLedger& ledger, std::string_view provider, std::string_view model, UsageKind kind,
                          const MeteredUsage& saved) {
    ledger.add(provider, model, kind, ledger::cache_hit_delta(saved));
}

void reset_usage_job(UsageLedger& ledger, const std::optional<std::filesystem::path>& listed_path, uint64_t request,
                     const UsageReporter& report) {
    // The reset comes before the snapshot, so the report shows the emptied counters and the new
    // reset time.
    ledger.reset();
    listed::ListedPrices prices = listed::read(listed_path);
    report(UsageReport{ledger.snapshot(), std::move(prices), request});
}

void load_usage_job(const std::optional<std::filesystem::path>& listed_path, uint64_t request, UsageLedger& ledger,
                    const UsageReporter& report) {
    // listed::read returns plain prices and no error, so this job has no early exit and each
    // request gets its report.
    listed::ListedPrices prices = listed::read(listed_path);
    report(UsageReport{ledger.snapshot(), std::move(prices), request});
}

void record_listed_prices_job(const std::optional<std::filesystem::path>& listed_path, const PriceListing& listing,
                              UsageLedger& ledger, const UsageReporter& report, files::FileSystemCalls& calls) {
    if (!listed_path) return;
    auto written = listed::merge_and_save(*listed_path, listing.provider, listing.models, listing.day, calls);
    if (!written) {
        log::warn(log_target, "[Usage] the listed prices of {} were not saved ({}).", listing.provider, written.error());
        return;
    }
    // The result has three outcomes: an error is logged, false means nothing was written and
    // nobody is told, and only true leads to a report.
    if (!*written) return;
    listed::ListedPrices prices;
    // The prices are read back from the file, so the report shows the merged list and not just
    // this provider's. If that fails, the report still goes out, with empty prices.
    if (auto loaded = listed::load(*listed_path, calls)) {
        prices = std::move(*loaded);
    } else {
        log::warn(log_target, "[Usage] the listed prices cannot be read ({})", loaded.error().text);
    }
    report(UsageReport{ledger.snapshot(), std::move(prices), listing.request});
}

}  // namespace vellumary::engine
