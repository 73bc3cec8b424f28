/*
 * Checks how a price is found for a provider, model and day, and how token counts are turned into
 * a cost with it. The first tests pin which table row is chosen, the next how the table ranks
 * against dated listings, and the rest the arithmetic and the reported price source. The day comes
 * from the argument in a lookup, from the clock in `cost_micros` and from the bucket itself in
 * `bucket_costs`. Prices are in millionths per million tokens, so a cost is the sum of tokens
 * times price, divided by 1,000,000.
 */
#include "core/usage/prices.h"

#include <gtest/gtest.h>

#include "usage_support.h"

namespace vellumary {
namespace {

using test::day_of;

constexpr CalendarDay today = day_of(2026, 12, 15);

listed::ListedPrices listing_of(std::vector<listed::Listed> records) {
    listed::ListedPrices prices;
    for (auto& record : records) listed::insert(prices, std::move(record));
    return prices;
}

// Takes the prices in the order input, output, cached, whereas `ModelPrice` below is written
// cached, input, output. The day is the first one on which the listing applies.
listed::Listed record(std::string provider, std::string model, std::optional<uint64_t> input,
                      std::optional<uint64_t> output, std::optional<uint64_t> cached, CalendarDay day) {
    return {std::move(provider), std::move(model), input, output, cached, std::nullopt, day};
}

// The expected value is an index into the built-in table, so inserting or reordering rows there
// changes these numbers. The Gemini model has two rows, and the second takes over on 1 January
// 2027 and stays in force. Provider and model are compared with case.
TEST(BuiltinPrices, ChoosesTheRowByModelAndDay) {
    struct Case {
        std::string_view provider;
        std::string_view model;
        CalendarDay day;
        std::optional<size_t> row;
    };
    const Case cases[] = {
        {"OpenAI", "gpt-6-luna", today, 0},
        {"OpenAI", "gpt-5.6-luna", today, 1},
        {"Claude", "claude-haiku-5-5", today, 2},
        {"Gemini", "gemini-3.8-flash", day_of(2026, 12, 31), 4},
        {"Gemini", "gemini-3.8-flash", day_of(2027, 1, 1), 5},
        {"Gemini", "gemini-3.8-flash", day_of(2030, 6, 1), 5},
        {"Grok", "grok-4.7", today, 7},
        {"OpenAI", "gpt-6-luna-mini", today, std::nullopt},  // no family rows in the table
        {"OpenAI", "GPT-6-luna", today, std::nullopt},
        {"openai", "gpt-6-luna", today, std::nullopt},
        {"Claude", "gpt-6-luna", today, std::nullopt},
        {"OpenAI", "", today, std::nullopt},
        {"", "gpt-6-luna", today, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prices::builtin(c.provider, c.model, c.day), c.row) << c.provider << " " << c.model;
    }
}

TEST(BuiltinPrices, FamilyRowsPriceTheirSuffixedModels) {
    constexpr CalendarDay later = day_of(2027, 1, 1);
    // The last field lets a row also match its model name followed by "-" and a suffix, and the
    // field before it is the first day the row applies. A small table of its own keeps these cases
    // apart from the real prices.
    constexpr std::array<PriceRow, 5> table{{
        {std::nullopt, "P", "m", "", 1, 1, std::nullopt, true},
        {std::nullopt, "P", "m-pro", "", 2, 2, std::nullopt, true},
        {std::nullopt, "P", "m-pro", "", 3, 3, later, true},
        {std::nullopt, "P", "m-pro", "", 4, 4, later, false},
        {std::nullopt, "P", "x", "", 5, 5, std::nullopt, false},
    }};
    // `m-lite` is no row's exact name, so the family row `m` at index 0 prices it.
    EXPECT_EQ(prices::builtin("P", "m-lite", today, table), 0u);
    EXPECT_EQ(prices::builtin("P", "m-pro-max", today, table), 1u);  // the longest family wins
    EXPECT_EQ(prices::builtin("P", "m-pro-max", later, table), 2u);  // of equal dates, the earlier row
    // Rows 2 and 3 both name `m-pro` exactly and both start on this day, so the lower index
    // decides. Row 1 still matches but has no start date, and a row that has come into force goes
    // before it.
    EXPECT_EQ(prices::builtin("P", "m-pro", later, table), 2u);
    EXPECT_EQ(prices::builtin("P", "mx", today, table), std::nullopt);  // no "-" after the family name
    EXPECT_EQ(prices::builtin("P", "m-", today, table), 0u);
    // Row 4 has the family flag off, so `x` would match but `x-1` does not.
    EXPECT_EQ(prices::builtin("P", "x-1", today, table), std::nullopt);
}

TEST(PriceLookup, OllamaIsFreeThenTheTableThenCompleteListings) {
    const auto listed = listing_of({record("OpenRouter", "a/b", 7, 9, std::nullopt, day_of(2026, 12, 1)),
                                    record("OpenRouter", "half", 7, std::nullopt, 1, day_of(2026, 12, 1)),
                                    record("OpenAI", "gpt-6-luna", 1, 1, 1, day_of(2026, 12, 1))});
    EXPECT_EQ(prices::lookup("Ollama", "anything", today, listed), (ModelPrice{0, 0, 0, false}));
    // The listing for this model says 1 for each price, so getting the table's figures proves that
    // the table is asked first.
    EXPECT_EQ(prices::lookup("OpenAI", "gpt-6-luna", today, listed), (ModelPrice{10'000, 100'000, 500'000, false}));
    EXPECT_EQ(prices::lookup("OpenRouter", "a/b", today, listed), (ModelPrice{std::nullopt, 7, 9, true}));
    // One day before the listing starts there is no price, not a price of zero.
    EXPECT_EQ(prices::lookup("OpenRouter", "a/b", day_of(2026, 11, 30), listed), std::nullopt);
    // `half` has an input and a cached price but no output price, and such a listing is not used
    // at all. A missing cached price, as in `a/b`, is accepted.
    EXPECT_EQ(prices::lookup("OpenRouter", "half", today, listed), std::nullopt);
    EXPECT_EQ(prices::lookup("ollama", "m", today, listed), std::nullopt);
}

struct CostCase {
    std::string_view name;
    std::string_view provider;
    std::string_view model;
    MeteredUsage usage;
    CallCost cost;
};

TEST(CallCosts, FromTokensAndPrices) {
    const auto listed = listing_of({record("OpenRouter", "plain", 1'000, 2'000'000, std::nullopt, day_of(2026, 1, 1)),
                                    record("OpenRouter", "cheap-cache", 1'000, 1'000, 10, day_of(2026, 1, 1)),
                                    record("OllamaCloud", "m", 1'000, 1'000, 1'000, day_of(2026, 1, 1)),
                                    record("OpenRouter", "max", UINT64_MAX, UINT64_MAX, UINT64_MAX, day_of(2026, 1, 1))});
    // The worked example is 1,000 × 100,000 + 500 × 500,000 = 350,000,000, which divided by a
    // million gives 350. The remainder is dropped: 999 × 1,000 falls just short of a million and
    // costs 0, and one more token makes it 1. `OllamaCloud` stays unpriced although the listing
    // above has a complete record for it.
    const CostCase cases[] = {
        {"TheWorkedExample", "OpenAI", "gpt-6-luna", {1'000, 500, 0, false}, {350, PriceSource::BuiltIn}},
        {"CachedAtTheCachedPrice", "OpenAI", "gpt-6-luna", {0, 0, 1'000'000, false}, {10'000, PriceSource::BuiltIn}},
        {"RoundedDown", "OpenRouter", "plain", {999, 0, 0, false}, {0, PriceSource::Listing}},
        {"ExactlyOneMillionth", "OpenRouter", "plain", {1'000, 0, 0, false}, {1, PriceSource::Listing}},
        {"CachedWithoutCachedPriceAtInputPrice", "OpenRouter", "plain", {0, 0, 1'000'000, false},
         {1'000, PriceSource::Listing}},
        {"ListedCachedPrice", "OpenRouter", "cheap-cache", {0, 0, 1'000'000, false}, {10, PriceSource::Listing}},
        {"OllamaFree", "Ollama", "gemma3:4b", {UINT64_MAX, UINT64_MAX, UINT64_MAX, true}, {0, PriceSource::BuiltIn}},
        {"OllamaCloudNeverPriced", "OllamaCloud", "m", {1, 1, 1, false}, {std::nullopt, PriceSource::NotPriced}},
        {"LowerCaseOllamaIsNotFree", "ollama", "gemma3:4b", {1, 1, 1, false}, {std::nullopt, PriceSource::NoPrice}},
        {"UnknownModel", "OpenAI", "gpt-6-luna-mini", {1, 1, 1, false}, {std::nullopt, PriceSource::NoPrice}},
        {"EmptyModel", "OpenAI", "", {1, 1, 1, false}, {std::nullopt, PriceSource::NoPrice}},
        // 2^64-1 squared three times, over a million, is far beyond 64 bits.
        {"SaturatesAtTheTop", "OpenRouter", "max", {UINT64_MAX, UINT64_MAX, UINT64_MAX, false},
         {UINT64_MAX, PriceSource::Listing}},
        // The product passes 64 bits, the quotient does not.
        {"ProductPast64BitsQuotientWithin", "Grok", "grok-4.7", {UINT64_MAX / 6, 0, 0, false},
         {(UINT64_MAX / 6) * 2, PriceSource::BuiltIn}},
        {"ProductsPast64Bits", "Grok", "grok-4.7", {UINT64_MAX, 0, 0, false}, {UINT64_MAX, PriceSource::BuiltIn}},
    };
    // The clock's starting day must not lie before 1 January 2026, or the listings above would not
    // apply yet.
    test::SetClock clock;
    for (const CostCase& c : cases) {
        EXPECT_EQ(prices::cost_micros(c.usage, {}, c.provider, c.model, listed, clock.clock()), c.cost) << c.name;
    }
}

TEST(CallCosts, AbsentUsageGivesTheCallersAnswerAndTodayDecides) {
    test::SetClock clock;
    const CallCost absent{std::nullopt, PriceSource::NoPrice};
    EXPECT_EQ(prices::cost_micros(std::nullopt, absent, "OpenAI", "gpt-6-luna", {}, clock.clock()), absent);
    // Without usage the fallback comes back unchanged, even for a provider that would otherwise
    // answer `NotPriced`.
    EXPECT_EQ(prices::cost_micros(std::nullopt, CallCost{5, PriceSource::Listing}, "OllamaCloud", "m", {}, clock.clock()),
              (CallCost{5, PriceSource::Listing}));
    const MeteredUsage million_in{1'000'000, 0, 0, false};
    clock.set_day(day_of(2026, 12, 31));
    EXPECT_EQ(prices::cost_micros(million_in, absent, "Gemini", "gemini-3.8-flash", {}, clock.clock()).micros, 750'000u);
    clock.set_day(day_of(2027, 1, 1));
    EXPECT_EQ(prices::cost_micros(million_in, absent, "Gemini", "gemini-3.8-flash", {}, clock.clock()).micros,
              1'500'000u);
}

TEST(CallCosts, EachBucketIsPricedOnItsOwnDay) {
    // Two listings of one model are both kept, and the latest one that has started by the bucket's
    // day is used.
    const auto listed = listing_of({record("OpenRouter", "m", 1'000'000, 0, std::nullopt, day_of(2026, 1, 1)),
                                    record("OpenRouter", "m", 2'000'000, 0, std::nullopt, day_of(2026, 6, 1))});
    UsageBucket bucket;
    bucket.provider = "OpenRouter";
    bucket.model = "m";
    bucket.inputTokens = 1'000'000;
    bucket.savedInputTokens = 3'000'000;
    // The last day of the January listing: one million tokens cost 1,000,000 and the three million
    // saved ones 3,000,000. A day later both figures double.
    bucket.day = day_of(2026, 5, 31);
    auto costs = prices::bucket_costs(bucket, listed);
    EXPECT_EQ(costs.calls, (CallCost{1'000'000, PriceSource::Listing}));
    EXPECT_EQ(costs.saved, (CallCost{3'000'000, PriceSource::Listing}));
    bucket.day = day_of(2026, 6, 1);
    costs = prices::bucket_costs(bucket, listed);
    EXPECT_EQ(costs.calls.micros, 2'000'000u);
    EXPECT_EQ(costs.saved.micros, 6'000'000u);
    // Before the first listing the answer is `NoPrice`; the later prices are not applied
    // backwards.
    bucket.day = day_of(2025, 12, 31);
    EXPECT_EQ(prices::bucket_costs(bucket, listed).calls, (CallCost{std::nullopt, PriceSource::NoPrice}));
    bucket.provider = "Gemini";
    bucket.model = "gemini-3.8-flash";
    bucket.day = day_of(2026, 12, 31);
    EXPECT_EQ(prices::bucket_costs(bucket, listed).calls.micros, 750'000u);
    bucket.day = day_of(2027, 1, 1);
    EXPECT_EQ(prices::bucket_costs(bucket, listed).calls.micros, 1'500'000u);
}

}  // namespace
}  // namespace vellumary
