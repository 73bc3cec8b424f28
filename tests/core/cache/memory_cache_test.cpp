/*
 * Exercises an in-memory translation cache: which entry leaves when it is full, how a fingerprint
 * groups entries for removal, what the statistics count, and how a lookup falls through to a disk
 * backend. The disk tests share a fake backend with the cache by pointer, so they can change what
 * it stores, or act in the middle of a read. Throughout, get answers from memory alone, while
 * lookup may also ask the disk.
 */
#include "core/cache/memory_cache.h"

#include <gtest/gtest.h>

#include <functional>

namespace vellumary {
namespace {

CachedTranslation entry(std::string key, std::string text = "translated") {
    CachedTranslation made;
    made.key = std::move(key);
    made.translated_text = std::move(text);
    return made;
}

std::string key_of(int i) { return "key-" + std::to_string(i); }

TEST(MemoryCache, TheEntryPastCapacityEvictsTheLeastRecentlyUsedAndAReadKeySurvives) {
    MemoryCache cache;
    ASSERT_EQ(cache.capacity, 300U);
    for (int i = 0; i < 300; ++i) cache.put("fp", entry(key_of(i)));
    // The loop leaves key-0 oldest and key-1 next. This read moves key-0 to the front, so the put
    // of key-300 has to evict key-1.
    ASSERT_TRUE(cache.get(key_of(0)));  // now the most recently used
    cache.put("fp", entry(key_of(300)));
    EXPECT_TRUE(cache.get(key_of(0)));
    EXPECT_FALSE(cache.get(key_of(1))) << "the least recently used key goes";
    EXPECT_TRUE(cache.get(key_of(2)));
    EXPECT_TRUE(cache.get(key_of(300)));
    EXPECT_EQ(cache.stats().entries, 300U);
}

TEST(MemoryCache, PuttingAKeyAgainReplacesItsEntryAndFingerprintWithoutGrowing) {
    MemoryCache cache(2);
    cache.put("fp-a", entry("k1", "first"));
    cache.put("fp-b", entry("k2"));
    cache.put("fp-c", entry("k1", "second"));  // k1 is the most recently used again
    EXPECT_EQ(cache.stats().entries, 2U);
    EXPECT_EQ(cache.get("k1")->translated_text, "second");
    cache.remove_source("fp-a");
    EXPECT_TRUE(cache.get("k1")) << "the old fingerprint no longer names it";
    // Only k2 is left after this. k3 then fills the two places and k4 pushes out k2, the older
    // one.
    cache.remove_source("fp-c");
    EXPECT_FALSE(cache.get("k1"));
    cache.put("fp", entry("k3"));
    cache.put("fp", entry("k4"));
    EXPECT_FALSE(cache.get("k2")) << "eviction order survives a removal";
}

TEST(MemoryCache, RemovingASourceDropsEveryEntryOfItAndKeepsTheOthersInOrder) {
    MemoryCache cache(4);
    cache.put("shared", entry("fr"));
    cache.put("other", entry("x"));
    cache.put("shared", entry("de"));
    cache.put("other", entry("y"));
    // Leaves x and y, in that order, in a cache of four; a and b fill it and c forces one
    // eviction.
    cache.remove_source("shared");
    EXPECT_FALSE(cache.get("fr"));
    EXPECT_FALSE(cache.get("de"));
    cache.put("n", entry("a"));
    cache.put("n", entry("b"));
    cache.put("n", entry("c"));  // full again: "x", the oldest left, goes
    EXPECT_FALSE(cache.get("x"));
    EXPECT_TRUE(cache.get("y"));
}

TEST(MemoryCache, StatsCountEntriesAndTheBytesOfTheirTexts) {
    MemoryCache cache;
    EXPECT_EQ(cache.stats(), (CacheStats{0, 0}));
    cache.put("fp", entry("a", "héllo"));
    cache.put("fp", entry("b", "abc"));
    // In UTF-8 "héllo" takes 6 bytes, since é needs two, and "abc" takes 3, which makes 9.
    EXPECT_EQ(cache.stats(), (CacheStats{2, 9}));
}

class FakeDisk final : public CacheBackend {
public:
    std::optional<CachedTranslation> stored;
    std::function<void()> during_get;
    int clears = 0;

    std::optional<CachedTranslation> get(std::string_view, std::string_view key) override {
        // Runs before the stored entry is examined, so a test can act while the cache is waiting
        // for its disk read.
        if (during_get) during_get();
        if (stored && stored->key == key) return stored;
        return std::nullopt;
    }
    bool put(std::string_view, const CachedTranslation& entry) override {
        stored = entry;
        return true;
    }
    void remove(std::string_view) override {}
    // Only counts and leaves the stored entry in place, so a read overlapped by a clear still
    // finds it.
    void clear() override { ++clears; }
    CacheStats stats() override { return {}; }
};

TEST(MemoryCache, ADiskHitIsCopiedIntoMemory) {
    auto disk = std::make_shared<FakeDisk>();
    disk->stored = entry("k");
    MemoryCache cache(300, disk);
    EXPECT_FALSE(cache.get("k"));
    EXPECT_TRUE(cache.lookup("fp", "k"));
    // With the disk emptied, the next hit can only come from the copy the first lookup made.
    disk->stored.reset();
    EXPECT_TRUE(cache.lookup("fp", "k")) << "answered from memory";
    EXPECT_FALSE(cache.lookup("fp", "missing"));
}

TEST(MemoryCache, ALookupWhoseDiskReadOverlapsAClearReturnsTheHitButKeepsItOutOfMemory) {
    auto disk = std::make_shared<FakeDisk>();
    disk->stored = entry("k");
    MemoryCache cache(300, disk);
    disk->during_get = [&] {
        disk->during_get = nullptr;
        cache.clear();  // takes both locks: the lookup must hold neither during the disk read
    };
    EXPECT_TRUE(cache.lookup("fp", "k"));
    EXPECT_EQ(disk->clears, 1);
    // Keeping the hit here would bring back, after the clear, an entry the clear was meant to
    // drop.
    EXPECT_FALSE(cache.get("k"));
}

TEST(MemoryCache, ClearEmptiesMemoryAndDisk) {
    auto disk = std::make_shared<FakeDisk>();
    MemoryCache cache(300, disk);
    cache.put("fp", entry("k"));
    cache.clear();
    EXPECT_EQ(cache.stats(), (CacheStats{0, 0}));
    EXPECT_EQ(disk->clears, 1);
}

}  // namespace
}  // namespace vellumary
