#include "core/cache/cache_jobs.h"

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

}  // namespace vellumary::engine
