/*
 * Stamps the first-byte time once and replaces the usage under the live record's mutex, each
 * behind its own scope check, and posts progress for a text piece only if append_text reports
 * true.
 */
#include "core/engine/live_sink.h"

namespace vellumary {

void LiveSink::mark_first_byte() {
    LiveJob& live = *scope_.live_job;
    std::lock_guard lock(live.mutex);
    if (scope_.may_write() && !live.first_byte_at) live.first_byte_at = std::chrono::steady_clock::now();
}

void LiveSink::push_text(std::string_view text) {
    if (scope_.live_job->append_text(scope_, text)) post_progress();
}

void LiveSink::set_usage(const std::optional<engine::TokenUsage>& usage) {
    if (!usage) return;
    LiveJob& live = *scope_.live_job;
    std::lock_guard lock(live.mutex);
    if (scope_.is_current()) live.usage = usage;
}

void LiveSink::post_progress() { events_->post(AppEvent::JobProgress{scope_.job_id}); }

}  // namespace vellumary
