/*
 * Each metered call or cache hit is written to the log and then passed on to the caller's
 * UsageSink. The delta functions turn the same counts into ledger counters, with spent and saved
 * tokens in separate fields so the two never mix. Estimates go from text to a UTF-16 weight and
 * from there to tokens, summed over a prompt's messages. No state is kept between calls.
 */
#include "core/usage/meter.h"

#include "core/base/log.h"
#include "core/base/unicode.h"

namespace vellumary::meter {

namespace {

constexpr std::string_view log_target = "vellumary_core::usage::meter";
constexpr uint64_t weight_per_token = 4;

std::string_view yes_no(bool value) { return value ? "true" : "false"; }

}  // namespace

void record(UsageSink& sink, std::string_view provider, std::string_view model, UsageKind kind,
            const MeteredUsage& usage) {
    log::info(log_target, "[Usage] {} {} {} in={} out={} cached={} estimated={}", provider, model,
              usage_kind_name(kind), usage.input_tokens, usage.output_tokens, usage.cached_input_tokens,
              yes_no(usage.estimated));
    sink.record_call(provider, model, kind, usage);
}

void record_cache_hit(UsageSink& sink, std::string_view provider, std::string_view model, UsageKind kind,
                      const MeteredUsage& saved) {
    log::info(log_target, "[Usage] {} {} {} cache hit saved in={} out={} cached={} estimated={}", provider, model,
              usage_kind_name(kind), saved.input_tokens, saved.output_tokens, saved.cached_input_tokens,
              yes_no(saved.estimated));
    sink.record_cache_hit(provider, model, kind, saved);
}

// "Hi é" weighs 1 + 1 + 1 + 2 = 5. Both halves of a surrogate pair lie above U+2E80, which is how
// one emoji comes to 8.
uint64_t text_weight(std::string_view text) {
    uint64_t weight = 0;
    for (const char16_t unit : unicode::to_utf16(text)) {
        if (unit < 0x80) {
            weight += 1;
        } else if (unit < 0x2E80) {
            weight += 2;
        } else {
            weight += 4;
        }
    }
    return weight;
}

uint64_t estimate_text_tokens(std::string_view text) { return tokens_of_weight(text_weight(text)); }

// The remainder is tested apart because adding 3 before the division could wrap near 2^64. A
// weight of 5 gives 1 + 1 = 2 tokens, and 0 stays 0.
uint64_t tokens_of_weight(uint64_t weight) {
    return weight / weight_per_token + (weight % weight_per_token != 0 ? 1 : 0);
}

uint64_t estimate_tokens(const ChatRequest& prompt) {
    uint64_t messages = 0;
    for (const ChatMessage& message : prompt.messages) {
        // Rounding each message up means two one-letter messages count 2 tokens, though their
        // joined weight of 2 would give 1.
        messages = ledger::saturating_add(messages, estimate_text_tokens(message.text));
    }
    return ledger::saturating_add(estimate_text_tokens(prompt.system), messages);
}

}  // namespace vellumary::meter

namespace vellumary::ledger {

// Provider, model and day are not set here. The estimate flag becomes a count of calls, so summed
// deltas tell how many were estimated.
UsageBucket call_delta(const MeteredUsage& usage) {
    UsageBucket delta;
    delta.calls = 1;
    delta.inputTokens = usage.input_tokens;
    delta.outputTokens = usage.output_tokens;
    delta.cachedInputTokens = usage.cached_input_tokens;
    delta.estimatedCalls = usage.estimated ? 1 : 0;
    return delta;
}

UsageBucket cache_hit_delta(const MeteredUsage& saved) {
    UsageBucket delta;
    delta.cacheHits = 1;
    delta.savedInputTokens = saved.input_tokens;
    delta.savedOutputTokens = saved.output_tokens;
    delta.savedCachedInputTokens = saved.cached_input_tokens;
    delta.savedEstimatedHits = saved.estimated ? 1 : 0;
    return delta;
}

}  // namespace vellumary::ledger
