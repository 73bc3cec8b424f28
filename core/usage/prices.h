// What a call costs: the built-in price table, the choice between the local server (free), that
// table and the providers' listed prices, and the cost of token counts in millionths.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/usage/clock.h"
#include "core/usage/ledger.h"
#include "core/usage/listed.h"
#include "core/usage/meter.h"

namespace vellumary {

// Prices in millionths of the currency unit per million tokens.
struct PriceRow {
    std::optional<uint64_t> cached_input_micro;
    std::string_view provider;
    std::string_view model;
    std::string_view pricing_page;  // where the prices come from; the lookup does not read it
    uint64_t input_micro = 0;
    uint64_t output_micro = 0;
    std::optional<CalendarDay> effective_from;  // none: always applied
    bool family = false;  // also prices "{model}-{suffix}"
};

struct ModelPrice {
    std::optional<uint64_t> cached_input_micro;
    uint64_t input_micro = 0;
    uint64_t output_micro = 0;
    bool from_listed = false;

    friend bool operator==(const ModelPrice&, const ModelPrice&) = default;
};

enum class PriceSource : uint8_t { BuiltIn = 0, Listing = 1, NotPriced = 2, NoPrice = 3 };

// `micros` is present exactly when the source is BuiltIn or Listing.
struct CallCost {
    std::optional<uint64_t> micros;
    PriceSource source = PriceSource::NoPrice;

    friend bool operator==(const CallCost&, const CallCost&) = default;
};

namespace prices {

inline constexpr std::string_view openai_pricing = "https://platform.openai.com/docs/pricing";
inline constexpr std::string_view claude_pricing = "https://www.anthropic.com/pricing";
inline constexpr std::string_view gemini_pricing = "https://ai.google.dev/gemini-api/docs/pricing";
inline constexpr std::string_view grok_pricing = "https://docs.x.ai/docs/models";

inline constexpr CalendarDay gemini_flash_raise{std::chrono::year(2027), std::chrono::January, std::chrono::day(1)};

inline constexpr std::array<PriceRow, 8> BUILTIN{{
    {10'000, "OpenAI", "gpt-6-luna", openai_pricing, 100'000, 500'000, std::nullopt, false},
    {20'000, "OpenAI", "gpt-5.6-luna", openai_pricing, 200'000, 1'200'000, std::nullopt, false},
    {10'000, "Claude", "claude-haiku-5-5", claude_pricing, 100'000, 500'000, std::nullopt, false},
    {30'000, "Gemini", "gemini-3.5-flash-lite", gemini_pricing, 300'000, 2'500'000, std::nullopt, false},
    {75'000, "Gemini", "gemini-3.8-flash", gemini_pricing, 750'000, 3'750'000, std::nullopt, false},
    {150'000, "Gemini", "gemini-3.8-flash", gemini_pricing, 1'500'000, 7'500'000, gemini_flash_raise, false},
    {200'000, "Grok", "grok-4.3", grok_pricing, 1'250'000, 2'500'000, std::nullopt, false},
    {500'000, "Grok", "grok-4.7", grok_pricing, 2'000'000, 6'000'000, std::nullopt, false},
}};

// The index in BUILTIN of the row that prices the model on `day`.
[[nodiscard]] std::optional<size_t> builtin(std::string_view provider, std::string_view model, CalendarDay day,
                                            std::span<const PriceRow> table = BUILTIN);

// The local Ollama server is free; then the built-in table; then a listed record with both an
// input and an output price.
[[nodiscard]] std::optional<ModelPrice> lookup(std::string_view provider, std::string_view model, CalendarDay day,
                                               const listed::ListedPrices& listed);

// The cost of token counts on `day`, computed in 128 bits and held at the largest 64-bit value.
[[nodiscard]] CallCost cost_on_day(uint64_t input_tokens, uint64_t output_tokens, uint64_t cached_input_tokens,
                                   std::string_view provider, std::string_view model, CalendarDay day,
                                   const listed::ListedPrices& listed);

// The cost of one call today (local date); `when_absent` when there is no usage.
[[nodiscard]] CallCost cost_micros(const std::optional<MeteredUsage>& usage, CallCost when_absent,
                                   std::string_view provider, std::string_view model,
                                   const listed::ListedPrices& listed, const UsageClock& clock = usage::system_now);

struct BucketCosts {
    CallCost calls;  // what the calls cost
    CallCost saved;  // what the cache saved
};

// A bucket priced on its own day.
[[nodiscard]] BucketCosts bucket_costs(const UsageBucket& bucket, const listed::ListedPrices& listed);

}  // namespace prices

}  // namespace vellumary
