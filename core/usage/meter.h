// The one door through which the engine reports usage: a log line and the usage sink for every
// metered call and every cache hit, and the token estimates for counts a provider did not give.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/providers/adapter.h"
#include "core/usage/ledger.h"

namespace vellumary {

struct MeteredUsage {
    uint64_t input_tokens = 0;  // not counting cached input
    uint64_t output_tokens = 0;
    uint64_t cached_input_tokens = 0;
    bool estimated = false;  // any of the counts is an estimate

    friend bool operator==(const MeteredUsage&, const MeteredUsage&) = default;
};

// Callable from any thread; implementations queue the storage work and return at once.
class UsageSink {
public:
    virtual ~UsageSink() = default;
    virtual void record_call(std::string_view provider, std::string_view model, UsageKind kind,
                             const MeteredUsage& usage) = 0;
    virtual void record_cache_hit(std::string_view provider, std::string_view model, UsageKind kind,
                                  const MeteredUsage& saved) = 0;
};

namespace meter {

void record(UsageSink& sink, std::string_view provider, std::string_view model, UsageKind kind,
            const MeteredUsage& usage);
void record_cache_hit(UsageSink& sink, std::string_view provider, std::string_view model, UsageKind kind,
                      const MeteredUsage& saved);

// 1 per UTF-16 unit below U+0080, 2 below U+2E80, 4 otherwise (8 for a character beyond the BMP).
[[nodiscard]] uint64_t text_weight(std::string_view text);

// The weight divided by 4, rounded up.
[[nodiscard]] uint64_t estimate_text_tokens(std::string_view text);
// The same from the text's weight.
[[nodiscard]] uint64_t tokens_of_weight(uint64_t weight);

// The system text's estimate plus each message's own (rounded per message), saturating.
[[nodiscard]] uint64_t estimate_tokens(const ChatRequest& prompt);

}  // namespace meter

// The counters that the storage jobs add for one metered call and for one cache hit.
namespace ledger {

[[nodiscard]] UsageBucket call_delta(const MeteredUsage& usage);
[[nodiscard]] UsageBucket cache_hit_delta(const MeteredUsage& saved);

}  // namespace ledger

}  // namespace vellumary
