// One finished translation kept for reuse, in memory and on disk.
#pragma once

#include "core/time_text.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vellumary {

struct CachedTranslation {
    uint32_t version = 1;
    std::string key;  // the cache key: 64 lower-case hex digits
    std::string provider;
    std::string model;
    bool was_improvement = false;
    std::string detected_language;
    std::string target_language;
    std::string translated_text;
    UtcTime created_utc{};
    std::optional<uint64_t> input_tokens;
    std::optional<uint64_t> output_tokens;
    std::optional<uint64_t> cached_input_tokens;
    bool usage_is_estimated = false;

    friend bool operator==(const CachedTranslation&, const CachedTranslation&) = default;
};

// Entry count and total bytes of the translated texts.
struct CacheStats {
    uint64_t entries = 0;
    uint64_t bytes = 0;

    friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

}  // namespace vellumary
