// The most recently used finished translations in memory, keyed by cache key, in front of the
// disk cache. Shared by the application and the engine's blocking jobs.
// Lock order: the generation lock first, then the map lock; no disk work under either.
#pragma once

#include "core/cache/cache_backend.h"
#include "core/cache/cached_translation.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vellumary {

class MemoryCache {
public:
    static constexpr std::size_t default_capacity = 300;

    explicit MemoryCache(std::size_t capacity = default_capacity, std::shared_ptr<CacheBackend> disk = nullptr)
        : capacity(capacity), disk_(std::move(disk)) {}

    // A copy of the entry; a hit makes the key the most recently used.
    [[nodiscard]] std::optional<CachedTranslation> get(std::string_view key);
    // Memory only: the caller writes the disk cache itself.
    void put(std::string_view source_fingerprint, const CachedTranslation& entry);
    // Memory only: every entry stored with this fingerprint goes.
    void remove_source(std::string_view source_fingerprint);
    // Memory only, as remove_source, with the generation raised first: a disk hit read before
    // this call is not put back into memory.
    void forget_source(std::string_view source_fingerprint);
    // Memory and disk.
    void clear();
    [[nodiscard]] CacheStats stats();

    // A lookup with the disk behind memory: a disk hit is copied into memory unless a clear
    // happened while the disk was read. Blocking; for the engine's blocking pool.
    [[nodiscard]] std::optional<CachedTranslation> lookup(std::string_view source_fingerprint, std::string_view key);

    [[nodiscard]] const std::shared_ptr<CacheBackend>& disk() const { return disk_; }

    const std::size_t capacity;

private:
    struct Stored {
        CachedTranslation entry;
        std::string source_fingerprint;
    };

    void put_locked(std::string_view source_fingerprint, const CachedTranslation& entry);
    void touch(const std::string& key);  // map lock held
    void clear_memory();                 // takes the map lock
    void raise_generation_and_clear();

    std::mutex map_mutex_;
    std::deque<std::string> use_order_;  // most recently used at the front
    std::unordered_map<std::string, Stored> entries_;
    std::shared_ptr<CacheBackend> disk_;
    std::mutex generation_mutex_;
    uint64_t generation_ = 0;
};

}  // namespace vellumary
