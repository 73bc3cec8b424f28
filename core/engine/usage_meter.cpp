/*
 * Decides whether a cache hit counts and, if it does, hands its token usage to the sink. The clock
 * is read once per hit, and the map of recent keys is touched only under hits_mutex_, which is
 * released before the sink is called.
 */
#include "core/engine/usage_meter.h"

namespace vellumary {

namespace {

using std::chrono::floor;
using std::chrono::seconds;

// The saved counts are used only as a pair: with either one missing, both are estimated anew and
// flagged as estimates.
[[nodiscard]] MeteredUsage saved_usage(const CachedTranslation& entry, const ChatRequest& chat) {
    if (entry.input_tokens && entry.output_tokens) {
        return {*entry.input_tokens, *entry.output_tokens, entry.cached_input_tokens.value_or(0),
                entry.usage_is_estimated};
    }
    return {meter::estimate_tokens(chat), meter::estimate_text_tokens(entry.translated_text), 0, true};
}

}  // namespace

bool UsageMeter::take_hit(const CachedTranslation& entry, std::string_view cache_key, UtcTime now) {
    std::lock_guard lock(hits_mutex_);
    // Ages are floored to whole seconds: 59.9 s gives 59 and is not counted, 60 s is.
    if (floor<seconds>(now - entry.created_utc) < hit_spacing) return false;
    std::string key(cache_key);
    if (auto found = recent_hits_.find(key);
        found != recent_hits_.end() && floor<seconds>(now - found->second) < hit_spacing) {
        return false;
    }
    // Only keys whose minute has passed are dropped, so the map may still exceed 1024 entries.
    if (recent_hits_.size() >= prune_at) {
        std::erase_if(recent_hits_, [now](const auto& hit) { return floor<seconds>(now - hit.second) >= hit_spacing; });
    }
    recent_hits_.insert_or_assign(std::move(key), now);
    return true;
}

void UsageMeter::record_cache_hit(const CachedTranslation& entry, std::string_view cache_key, const ChatRequest& chat) {
    if (!take_hit(entry, cache_key, clock_())) return;
    const UsageKind kind = entry.was_improvement ? UsageKind::Improvement : UsageKind::Translation;
    meter::record_cache_hit(*sink_, entry.provider, entry.model, kind, saved_usage(entry, chat));
}

namespace engine {

UtcTime utc_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

}  // namespace engine

}  // namespace vellumary
