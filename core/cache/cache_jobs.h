// The two storage jobs that report the translation cache's size to the application and empty it.
// They run on the engine's first persistence worker; what the engine submits is these functions.
#pragma once

#include <cstdint>

#include "core/cache/cache_backend.h"
#include "core/event_queue.h"

namespace vellumary::engine {

// Posts the cache's statistics with the request number of the command that asked.
void report_cache_stats_job(CacheBackend& cache, uint64_t request, EventQueue& events);

// Empties the cache, then reports it as report_cache_stats_job does.
void clear_cache_job(CacheBackend& cache, uint64_t request, EventQueue& events);

}  // namespace vellumary::engine
