// The usage report the usage screen shows: the snapshot's buckets of a period, one row per
// provider and model, each bucket priced on its own day, with the totals and the cache savings.
// Built from the snapshot, of which it copies nothing but the rows' names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/time_text.h"
#include "core/usage/clock.h"
#include "core/usage/ledger.h"
#include "core/usage/listed.h"

namespace vellumary {

// In the order of the period picker's items.
enum class UsagePeriod : uint8_t { Today = 0, Last7Days = 1, Last30Days = 2, All = 3 };

enum class RowPricing : uint8_t {
    Priced = 0,        // every bucket priced by the built-in table
    PricedListed = 1,  // every bucket priced, a provider's listed price among them
    NotPriced = 2,     // a provider that is never priced
    Missing = 3,       // some bucket had no price
};

struct UsageRow {
    std::optional<uint64_t> cost;        // millionths of a US dollar
    std::optional<uint64_t> saved_cost;  // what the cache hits saved
    std::string provider;
    std::string model;
    uint64_t calls = 0;
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
    uint64_t cached_input_tokens = 0;
    uint64_t cache_hits = 0;
    uint64_t saved_input_tokens = 0;
    uint64_t saved_output_tokens = 0;
    uint64_t saved_cached_input_tokens = 0;
    bool estimated = false;
    bool saved_estimated = false;
    RowPricing pricing = RowPricing::Priced;

    friend bool operator==(const UsageRow&, const UsageRow&) = default;
};

struct UsageSummary {
    std::vector<UsageRow> rows;  // by provider, then model, byte-wise
    uint64_t calls = 0;
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
    uint64_t cached_input_tokens = 0;
    uint64_t cache_hits = 0;
    uint64_t saved_input_tokens = 0;
    uint64_t saved_output_tokens = 0;
    uint64_t saved_cached_input_tokens = 0;
    uint64_t cost = 0;          // the rows' known costs
    bool cost_partial = false;  // a row that should have a cost has none
    uint64_t saved_cost = 0;
    bool estimated = false;
    bool saved_estimated = false;
    CalendarDay today{};
    std::optional<CalendarDay> period_start;  // none for All
    std::optional<UtcTime> reset_on;
    UsagePeriod period = UsagePeriod::All;

    friend bool operator==(const UsageSummary&, const UsageSummary&) = default;
};

struct UsageSummaryInput {
    std::span<const UsageBucket> buckets;  // in the ledger's order
    const listed::ListedPrices* listed = nullptr;
    CalendarDay today{};
    UsagePeriod period = UsagePeriod::All;
    std::optional<UtcTime> reset_on;
};

namespace usage_report {

// The first day of a period ending today; none for All (and for a start before the year 1).
[[nodiscard]] std::optional<CalendarDay> period_start(UsagePeriod period, CalendarDay today);

// A bounded period takes the days from its start to today; All takes every bucket, future ones too.
[[nodiscard]] bool includes(std::optional<CalendarDay> start, CalendarDay today, CalendarDay day);

[[nodiscard]] UsageSummary build(const UsageSummaryInput& input);

// The day the since line names: the last reset's local day, else the earliest bucket's day
// (whatever the period), else none.
[[nodiscard]] std::optional<CalendarDay> since_day(std::span<const UsageBucket> buckets,
                                                   std::optional<CalendarDay> reset_day);

// The calendar day a UTC instant falls on in the system's time zone.
[[nodiscard]] CalendarDay local_day_of(UtcTime time);

}  // namespace usage_report

}  // namespace vellumary
