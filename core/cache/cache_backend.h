// What the memory cache needs of the disk cache behind it. Every operation may block on the
// disk: callers hold none of the memory cache's locks while they call it.
#pragma once

#include "core/cache/cached_translation.h"

#include <optional>
#include <string_view>

namespace vellumary {

class CacheBackend {
public:
    virtual ~CacheBackend() = default;
    // The entry, or none (an unusable entry file counts as none).
    [[nodiscard]] virtual std::optional<CachedTranslation> get(std::string_view source_fingerprint,
                                                               std::string_view key) = 0;
    virtual void put(std::string_view source_fingerprint, const CachedTranslation& entry) = 0;
    // Removes every entry made from the source text with this fingerprint.
    virtual void remove(std::string_view source_fingerprint) = 0;
    virtual void clear() = 0;
    [[nodiscard]] virtual CacheStats stats() = 0;
};

}  // namespace vellumary
