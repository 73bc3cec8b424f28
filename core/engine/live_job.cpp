/*
 * Starts, fills and ends the shared record of the shown job, with writes from a running job let
 * through only while its scope is current and not cancelled.
 */
#include "core/engine/live_job.h"

namespace vellumary {

void LiveJob::begin(uint64_t id) {
    job_id = id;
    part_progress.reset();
    cached_entry.reset();
    std::string().swap(live_text);  // the old answer's memory goes too
    std::vector<std::size_t>().swap(part_starts);
    started_at = std::chrono::steady_clock::now();
    first_byte_at.reset();
    finished_at.reset();
    usage.reset();
    state = LiveJobState::Running;
}

void LiveJob::finish(LiveJobState ended) {
    state = ended;
    finished_at = std::chrono::steady_clock::now();
}

bool LiveJob::append_text(const JobScope& scope, std::string_view piece) {
    std::lock_guard lock(mutex);
    if (!scope.may_write()) return false;
    if (!first_byte_at) first_byte_at = std::chrono::steady_clock::now();
    live_text.append(piece);
    return true;
}

bool JobScope::finish_if_current(LiveJobState state) const {
    std::lock_guard lock(live_job->mutex);
    // The check and the ending share one lock, so a begin for a newer job cannot slip between them
    // and be marked as ended.
    if (!may_write()) return false;
    live_job->finish(state);
    return true;
}

}  // namespace vellumary
