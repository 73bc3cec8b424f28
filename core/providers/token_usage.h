// The token counts that a provider reported for one exchange.
#pragma once

#include <cstdint>
#include <optional>

namespace vellumary {

struct TokenUsage {
    std::optional<uint64_t> input;         // not served from the provider's prompt cache
    std::optional<uint64_t> output;        // every generated token, thinking included
    std::optional<uint64_t> cached_input;  // served from the provider's prompt cache

    bool operator==(const TokenUsage&) const = default;
};

}  // namespace vellumary
