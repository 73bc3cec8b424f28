// The engine's shared usage recorder: the usage sink, a UTC clock, and the cache hits counted
// lately, so that one translation answered from the cache again and again is counted once a
// minute at most, and a fresh entry not at all.
#pragma once

#include "core/cache/cached_translation.h"
#include "core/providers/adapter.h"
#include "core/base/time_text.h"
#include "core/usage/meter.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vellumary {

class UsageMeter {
public:
    using UtcClock = std::function<UtcTime()>;

    static constexpr std::chrono::seconds hit_spacing{60};
    static constexpr std::size_t prune_at = 1024;

    UsageMeter(std::shared_ptr<UsageSink> sink, UtcClock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

    [[nodiscard]] UsageSink& sink() { return *sink_; }

    // Records the hit's saved usage unless the entry is younger than a minute or the same key
    // was counted within the last minute.
    void record_cache_hit(const CachedTranslation& entry, std::string_view cache_key, const ChatRequest& chat);

private:
    // True (and `now` kept for the key) when the hit is to be counted.
    [[nodiscard]] bool take_hit(const CachedTranslation& entry, std::string_view cache_key, UtcTime now);

    std::shared_ptr<UsageSink> sink_;
    UtcClock clock_;
    std::mutex hits_mutex_;
    std::unordered_map<std::string, UtcTime> recent_hits_;
};

namespace engine {

// The system clock.
[[nodiscard]] UtcTime utc_now();

}  // namespace engine

}  // namespace vellumary
