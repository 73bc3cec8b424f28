/*
 * Runs the two cache jobs directly, without an engine, and reads their answer from the event
 * queue. Each job posts one CacheStats event with the request number it was given, whether the
 * cache is filled, just cleared or disabled.
 */
#include "core/engine/cache_jobs.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/cache/disk_cache.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

// Only the key depends on n, and it is padded to 64 digits, so all records serialise to the same
// length. The size test relies on this when it multiplies the length of record(0) by 3.
CachedTranslation record(unsigned n) {
    CachedTranslation entry;
    entry.key = fmt::format("{:064x}", n);
    entry.provider = "gemini";
    entry.model = "m";
    entry.detected_language = "en";
    entry.target_language = "it";
    entry.translated_text = "Ciao";
    return entry;
}

class CacheJobsTest : public ::testing::Test {
protected:
    // Declared before the cache so that the directory is destroyed after it.
    test::TempDir dir;
    DiskCache cache{dir / "cache.v2", DiskCache::default_max_entries, DiskCache::default_max_bytes,
                    system_cache_clock()};
    int wakes = 0;
    EventQueue events{[this](const AppEvent&) { ++wakes; }};
};

TEST_F(CacheJobsTest, ReportPostsTheSizeWithTheRequestNumber) {
    for (unsigned n = 0; n < 3; ++n) ASSERT_TRUE(cache.put(fmt::format("{:032x}", n), record(n)));
    engine::report_cache_stats_job(cache, 41, events);
    const uint64_t bytes = 3 * cached_translation::to_json(record(0)).size();
    EXPECT_EQ(events.drain(), (std::vector<AppEvent>{AppEvent::CacheStats{3, bytes, 41}}));
    EXPECT_EQ(wakes, 1);
}

TEST_F(CacheJobsTest, ClearEmptiesTheCacheAndReportsIt) {
    ASSERT_TRUE(cache.put(fmt::format("{:032x}", 1), record(1)));
    engine::clear_cache_job(cache, 7, events);
    EXPECT_EQ(events.drain(), (std::vector<AppEvent>{AppEvent::CacheStats{0, 0, 7}}));
    EXPECT_EQ(cache.stats(), (CacheStats{0, 0}));
}

TEST(CacheJobs, ADisabledCacheReportsNothingStored) {
    // An empty path disables the cache.
    DiskCache cache({}, DiskCache::default_max_entries, DiskCache::default_max_bytes, system_cache_clock());
    EventQueue events{[](const AppEvent&) {}};
    engine::report_cache_stats_job(cache, 2, events);
    engine::clear_cache_job(cache, 3, events);
    EXPECT_EQ(events.drain(),
              (std::vector<AppEvent>{AppEvent::CacheStats{0, 0, 2}, AppEvent::CacheStats{0, 0, 3}}));
}

}  // namespace
}  // namespace vellumary
