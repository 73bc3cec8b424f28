/*
 * Does the translation cache's storage work and answers with a CacheStats event under the caller's
 * request number. Each clear empties its cache first and then goes through the matching report, so
 * the posted figures are read after the emptying.
 */
#include "core/engine/cache_jobs.h"

#include "core/cache/memory_cache.h"

namespace vellumary::engine {

void report_cache_stats_job(CacheBackend& cache, uint64_t request, EventQueue& events) {
    const CacheStats stats = cache.stats();
    // Posted after the cache has released its locks: the queue's lock is the innermost.
    events.post(AppEvent::CacheStats{stats.entries, stats.bytes, request});
}

void clear_cache_job(CacheBackend& cache, uint64_t request, EventQueue& events) {
    cache.clear();
    report_cache_stats_job(cache, request, events);
}

void report_cache_stats_job(MemoryCache& cache, uint64_t request, EventQueue& events) {
    // The disk's figures stand in for the memory's and are not added to them: 3 entries in memory
    // and 10 on disk post 10.
    if (const auto& disk = cache.disk()) return report_cache_stats_job(*disk, request, events);
    const CacheStats stats = cache.stats();
    events.post(AppEvent::CacheStats{stats.entries, stats.bytes, request});
}

void clear_cache_job(MemoryCache& cache, uint64_t request, EventQueue& events) {
    cache.clear();
    report_cache_stats_job(cache, request, events);
}

void store_in_cache_job(MemoryCache& cache, std::string_view source_fingerprint, const CachedTranslation& entry) {
    cache.put(source_fingerprint, entry);
    if (const auto& disk = cache.disk()) (void)disk->put(source_fingerprint, entry);
}

}  // namespace vellumary::engine
