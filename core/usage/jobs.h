// The usage storage jobs as plain functions over the ledger and the listed-prices file; the
// engine runs them on its first persistence worker and hands `UsageReport`s to the event queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/providers/adapter.h"
#include "core/usage/ledger.h"
#include "core/usage/listed.h"
#include "core/usage/meter.h"

namespace vellumary {

// What `AppEvent::UsageChanged` carries.
struct UsageReport {
    UsageSnapshot snapshot;
    listed::ListedPrices prices;
    uint64_t request = 0;

    friend bool operator==(const UsageReport&, const UsageReport&) = default;
};

// Called after every lock of the stores was released.
using UsageReporter = std::function<void(UsageReport report)>;

// A provider's model list as the application received it, on its local day.
struct PriceListing {
    std::vector<ListedModel> models;
    std::string provider;
    uint64_t request = 0;
    CalendarDay day{};
};

namespace engine {

void record_call_job(UsageLedger& ledger, std::string_view provider, std::string_view model, UsageKind kind,
                     const MeteredUsage& usage);
void record_cache_hit_job(UsageLedger& ledger, std::string_view provider, std::string_view model, UsageKind kind,
                          const MeteredUsage& saved);

// Empties the counters, stamps the reset time, then reports the snapshot and the listed prices.
void reset_usage_job(UsageLedger& ledger, const std::optional<std::filesystem::path>& listed_path, uint64_t request,
                     const UsageReporter& report);

// Reports the snapshot and the listed prices, always.
void load_usage_job(const std::optional<std::filesystem::path>& listed_path, uint64_t request, UsageLedger& ledger,
                    const UsageReporter& report);

// Merges the listing into the listed-prices file; reports only when the file was written.
void record_listed_prices_job(const std::optional<std::filesystem::path>& listed_path, const PriceListing& listing,
                              UsageLedger& ledger, const UsageReporter& report,
                              files::FileSystemCalls& calls = files::real_calls());

}  // namespace engine

}  // namespace vellumary
