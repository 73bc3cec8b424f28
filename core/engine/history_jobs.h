// The five storage jobs of the history. The engine runs them on its first persistence worker;
// each takes the store's lock only for its read-change-save step and posts after releasing it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/engine/event_queue.h"
#include "core/history/history_entry.h"

namespace vellumary {
class HistoryStore;
class MemoryCache;
}  // namespace vellumary

namespace vellumary::engine {

// Longest translation kept, in UTF-16 code units.
inline constexpr uint64_t history_text_limit = 20'000;

// Puts the entry at the front unless it repeats the newest one; reports nothing.
void record_translation_job(HistoryStore& store, HistoryEntry entry);

// Puts a deleted entry back at its place by time, unless its id is already there.
void restore_history_entry_job(HistoryStore& store, HistoryEntry entry, uint64_t request, EventQueue& events);

// Removes the entries of the id, then the cached translations of the source text (memory and
// disk) whether or not an entry went.
void delete_history_entry_job(HistoryStore& store, std::string_view id, std::string_view source_text,
                              uint64_t request, MemoryCache* cache, EventQueue& events);

// Empties the history, then the whole translation cache.
void clear_history_job(HistoryStore& store, uint64_t request, MemoryCache* cache, EventQueue& events);

void load_history_job(HistoryStore& store, uint64_t request, EventQueue& events);

}  // namespace vellumary::engine
