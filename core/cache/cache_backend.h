// What the memory cache needs of the persistent translation cache behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/cache/cached_translation.h"

namespace vellumary {

// A cache's size: the number of entries and their bytes.
struct CacheStats {
    uint64_t entries = 0;
    uint64_t bytes = 0;

    friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

// Blocking operations; none reports an error (a failing cache behaves as if the entry were absent).
class CacheBackend {
public:
    virtual ~CacheBackend() = default;

    // A copy of the entry for the source fingerprint (32 hex digits) and cache key (64), or none.
    [[nodiscard]] virtual std::optional<CachedTranslation> get(std::string_view fingerprint, std::string_view key) = 0;
    // Stores the entry under the fingerprint and its own key; tells whether it was stored.
    virtual bool put(std::string_view fingerprint, const CachedTranslation& entry) = 0;
    // Removes every entry made from the source text of the fingerprint, whatever its key.
    virtual void remove(std::string_view fingerprint) = 0;
    // Removes every entry.
    virtual void clear() = 0;
    [[nodiscard]] virtual CacheStats stats() = 0;
};

}  // namespace vellumary
