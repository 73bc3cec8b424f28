/*
 * Keeps finished translations in a map bounded by least recent use and fills it from an optional
 * disk cache on a miss. The map and the use order change together under one lock, so both hold the
 * same keys. A separate generation counter lets a lookup notice that entries were dropped while it
 * read the disk with no lock held.
 */
#include "core/cache/memory_cache.h"

#include <algorithm>

namespace vellumary {

std::optional<CachedTranslation> MemoryCache::get(std::string_view key) {
    std::lock_guard lock(map_mutex_);
    auto found = entries_.find(std::string(key));
    if (found == entries_.end()) return std::nullopt;
    CachedTranslation copy = found->second.entry;
    touch(found->first);
    return copy;
}

void MemoryCache::put(std::string_view source_fingerprint, const CachedTranslation& entry) {
    std::lock_guard lock(map_mutex_);
    put_locked(source_fingerprint, entry);
}

// The caller holds the map lock. With a capacity of 300, a 301st key makes the loop drop one key
// from the back; with a capacity of 0 the new entry itself goes at once.
void MemoryCache::put_locked(std::string_view source_fingerprint, const CachedTranslation& entry) {
    auto& stored = entries_[entry.key];
    stored.entry = entry;
    stored.source_fingerprint = std::string(source_fingerprint);
    touch(entry.key);
    while (entries_.size() > capacity && !use_order_.empty()) {
        // The erase needs the key still stored in the deque, so the pop comes second.
        entries_.erase(use_order_.back());
        use_order_.pop_back();
    }
}

// The search is linear, so a hit costs up to one comparison for each stored key.
void MemoryCache::touch(const std::string& key) {
    auto found = std::find(use_order_.begin(), use_order_.end(), key);
    if (found != use_order_.end()) use_order_.erase(found);
    use_order_.push_front(key);
}

void MemoryCache::remove_source(std::string_view source_fingerprint) {
    std::lock_guard lock(map_mutex_);
    std::erase_if(entries_, [&](const auto& item) { return item.second.source_fingerprint == source_fingerprint; });
    // Runs after the map was thinned, because it keeps just the keys the map still holds.
    std::erase_if(use_order_, [&](const std::string& key) { return !entries_.contains(key); });
}

void MemoryCache::forget_source(std::string_view source_fingerprint) {
    std::lock_guard lock(generation_mutex_);
    ++generation_;
    remove_source(source_fingerprint);
}

void MemoryCache::clear_memory() {
    std::lock_guard lock(map_mutex_);
    entries_.clear();
    use_order_.clear();
}

void MemoryCache::raise_generation_and_clear() {
    std::lock_guard lock(generation_mutex_);
    ++generation_;
    clear_memory();
}

void MemoryCache::clear() {
    raise_generation_and_clear();
    if (disk_) disk_->clear();
    // Whatever a store put into memory while the disk was cleared goes too.
    raise_generation_and_clear();
}

CacheStats MemoryCache::stats() {
    std::lock_guard lock(map_mutex_);
    CacheStats stats{entries_.size(), 0};
    for (const auto& [key, stored] : entries_) stats.bytes += stored.entry.translated_text.size();
    return stats;
}

std::optional<CachedTranslation> MemoryCache::lookup(std::string_view source_fingerprint, std::string_view key) {
    if (auto hit = get(key)) return hit;
    if (!disk_) return std::nullopt;
    uint64_t generation_before = 0;
    {
        std::lock_guard lock(generation_mutex_);
        generation_before = generation_;
    }
    auto hit = disk_->get(source_fingerprint, key);
    if (!hit) return std::nullopt;
    {
        std::lock_guard generation_lock(generation_mutex_);
        // The check and the store share one hold of the generation lock, so no raise can come
        // between them. If the counter was 4 before the disk read and is 5 now, the hit is still
        // returned but not stored.
        if (generation_ == generation_before) {
            std::lock_guard map_lock(map_mutex_);
            put_locked(source_fingerprint, *hit);
        }
    }
    return hit;
}

}  // namespace vellumary
