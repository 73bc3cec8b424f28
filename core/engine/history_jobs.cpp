/*
 * Carries out the history commands on a store whose entries run from newest to oldest. A job that
 * changes them holds the store while it checks, edits and saves, and saves only if something
 * changed. Jobs that answer a request then post a fresh snapshot, even when nothing changed;
 * recording posts none. Deleting and clearing also drop cached translations, after the hold is
 * released and before the report.
 */
#include "core/engine/history_jobs.h"

#include <algorithm>

#include "core/cache/memory_cache.h"
#include "core/history/history_file.h"
#include "core/history/history_store.h"
#include "core/base/log.h"
#include "core/translate/cache_key.h"
#include "core/translate/sanitize.h"

namespace vellumary::engine {

namespace {

void report(HistoryStore& store, uint64_t request, EventQueue& events) {
    // The snapshot takes the store's lock by itself; the queue's lock comes after it is released.
    events.post(AppEvent::HistoryChanged{store.snapshot(), request});
}

// Cuts from the back, where the oldest entries are.
void keep_newest(std::vector<HistoryEntry>& entries) {
    if (entries.size() > history::max_entries) entries.resize(history::max_entries);
}

// Looks only at the front entry: A followed by A is kept once, but A, B, A is kept as three
// entries.
bool repeats_newest(const std::vector<HistoryEntry>& entries, const HistoryEntry& entry) {
    if (entries.empty()) return false;
    const HistoryEntry& newest = entries.front();
    return newest.source_text == entry.source_text && newest.translated_text == entry.translated_text &&
           newest.provider == entry.provider;
}

// The generation is raised around the disk removal, so that a look-up that read the disk before
// the removal does not put the old translation back into memory.
void forget_cached(MemoryCache& cache, std::string_view source_text) {
    const std::string fingerprint = cache_key::source_fingerprint(source_text);
    cache.forget_source(fingerprint);
    // The disk cache is optional; without it only memory is cleared.
    if (cache.disk()) cache.disk()->remove(fingerprint);
    cache.forget_source(fingerprint);
}

}  // namespace

void record_translation_job(HistoryStore& store, HistoryEntry entry) {
    // Measured before the lock: an over-long translation costs no load.
    if (sanitize::utf16_length(entry.translated_text) > history_text_limit) {
        log::info(history::log_target, "translation of 1.15's history limit exceeded: kept out of the history");
        return;
    }
    // Held until the save is done, so the duplicate check and the insertion see the same list.
    auto held = store.hold();
    if (!held.may_write() || repeats_newest(held.entries(), entry)) return;
    held.entries().insert(held.entries().begin(), std::move(entry));
    keep_newest(held.entries());
    held.save();
}

void restore_history_entry_job(HistoryStore& store, HistoryEntry entry, uint64_t request, EventQueue& events) {
    {
        auto held = store.hold();
        auto& entries = held.entries();
        // Restoring the same entry twice must not duplicate it.
        const bool present = std::ranges::any_of(entries, [&](const HistoryEntry& kept) { return kept.id == entry.id; });
        if (held.may_write() && !present) {
            // The comparison is strict, so with times 9, 7, 5 a restored 7 goes after the existing
            // 7 and before 5.
            const auto place = std::ranges::find_if(
                entries, [&](const HistoryEntry& kept) { return kept.timestamp_utc < entry.timestamp_utc; });
            // A place at the limit means the entry is older than a full list; it would be cut
            // again at once, so nothing is saved.
            if (place - entries.begin() < static_cast<std::ptrdiff_t>(history::max_entries)) {
                entries.insert(place, std::move(entry));
                keep_newest(entries);
                held.save();
            }
        }
    }
    report(store, request, events);
}

void delete_history_entry_job(HistoryStore& store, std::string_view id, std::string_view source_text,
                              uint64_t request, MemoryCache* cache, EventQueue& events) {
    {
        auto held = store.hold();
        if (held.may_write() && std::erase_if(held.entries(), [&](const HistoryEntry& kept) { return kept.id == id; }) > 0) {
            held.save();
        }
    }
    // Runs even if no entry had this id or the store may not be written.
    if (cache != nullptr) forget_cached(*cache, source_text);
    report(store, request, events);
}

void clear_history_job(HistoryStore& store, uint64_t request, MemoryCache* cache, EventQueue& events) {
    {
        auto held = store.hold();
        if (held.may_write() && !held.entries().empty()) {
            held.entries().clear();
            held.save();
        }
    }
    if (cache != nullptr) cache->clear();
    report(store, request, events);
}

void load_history_job(HistoryStore& store, uint64_t request, EventQueue& events) { report(store, request, events); }

}  // namespace vellumary::engine
