// The storage jobs of the translation cache: report its size, empty it, file a translation.
// They run on the engine's first persistence worker; what the engine submits is these functions.
#pragma once

#include <cstdint>

#include "core/cache/cache_backend.h"
#include "core/engine/event_queue.h"

#include <string_view>

namespace vellumary {
class MemoryCache;
}

namespace vellumary::engine {

// Posts the cache's statistics with the request number of the command that asked.
void report_cache_stats_job(CacheBackend& cache, uint64_t request, EventQueue& events);

// Empties the cache, then reports it as report_cache_stats_job does.
void clear_cache_job(CacheBackend& cache, uint64_t request, EventQueue& events);

// The same for the memory cache, which reports its disk cache's figures when it has one, and
// empties both.
void report_cache_stats_job(MemoryCache& cache, uint64_t request, EventQueue& events);
void clear_cache_job(MemoryCache& cache, uint64_t request, EventQueue& events);

// Files a finished translation in memory, then on disk when the cache has a disk behind it.
void store_in_cache_job(MemoryCache& cache, std::string_view source_fingerprint, const CachedTranslation& entry);

}  // namespace vellumary::engine
