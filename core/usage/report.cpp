/*
 * Dated usage buckets are folded into one row per provider and model, and the rows into totals.
 * build settles the period's first day, gets the sorted positions of the buckets inside it, and
 * adds each bucket's counters and price to the current group. finish then decides each row's
 * pricing state and whether its costs stand. The order matters: grouping relies on the sort, and
 * the totals must read finished rows because finish removes incomplete costs. Sums saturate
 * instead of wrapping.
 */
#include "core/usage/report.h"

#include <algorithm>
#include <ctime>
#include <string_view>

#include "core/usage/prices.h"

namespace vellumary::usage_report {

namespace {

namespace chr = std::chrono;
using ledger::saturating_add;

// Must match the provider that cost_on_day refuses to price. If the two differed, that provider's
// rows would end up as Missing and mark the total as partial.
constexpr std::string_view never_priced = "OllamaCloud";

// The sums of one provider and model so far, and how its buckets were priced.
struct RowSums {
    UsageRow row;
    // Once set it stays set: a single bucket without a price costs the whole row its amounts.
    bool any_missing = false;
    bool any_listed = false;
};

void add_counters(UsageRow& row, const UsageBucket& bucket) {
    row.calls = saturating_add(row.calls, bucket.calls);
    row.input_tokens = saturating_add(row.input_tokens, bucket.inputTokens);
    row.output_tokens = saturating_add(row.output_tokens, bucket.outputTokens);
    row.cached_input_tokens = saturating_add(row.cached_input_tokens, bucket.cachedInputTokens);
    row.cache_hits = saturating_add(row.cache_hits, bucket.cacheHits);
    row.saved_input_tokens = saturating_add(row.saved_input_tokens, bucket.savedInputTokens);
    row.saved_output_tokens = saturating_add(row.saved_output_tokens, bucket.savedOutputTokens);
    row.saved_cached_input_tokens = saturating_add(row.saved_cached_input_tokens, bucket.savedCachedInputTokens);
    // One estimated call is enough to mark the row, and later exact buckets do not clear it.
    row.estimated = row.estimated || bucket.estimatedCalls > 0;
    row.saved_estimated = row.saved_estimated || bucket.savedEstimatedHits > 0;
}

void add_price(RowSums& sums, const UsageBucket& bucket, const listed::ListedPrices& listed) {
    const prices::BucketCosts costs = prices::bucket_costs(bucket, listed);
    if (!costs.calls.micros || !costs.saved.micros) {
        // Amounts added by earlier buckets stay in the row for now; finish clears them.
        sums.any_missing = true;
        return;
    }
    sums.row.cost = saturating_add(sums.row.cost.value_or(0), *costs.calls.micros);
    sums.row.saved_cost = saturating_add(sums.row.saved_cost.value_or(0), *costs.saved.micros);
    // Looking at the calls' source is enough, since the savings of a bucket are priced from the
    // same record.
    sums.any_listed = sums.any_listed || costs.calls.source == PriceSource::Listing;
}

UsageRow finish(RowSums sums) {
    UsageRow row = std::move(sums.row);
    if (row.provider == never_priced) {
        row.pricing = RowPricing::NotPriced;
        row.cost.reset();
        row.saved_cost.reset();
    } else if (sums.any_missing) {
        // The sum of only some buckets would pass for the row's full cost, so the row shows none.
        row.pricing = RowPricing::Missing;
        row.cost.reset();
        row.saved_cost.reset();
    } else {
        row.pricing = sums.any_listed ? RowPricing::PricedListed : RowPricing::Priced;
        row.cost = row.cost.value_or(0);
        row.saved_cost = row.saved_cost.value_or(0);
    }
    return row;
}

void add_to_totals(UsageSummary& report, const UsageRow& row) {
    report.calls = saturating_add(report.calls, row.calls);
    report.input_tokens = saturating_add(report.input_tokens, row.input_tokens);
    report.output_tokens = saturating_add(report.output_tokens, row.output_tokens);
    report.cached_input_tokens = saturating_add(report.cached_input_tokens, row.cached_input_tokens);
    report.cache_hits = saturating_add(report.cache_hits, row.cache_hits);
    report.saved_input_tokens = saturating_add(report.saved_input_tokens, row.saved_input_tokens);
    report.saved_output_tokens = saturating_add(report.saved_output_tokens, row.saved_output_tokens);
    report.saved_cached_input_tokens = saturating_add(report.saved_cached_input_tokens, row.saved_cached_input_tokens);
    if (row.cost) report.cost = saturating_add(report.cost, *row.cost);
    if (row.saved_cost) report.saved_cost = saturating_add(report.saved_cost, *row.saved_cost);
    // Rows of 1,500 and of a missing price give a total of 1,500 marked partial. A NotPriced row
    // leaves the mark alone, as no cost is expected of it.
    report.cost_partial = report.cost_partial || (!row.cost && row.pricing != RowPricing::NotPriced);
    report.estimated = report.estimated || row.estimated;
    report.saved_estimated = report.saved_estimated || row.saved_estimated;
}

// The included buckets' positions, grouped by provider then model with the ledger's order kept
// inside a group; the grouping refers to the buckets' own texts.
std::vector<std::size_t> grouped_positions(const UsageSummaryInput& input, std::optional<CalendarDay> start) {
    std::vector<std::size_t> positions;
    positions.reserve(input.buckets.size());
    for (std::size_t i = 0; i < input.buckets.size(); ++i) {
        if (includes(start, input.today, input.buckets[i].day)) positions.push_back(i);
    }
    // Equal provider and model must end up side by side, because build compares a bucket only with
    // the last group. This order also becomes the order of the report's rows.
    std::ranges::stable_sort(positions, [&input](std::size_t a, std::size_t b) {
        const UsageBucket& x = input.buckets[a];
        const UsageBucket& y = input.buckets[b];
        if (const int c = x.provider.compare(y.provider); c != 0) return c < 0;
        return x.model.compare(y.model) < 0;
    });
    return positions;
}

}  // namespace

std::optional<CalendarDay> period_start(UsagePeriod period, CalendarDay today) {
    switch (period) {
        case UsagePeriod::Today: return today;
        // Today is itself one of the seven days: for the 10th the period starts on the 4th. The 30
        // days below work the same way with 29.
        case UsagePeriod::Last7Days: return usage::add_days(today, -6);
        case UsagePeriod::Last30Days: return usage::add_days(today, -29);
        case UsagePeriod::All: break;
    }
    return std::nullopt;
}

bool includes(std::optional<CalendarDay> start, CalendarDay today, CalendarDay day) {
    return !start || (*start <= day && day <= today);
}

UsageSummary build(const UsageSummaryInput& input) {
    // Static so that the reference below has an empty listing to bind to when the caller passes
    // none; prices then come from lookup's other sources.
    static const listed::ListedPrices no_listing;
    const listed::ListedPrices& listed = input.listed != nullptr ? *input.listed : no_listing;
    UsageSummary report;
    report.today = input.today;
    report.period = input.period;
    report.reset_on = input.reset_on;
    report.period_start = period_start(input.period, input.today);
    // A bounded period whose start falls before the calendar counts nothing rather than everything.
    if (input.period != UsagePeriod::All && !report.period_start) return report;

    std::vector<RowSums> groups;
    for (const std::size_t position : grouped_positions(input, report.period_start)) {
        const UsageBucket& bucket = input.buckets[position];
        // A new group starts where the provider or model changes from the previous position. Each
        // group therefore holds at least one bucket.
        if (groups.empty() || groups.back().row.provider != bucket.provider || groups.back().row.model != bucket.model) {
            // This reference is used only inside the block, since a later emplace_back may move
            // the groups in memory.
            RowSums& group = groups.emplace_back();
            group.row.provider = bucket.provider;
            group.row.model = bucket.model;
        }
        add_counters(groups.back().row, bucket);
        // Skipping the price here keeps any_missing unset for this provider; its counters are
        // still added above.
        if (bucket.provider != never_priced) add_price(groups.back(), bucket, listed);
    }
    report.rows.reserve(groups.size());
    for (RowSums& group : groups) report.rows.push_back(finish(std::move(group)));
    // Runs after finish, so a row with a missing price adds its token counts but no amount.
    for (const UsageRow& row : report.rows) add_to_totals(report, row);
    return report;
}

std::optional<CalendarDay> since_day(std::span<const UsageBucket> buckets, std::optional<CalendarDay> reset_day) {
    if (reset_day) return reset_day;
    // The buckets are ordered by provider and model rather than by day, so the whole span is
    // searched. An empty span yields end, which means no day.
    const auto earliest = std::ranges::min_element(buckets, {}, &UsageBucket::day);
    if (earliest == buckets.end()) return std::nullopt;
    return earliest->day;
}

CalendarDay local_day_of(UtcTime time) {
    // Rounding down, not toward zero, keeps an instant just before 1970 in the earlier second and
    // so on the right day.
    const auto seconds = chr::floor<chr::seconds>(time);
    const std::time_t stamp = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm local{};
    // When the time zone conversion fails, the UTC day stands in for the local one.
    if (::localtime_r(&stamp, &local) == nullptr) return CalendarDay{chr::floor<chr::days>(seconds)};
    // tm counts years from 1900 and months from 0, so tm_year 126 with tm_mon 0 is January 2026.
    return CalendarDay{chr::year(local.tm_year + 1900), chr::month(static_cast<unsigned>(local.tm_mon + 1)),
                       chr::day(static_cast<unsigned>(local.tm_mday))};
}

}  // namespace vellumary::usage_report
