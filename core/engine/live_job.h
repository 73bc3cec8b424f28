// The one shared record of the job that the window shows: its text as it streams in, its
// instants, usage and state. Every field is read and written under `mutex`.
#pragma once

#include "core/cache/cached_translation.h"
#include "core/engine/token_usage.h"
#include "core/net/cancellation.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumary {

struct JobScope;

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

    // Takes the lock itself: appends the piece while the scope is current and not cancelled
    // (the first append also marks the first byte). An empty piece counts as appended.
    [[nodiscard]] bool append_text(const JobScope& scope, std::string_view piece);
};

// What a running job carries to address the live record: it writes only while the record's
// job id is its own and its token is not cancelled.
struct JobScope {
    net::CancellationToken token;
    std::shared_ptr<LiveJob> live_job;
    uint64_t job_id = 0;

    // The caller holds the record's lock.
    [[nodiscard]] bool is_current() const { return live_job->job_id == job_id; }
    [[nodiscard]] bool may_write() const { return is_current() && !token.is_cancelled(); }

    // Takes the lock itself: while the job may write, ends it with `state` now and answers true.
    // The lock is released again before the caller posts its event.
    [[nodiscard]] bool finish_if_current(LiveJobState state) const;
};

}  // namespace vellumary
