// The usage counters of one day, provider, model and kind, and the listed price records.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vellumary {

enum class UsageKind : uint8_t { Translation = 0, Improvement = 1, KeyTest = 2 };

struct UsageBucket {
    std::chrono::year_month_day day{};
    std::string provider;
    std::string model;
    UsageKind kind = UsageKind::Translation;
    uint64_t calls = 0;
    uint64_t inputTokens = 0;
    uint64_t outputTokens = 0;
    uint64_t cachedInputTokens = 0;
    uint64_t estimatedCalls = 0;
    uint64_t cacheHits = 0;
    uint64_t savedInputTokens = 0;
    uint64_t savedOutputTokens = 0;
    uint64_t savedCachedInputTokens = 0;
    uint64_t savedEstimatedHits = 0;

    friend bool operator==(const UsageBucket&, const UsageBucket&) = default;
};

// One listed price: millionths of the listing's currency unit per million tokens.
struct Listed {
    std::string provider;
    std::string model;
    std::optional<uint64_t> inputMicro;
    std::optional<uint64_t> outputMicro;
    std::optional<uint64_t> cachedInputMicro;
    std::optional<bool> inputImages;
    std::chrono::year_month_day day{};

    friend bool operator==(const Listed&, const Listed&) = default;
};

// The shared usage ledger; the engine hands it on to its storage jobs.
class UsageLedger;

}  // namespace vellumary
