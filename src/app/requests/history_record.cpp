/*
 * Turns a finished translation into the records kept of it and passes each to the caller's sink as
 * an engine command. Small builders copy what each record needs from the same summary and answer,
 * so the records own their data and do not depend on the references in the input. The cache, the
 * backup settings and the history are each optional and are tested separately, so leaving one out
 * does not affect the others.
 */
#include "src/app/requests/history_record.h"

#include "core/history/backup.h"
#include "core/history/history_ids.h"
#include "core/base/unicode.h"

#include <algorithm>
#include <limits>

namespace vellumary {

namespace {

CachedTranslation cache_entry(const app::FinishedTranslation& f, UtcTime now) {
    CachedTranslation entry;
    entry.key = f.summary.cache_key;
    entry.provider = f.summary.provider_id;
    entry.model = f.summary.model;
    entry.was_improvement = f.summary.improve;
    entry.detected_language = f.answer.detected_language;
    entry.target_language = f.answer.target_language;
    entry.translated_text = f.answer.text;
    entry.created_utc = now;
    // Without usage the token fields keep the defaults of the entry.
    if (f.usage) {
        entry.input_tokens = f.usage->input_tokens;
        entry.output_tokens = f.usage->output_tokens;
        entry.cached_input_tokens = f.usage->cached_input_tokens;
        entry.usage_is_estimated = f.usage->estimated;
    }
    return entry;
}

// Input plus output, capped at 4294967295. Each part is capped first so that the 64-bit sum cannot
// wrap: 4294967295 + 10 gives 4294967305, which is capped again. Missing usage counts as 0.
uint32_t tokens_used(const std::optional<engine::TokenUsage>& usage) {
    if (!usage) return 0;
    constexpr uint64_t most = std::numeric_limits<uint32_t>::max();
    const uint64_t in = std::min(usage->input_tokens, most);
    const uint64_t out = std::min(usage->output_tokens, most);
    return static_cast<uint32_t>(std::min(in + out, most));
}

std::shared_ptr<BackupJob> backup_job(const app::FinishedTranslation& f, const app::BackupSettings& backup,
                                      UtcTime now) {
    auto job = std::make_shared<BackupJob>();
    job->folder = backup.folder;
    // The day is the UTC date, rounded down: 23:30 UTC still belongs to that day, even where the
    // local date has moved on.
    job->today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now));
    job->retention_days = backup.retention_days;
    job->retention_confirmed = backup.retention_confirmed;
    BackupRecord& record = job->record;
    record.source_text = f.summary.source_text;
    record.translated_text = f.answer.text;
    record.detected_language = f.answer.detected_language;
    record.target_language = f.answer.target_language;
    record.provider_name = f.summary.provider_id;
    record.timestamp = now;
    record.tokens_used = tokens_used(f.usage);
    record.was_improvement = f.summary.improve;
    return job;
}

std::unique_ptr<HistoryEntry> history_entry(const app::FinishedTranslation& f, UtcTime now) {
    auto entry = std::make_unique<HistoryEntry>();
    entry->id = history::new_id();
    entry->timestamp_utc = now;
    entry->provider = f.summary.provider_id;
    entry->detected_language = f.answer.detected_language;
    entry->target_language = f.answer.target_language;
    entry->source_text = f.summary.source_text;
    entry->translated_text = f.answer.text;
    entry->was_improvement = f.summary.improve;
    return entry;
}

}  // namespace

bool app::make_history_entry(const FinishedTranslation& f, const CommandSink& send, UtcTime now) {
    // Tested before the cache origin, so a blank answer gives false even when it came from the
    // cache.
    if (unicode::trim(f.answer.text).empty()) return false;
    if (f.from_cache) return true;
    if (f.cache) {
        // The command also carries the shared pointer, which keeps the cache alive until the
        // command has been dealt with.
        send(EngineCommand::StoreInCache{std::make_unique<CachedTranslation>(cache_entry(f, now)),
                                         f.summary.cache_key, f.cache, f.summary.source_fingerprint});
    }
    // Settings that are present but switched off send nothing.
    if (f.backup && f.backup->enabled) send(EngineCommand::BackupTranslation{backup_job(f, *f.backup, now)});
    if (f.history) send(EngineCommand::RecordTranslation{history_entry(f, now), f.history});
    return true;
}

bool app::make_history_entry(const FinishedTranslation& f, const CommandSink& send) {
    // The clock is read once for all records; the cast is needed because its tick differs between
    // standard libraries.
    return make_history_entry(f, send, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now()));
}

}  // namespace vellumary
