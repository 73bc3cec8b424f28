// The settled token usage of one call or one job, as the engine records and shows it.
// (The provider's raw counts, each possibly missing, are the TokenUsage of core/providers.)
#pragma once

#include <cstdint>

namespace vellumary::engine {

struct TokenUsage {
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
    uint64_t cached_input_tokens = 0;
    bool estimated = false;  // at least one count was estimated rather than reported

    friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

}  // namespace vellumary::engine
