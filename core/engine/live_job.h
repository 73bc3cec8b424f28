// The one shared record of the job that the window shows: its text as it streams in, its
// instants, usage and state. Every field is read and written under `mutex`.
#pragma once

#include "core/cache/cached_translation.h"
#include "core/engine/token_usage.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumary {

enum class LiveJobState : uint8_t { Done = 0, Failed = 1, Cancelled = 2, Running = 255 };

struct LiveJob {
    using Instant = std::chrono::steady_clock::time_point;

    std::mutex mutex;

    std::optional<uint64_t> job_id;                          // none until the first job begins
    std::optional<std::pair<uint64_t, uint64_t>> part_progress;  // (part from 1, parts); two or more parts
    std::optional<CachedTranslation> cached_entry;           // the entry that answered a cache hit
    std::string live_text;
    std::vector<std::size_t> part_starts;  // length of live_text as each part began
    std::optional<Instant> started_at;
    std::optional<Instant> first_byte_at;
    std::optional<Instant> finished_at;
    std::optional<engine::TokenUsage> usage;
    LiveJobState state = LiveJobState::Running;

    // Resets the record for a new job; the caller holds `mutex`.
    void begin(uint64_t id);
    // Marks the job ended with `state` now; the caller holds `mutex`.
    void finish(LiveJobState ended);
};

}  // namespace vellumary
