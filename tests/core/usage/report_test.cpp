/*
 * Checks how daily usage buckets are turned into a summary for a chosen period. Buckets inside the
 * period are merged into one row per provider and model, each bucket is priced on its own day, and
 * the rows feed the totals. The tests therefore look at rows and totals together, above all where
 * a price is absent or a sum reaches the 64-bit limit. The day shown as the start of the records
 * comes from a separate function, `since_day`, which does not depend on the period.
 */
#include "core/usage/report.h"

#include <gtest/gtest.h>

#include <limits>

#include "usage_support.h"

namespace vellumary {
namespace {

using test::day_of;

constexpr uint64_t top = std::numeric_limits<uint64_t>::max();
// A fixed day instead of the real one. The 7-day and 30-day windows reach back into 2026 from
// here, and the Gemini price changes on this very day.
constexpr CalendarDay today = day_of(2027, 1, 1);

// Sets `calls` to 1, so the call count of a row or report equals the number of buckets merged into
// it unless a test overrides it.
UsageBucket bucket(CalendarDay day, std::string provider, std::string model, uint64_t input, uint64_t output) {
    UsageBucket b;
    b.day = day;
    b.provider = std::move(provider);
    b.model = std::move(model);
    b.calls = 1;
    b.inputTokens = input;
    b.outputTokens = output;
    return b;
}

// A null `listed` means that no listings are given, which leaves the built-in prices. The reset
// time is left out here and has its own test.
UsageSummary report_of(const std::vector<UsageBucket>& buckets, UsagePeriod period,
                      const listed::ListedPrices* listed = nullptr) {
    return usage_report::build({buckets, listed, today, period, std::nullopt});
}

std::vector<std::pair<std::string, std::string>> names(const UsageSummary& report) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const UsageRow& row : report.rows) out.emplace_back(row.provider, row.model);
    return out;
}

TEST(UsageSummary, EachPeriodTakesItsDaysAndOnlyAllTakesTheFuture) {
    std::vector<UsageBucket> buckets;
    // The days sit on both sides of each boundary: 26 December is the first of the seven days and
    // 25 December is just outside, as 3 and 2 December are for the thirty. The last one is
    // tomorrow, which the bounded periods leave out.
    const CalendarDay days[] = {today,           day_of(2026, 12, 26), day_of(2026, 12, 25), day_of(2026, 12, 3),
                                day_of(2026, 12, 2), day_of(2027, 1, 2)};
    for (const CalendarDay day : days) buckets.push_back(bucket(day, "Ollama", "llama", 1, 1));
    struct Case {
        UsagePeriod period;
        std::optional<CalendarDay> start;
        uint64_t calls;
    };
    const Case cases[] = {
        {UsagePeriod::Today, today, 1},
        {UsagePeriod::Last7Days, day_of(2026, 12, 26), 2},   // today and the six days before it
        {UsagePeriod::Last30Days, day_of(2026, 12, 3), 4},   // today and the 29 days before it
        {UsagePeriod::All, std::nullopt, 6},                 // the bucket dated tomorrow as well
    };
    for (const Case& c : cases) {
        const UsageSummary report = report_of(buckets, c.period);
        EXPECT_EQ(report.period_start, c.start) << int(c.period);
        EXPECT_EQ(report.calls, c.calls) << int(c.period);
        EXPECT_EQ(report.period, c.period);
        EXPECT_EQ(report.today, today);
    }
}

TEST(UsageSummary, RowsGroupByProviderThenModelComparingBytes) {
    // Upper case sorts before lower case, so `B` comes first and `b` last. Provider and model are
    // compared separately: joined into one string, `OpenAICompatible` would sort before `OpenAI`
    // with `m`, because `C` is less than `m`.
    const std::vector<UsageBucket> buckets = {
        bucket(today, "b", "m", 1, 0),         bucket(today, "OpenAICompatible", "m", 1, 0),
        bucket(today, "B", "z", 1, 0),         bucket(today, "B", "Z", 1, 0),
        bucket(today, "OpenAI", "m", 1, 0),    bucket(today, "b", "m", 1, 0),
    };
    const UsageSummary report = report_of(buckets, UsagePeriod::All);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"B", "Z"}, {"B", "z"}, {"OpenAI", "m"}, {"OpenAICompatible", "m"}, {"b", "m"}};
    EXPECT_EQ(names(report), expected);
    // The two `b` buckets stand first and last in the input, so merging must not rely on equal
    // buckets being neighbours.
    EXPECT_EQ(report.rows.back().calls, 2u);
    EXPECT_EQ(report.rows.back().input_tokens, 2u);
}

TEST(UsageSummary, AModelOnTwoDaysIsOneRowPricedDayByDay) {
    // The flash model's price doubles on the first day of 2027.
    const std::vector<UsageBucket> buckets = {
        bucket(day_of(2026, 12, 31), "Gemini", "gemini-3.8-flash", 1'000'000, 1'000'000),
        bucket(today, "Gemini", "gemini-3.8-flash", 1'000'000, 1'000'000),
    };
    const UsageSummary report = report_of(buckets, UsagePeriod::Last7Days);
    ASSERT_EQ(report.rows.size(), 1u);
    const UsageRow& row = report.rows[0];
    EXPECT_EQ(row.calls, 2u);
    EXPECT_EQ(row.input_tokens, 2'000'000u);
    // The first day costs 750,000 for input and 3,750,000 for output, and the second twice that.
    // Pricing the summed tokens on a single day would give 9,000,000 or 18,000,000 instead.
    EXPECT_EQ(row.cost, std::optional<uint64_t>(4'500'000 + 9'000'000));
    // Nothing was saved, but the model has a price, so the saved cost is a known 0 and not absent.
    EXPECT_EQ(row.saved_cost, std::optional<uint64_t>(0));
    EXPECT_EQ(row.pricing, RowPricing::Priced);
    EXPECT_EQ(report.cost, 13'500'000u);
    EXPECT_FALSE(report.cost_partial);
}

TEST(UsageSummary, PricingOfEachKindOfRow) {
    listed::ListedPrices listing;
    listed::insert(listing, {"OpenRouter", "vendor/model", 1'000'000, 2'000'000, std::nullopt, std::nullopt,
                             day_of(2026, 1, 1)});
    // This bucket has both paid and saved tokens, so the two costs of its row can be told apart.
    // Two million input tokens at 100,000 per million cost 200,000, and the saved million of each
    // kind is worth 100,000, 500,000 and 10,000.
    UsageBucket saved = bucket(today, "OpenAI", "gpt-6-luna", 2'000'000, 0);
    saved.cacheHits = 3;
    saved.savedInputTokens = 1'000'000;
    saved.savedOutputTokens = 1'000'000;
    saved.savedCachedInputTokens = 1'000'000;
    const std::vector<UsageBucket> buckets = {
        saved,
        bucket(today, "OpenAI", "no-such-model", 1'000'000, 1'000'000),
        bucket(today, "OllamaCloud", "cloud-model", 1'000'000, 1'000'000),
        bucket(today, "Ollama", "llama", 5'000'000, 5'000'000),
        bucket(today, "OpenRouter", "vendor/model", 1'000'000, 1'000'000),
    };
    const UsageSummary report = report_of(buckets, UsagePeriod::Today, &listing);
    ASSERT_EQ(report.rows.size(), 5u);
    struct Expected {
        std::string_view model;
        RowPricing pricing;
        std::optional<uint64_t> cost;
        std::optional<uint64_t> saved_cost;
    };
    // Rows by provider: Ollama, OllamaCloud, OpenAI (gpt-6-luna, no-such-model), OpenRouter.
    const Expected expected[] = {
        {"llama", RowPricing::Priced, 0, 0},
        {"cloud-model", RowPricing::NotPriced, std::nullopt, std::nullopt},
        {"gpt-6-luna", RowPricing::Priced, 200'000, 100'000 + 500'000 + 10'000},
        {"no-such-model", RowPricing::Missing, std::nullopt, std::nullopt},
        {"vendor/model", RowPricing::PricedListed, 3'000'000, 0},
    };
    for (std::size_t i = 0; i < report.rows.size(); ++i) {
        EXPECT_EQ(report.rows[i].model, expected[i].model) << i;
        EXPECT_EQ(report.rows[i].pricing, expected[i].pricing) << i;
        EXPECT_EQ(report.rows[i].cost, expected[i].cost) << i;
        EXPECT_EQ(report.rows[i].saved_cost, expected[i].saved_cost) << i;
    }
    // The missing price makes the total partial; the never-priced row does not.
    EXPECT_TRUE(report.cost_partial);
    // The rows without a cost add nothing to the sum, so the total is still given, with
    // `cost_partial` telling that it is incomplete.
    EXPECT_EQ(report.cost, 200'000u + 3'000'000u);
    EXPECT_EQ(report.saved_cost, 610'000u);
    EXPECT_EQ(report.cache_hits, 3u);
    EXPECT_EQ(report.saved_cached_input_tokens, 1'000'000u);
}

TEST(UsageSummary, ANeverPricedRowAloneLeavesTheTotalWhole) {
    const UsageSummary report = report_of({bucket(today, "OllamaCloud", "m", 10, 10)}, UsagePeriod::Today);
    EXPECT_FALSE(report.cost_partial);
    // A total of 0 here is complete, since a row that is never priced does not count as a gap.
    EXPECT_EQ(report.cost, 0u);
}

TEST(UsageSummary, OneBucketWithoutPriceLeavesItsWholeRowWithoutCost) {
    // The same model on a day with a price and on one without: the earlier listing starts later.
    listed::ListedPrices listing;
    listed::insert(listing, {"OpenRouter", "late/model", 1'000'000, 1'000'000, std::nullopt, std::nullopt,
                             day_of(2026, 12, 31)});
    const std::vector<UsageBucket> buckets = {
        bucket(day_of(2026, 12, 30), "OpenRouter", "late/model", 1'000'000, 0),
        bucket(today, "OpenRouter", "late/model", 1'000'000, 0),
    };
    const UsageSummary report = report_of(buckets, UsagePeriod::Last7Days, &listing);
    ASSERT_EQ(report.rows.size(), 1u);
    // Today's bucket alone would cost 1,000,000, but showing that for the row would hide the
    // unpriced day, so the row gives no cost at all.
    EXPECT_EQ(report.rows[0].pricing, RowPricing::Missing);
    EXPECT_EQ(report.rows[0].cost, std::nullopt);
    EXPECT_TRUE(report.cost_partial);
}

TEST(UsageSummary, CostsAndCountersStopAtTheLargestValue) {
    // Sums stop at the top instead of wrapping round. The row's calls would be `top - 1` + 5,
    // which wraps to 3, and its input tokens would wrap to 999,999.
    UsageBucket huge = bucket(today, "Grok", "grok-4.7", top, 0);  // twice what 64 bits hold
    huge.calls = top - 1;
    UsageBucket small = bucket(today, "Grok", "grok-4.7", 1'000'000, 0);
    small.calls = 5;
    const UsageSummary report = report_of({huge, small, bucket(today, "OpenAI", "gpt-6-luna", 10'000'000, 0)},
                                         UsagePeriod::Today);
    ASSERT_EQ(report.rows.size(), 2u);
    EXPECT_EQ(report.rows[0].cost, std::optional<uint64_t>(top));
    EXPECT_EQ(report.rows[0].calls, top);
    EXPECT_EQ(report.rows[0].input_tokens, top);
    // The OpenAI row adds another 1,000,000 to a total that is already full, so the limit must
    // hold when rows are added up as well as within a row.
    EXPECT_EQ(report.cost, top);
    EXPECT_EQ(report.calls, top);
    EXPECT_EQ(report.input_tokens, top);
}

TEST(UsageSummary, EstimatedFlagsComeFromAnyBucket) {
    UsageBucket estimated = bucket(today, "OpenAI", "gpt-6-luna", 1, 1);
    estimated.estimatedCalls = 1;
    UsageBucket saved = bucket(day_of(2026, 12, 31), "Claude", "claude-haiku-5-5", 1, 1);
    saved.savedEstimatedHits = 2;
    // The unestimated OpenAI bucket comes before the estimated one of the same row, and the flag
    // must survive the merge. The two flags are kept apart: estimated calls set one and estimated
    // cache hits the other, and the report carries both.
    const UsageSummary report = report_of({bucket(day_of(2026, 12, 30), "OpenAI", "gpt-6-luna", 1, 1), estimated, saved},
                                         UsagePeriod::All);
    ASSERT_EQ(report.rows.size(), 2u);
    EXPECT_FALSE(report.rows[0].estimated);  // Claude
    EXPECT_TRUE(report.rows[0].saved_estimated);
    EXPECT_TRUE(report.rows[1].estimated);
    EXPECT_FALSE(report.rows[1].saved_estimated);
    EXPECT_TRUE(report.estimated);
    EXPECT_TRUE(report.saved_estimated);
}

TEST(UsageSummary, NoBucketsGiveNoRowsAndNoSinceDay) {
    const UsageSummary report = report_of({}, UsagePeriod::All);
    EXPECT_TRUE(report.rows.empty());
    EXPECT_FALSE(report.cost_partial);
    EXPECT_EQ(usage_report::since_day({}, std::nullopt), std::nullopt);
}

TEST(UsageSummary, TheSinceDayIsTheResetsElseTheEarliestBucketsOfAnyPeriod) {
    // The earliest day stands in the middle, so taking the first or last bucket would give a wrong
    // answer.
    const std::vector<UsageBucket> buckets = {bucket(day_of(2026, 11, 5), "Ollama", "a", 1, 1),
                                              bucket(day_of(2026, 3, 9), "Ollama", "b", 1, 1),
                                              bucket(today, "Ollama", "c", 1, 1)};
    EXPECT_EQ(usage_report::since_day(buckets, std::nullopt), std::optional(day_of(2026, 3, 9)));
    // After a reset its day is shown even though older buckets remain in the snapshot.
    EXPECT_EQ(usage_report::since_day(buckets, day_of(2026, 12, 20)), std::optional(day_of(2026, 12, 20)));
    // The reset day is enough by itself, with no buckets to look at.
    EXPECT_EQ(usage_report::since_day({}, day_of(2026, 12, 20)), std::optional(day_of(2026, 12, 20)));
}

TEST(UsageSummary, TheResetTimeIsCopied) {
    const UtcTime reset{std::chrono::sys_days(day_of(2026, 12, 20)) + std::chrono::hours(12)};
    const std::vector<UsageBucket> none;
    // The reset time reaches the report unchanged, even with no buckets and no listings.
    const UsageSummary report = usage_report::build({none, nullptr, today, UsagePeriod::Last30Days, reset});
    EXPECT_EQ(report.reset_on, std::optional(reset));
    // Noon in UTC falls on the same calendar day in every zone within twelve hours of it.
    const CalendarDay local = usage_report::local_day_of(reset);
    // The local day depends on the zone of the machine running the test, so a difference of one
    // day is accepted. At UTC+14, for example, noon on the 20th is already 02:00 on the 21st.
    EXPECT_LE(std::chrono::abs(std::chrono::sys_days(local) - std::chrono::sys_days(day_of(2026, 12, 20))),
              std::chrono::days(1));
}

}  // namespace
}  // namespace vellumary
