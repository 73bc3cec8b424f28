/*
 * A cost is found by settling on a price first and multiplying the token counts by it afterwards.
 * cost_on_day turns one provider away, asks lookup for a price, and reports which source it came
 * from. lookup relies on builtin, which first fixes the table's model name and then picks among
 * that name's dated rows. cost_micros and bucket_costs both end in cost_on_day and differ in the
 * day they pass: the clock's or the bucket's.
 */
#include "core/usage/prices.h"

#include <limits>

namespace vellumary::prices {

namespace {

constexpr std::string_view local_server = "Ollama";
constexpr std::string_view unpriced_provider = "OllamaCloud";
constexpr uint64_t tokens_per_price_unit = 1'000'000;

// The table's model name that prices `model`: itself when a row names it, else the longest
// family row it continues with "-".
std::optional<std::string_view> matched_name(std::string_view provider, std::string_view model,
                                             std::span<const PriceRow> table) {
    std::optional<std::string_view> family;
    for (const PriceRow& row : table) {
        if (row.provider != provider) continue;
        // An exact name ends the search whatever its row's date, so a model whose own rows all
        // start later gets no price from a family row.
        if (row.model == model) return model;
        // The size test must come first, as it keeps the index of the character after the row's
        // name in range. That character must be "-": a family row "a" prices "a-b" but not "ab".
        const bool continues = row.family && model.size() > row.model.size() && model.starts_with(row.model) &&
                               model[row.model.size()] == '-';
        if (continues && (!family || row.model.size() > family->size())) family = row.model;
    }
    return family;
}

}  // namespace

std::optional<size_t> builtin(std::string_view provider, std::string_view model, CalendarDay day,
                              std::span<const PriceRow> table) {
    if (provider.empty() || model.empty()) return std::nullopt;
    const auto name = matched_name(provider, model, table);
    if (!name) return std::nullopt;
    std::optional<size_t> chosen;
    for (size_t index = 0; index < table.size(); ++index) {
        const PriceRow& row = table[index];
        if (row.provider != provider || row.model != *name) continue;
        // With the built-in rows, "gemini-3.8-flash" on 31 December 2026 skips the dated row and
        // costs 750'000 per million input tokens. From 1 January 2027 both rows qualify and the
        // dated one wins.
        if (row.effective_from && *row.effective_from > day) continue;
        // An absent date is earlier than any; of two equal dates the earlier row stays.
        if (!chosen || table[*chosen].effective_from < row.effective_from) chosen = index;
    }
    return chosen;
}

std::optional<ModelPrice> lookup(std::string_view provider, std::string_view model, CalendarDay day,
                                 const listed::ListedPrices& listed) {
    // A price of zero rather than none, so these calls have a known cost of 0 and do not count as
    // missing.
    if (provider == local_server) return ModelPrice{0, 0, 0, false};
    if (const auto row = builtin(provider, model, day)) {
        // The index fits BUILTIN because builtin was called with its default table.
        const PriceRow& price = BUILTIN[*row];
        return ModelPrice{price.cached_input_micro, price.input_micro, price.output_micro, false};
    }
    const listed::Listed* record = listed::lookup(listed, provider, model, day);
    // A record may hold just one of the two prices, or only the image capability. Half a price
    // would understate the cost, so it counts as none.
    if (record == nullptr || !record->input_micro || !record->output_micro) return std::nullopt;
    return ModelPrice{record->cached_input_micro, *record->input_micro, *record->output_micro, true};
}

CallCost cost_on_day(uint64_t input_tokens, uint64_t output_tokens, uint64_t cached_input_tokens,
                     std::string_view provider, std::string_view model, CalendarDay day,
                     const listed::ListedPrices& listed) {
    // Checked before lookup so that a listed price cannot give this provider a cost.
    if (provider == unpriced_provider) return {std::nullopt, PriceSource::NotPriced};
    const auto price = lookup(provider, model, day, listed);
    if (!price) return {std::nullopt, PriceSource::NoPrice};
    using u128 = unsigned __int128;
    // Without a cached price, cached tokens cost as much as ordinary input.
    const uint64_t cached_price = price->cached_input_micro.value_or(price->input_micro);
    // Each product fits 128 bits; their sum of three could pass 2^128 only with counts and
    // prices all near 2^64, so it is held at the top as well.
    const u128 products[] = {u128{input_tokens} * price->input_micro, u128{output_tokens} * price->output_micro,
                             u128{cached_input_tokens} * cached_price};
    u128 sum = 0;
    for (const u128 product : products) {
        const u128 next = sum + product;
        // Unsigned addition wraps, so a sum smaller than before means it passed the top.
        sum = next < sum ? std::numeric_limits<u128>::max() : next;
    }
    // Dividing once, after the sum, drops at most one fraction. 1,000 input tokens at 750'000 and
    // 200 output tokens at 3'750'000 make 1,500,000,000, which is 1,500 millionths.
    const u128 micros = sum / tokens_per_price_unit;
    const uint64_t held = micros > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                                        : static_cast<uint64_t>(micros);
    return {held, price->from_listed ? PriceSource::Listing : PriceSource::BuiltIn};
}

CallCost cost_micros(const std::optional<MeteredUsage>& usage, CallCost when_absent, std::string_view provider,
                     std::string_view model, const listed::ListedPrices& listed, const UsageClock& clock) {
    if (!usage) return when_absent;
    return cost_on_day(usage->input_tokens, usage->output_tokens, usage->cached_input_tokens, provider, model,
                       clock().local_day, listed);
}

// Both costs use the same provider, model and day, so either both have an amount or neither does.
BucketCosts bucket_costs(const UsageBucket& bucket, const listed::ListedPrices& listed) {
    return {cost_on_day(bucket.inputTokens, bucket.outputTokens, bucket.cachedInputTokens, bucket.provider,
                        bucket.model, bucket.day, listed),
            cost_on_day(bucket.savedInputTokens, bucket.savedOutputTokens, bucket.savedCachedInputTokens,
                        bucket.provider, bucket.model, bucket.day, listed)};
}

}  // namespace vellumary::prices
