// The vocabulary between the application and the engine: 24 commands in a fixed order. Large
// payloads sit behind one owned pointer, so every command stays cheap to move through the channel.
#pragma once

#include "core/cache/cached_translation.h"
#include "core/engine/completion.h"
#include "core/engine/requests.h"
#include "core/history/history_entry.h"
#include "core/usage/usage_records.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellumary {

class MemoryCache;

// The finished translation's backup record with the backup settings; the backup job reads it.
struct BackupJob;

struct EngineCommand {
    struct TranslateText { std::unique_ptr<TranslationRequest> request; };
    struct TranslateTextWithCache {
        std::unique_ptr<TranslationRequest> request;
        std::unique_ptr<CacheLookup> cache;
    };
    struct TranslateImage { std::unique_ptr<VisionPartRequest> request; };
    struct TranslateDocument { std::unique_ptr<PageBatchRequest> request; };
    struct CancelTranslation { uint64_t job_id = 0; };
    struct StoreInCache {
        std::unique_ptr<CachedTranslation> entry;
        std::string cache_key;
        std::shared_ptr<MemoryCache> memory_cache;
        // The source text's fingerprint, under which both caches file the entry (so that deleting
        // the history entry of that text finds it again).
        std::string source_fingerprint;
    };
    struct ClearCache {
        std::shared_ptr<MemoryCache> memory_cache;
        uint64_t request = 0;
    };
    struct ReportCacheStats {
        std::shared_ptr<MemoryCache> memory_cache;
        uint64_t request = 0;
    };
    struct LoadHistory {
        std::shared_ptr<HistoryStore> history;
        uint64_t request = 0;
    };
    struct RecordTranslation {
        std::unique_ptr<HistoryEntry> entry;
        std::shared_ptr<HistoryStore> history;
    };
    struct DeleteHistoryEntry {
        std::string entry_id;
        std::string source_text;
        std::shared_ptr<HistoryStore> history;
        uint64_t request = 0;
        std::shared_ptr<MemoryCache> memory_cache;  // optional
    };
    struct RestoreHistoryEntry {
        std::unique_ptr<HistoryEntry> entry;
        std::shared_ptr<HistoryStore> history;
        uint64_t request = 0;
    };
    struct ClearHistory {
        std::shared_ptr<HistoryStore> history;
        uint64_t request = 0;
        std::shared_ptr<MemoryCache> memory_cache;  // optional
    };
    struct LoadUsage { uint64_t request = 0; };
    struct ResetUsage { uint64_t request = 0; };
    struct RecordListedPrices {
        std::vector<Listed> prices;
        std::string provider;
        uint64_t request = 0;
        std::chrono::year_month_day day{};
    };
    struct Flush {
        engine::CompletionSender store_done;
        engine::CompletionSender backup_done;
    };
    struct BackupTranslation { std::shared_ptr<BackupJob> job; };
    struct ListModels { std::unique_ptr<ModelListRequest> request; };
    struct TestKey { std::unique_ptr<KeyTestRequest> request; };
    struct WarmUp { std::unique_ptr<WarmUpRequest> request; };
    struct CheckOllama {
        std::string server;
        uint64_t request = 0;
    };
    struct PullOllamaModel {
        std::string server;
        std::string model;
        uint64_t request = 0;
    };
    struct CancelOllamaPull { uint64_t request = 0; };

    using Value = std::variant<TranslateText, TranslateTextWithCache, TranslateImage, TranslateDocument,
                               CancelTranslation, StoreInCache, ClearCache, ReportCacheStats, LoadHistory,
                               RecordTranslation, DeleteHistoryEntry, RestoreHistoryEntry, ClearHistory, LoadUsage,
                               ResetUsage, RecordListedPrices, Flush, BackupTranslation, ListModels, TestKey, WarmUp,
                               CheckOllama, PullOllamaModel, CancelOllamaPull>;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant&&>
    EngineCommand(Variant&& variant) : value(std::forward<Variant>(variant)) {}  // NOLINT: implicit by design

    template <typename Variant>
    [[nodiscard]] Variant* get_if() { return std::get_if<Variant>(&value); }
    template <typename Variant>
    [[nodiscard]] const Variant* get_if() const { return std::get_if<Variant>(&value); }

    Value value;
};

namespace engine {

// A Flush command and the two receivers its waiter holds.
struct FlushWait {
    EngineCommand command;
    CompletionReceiver store_done;
    CompletionReceiver backup_done;
};
[[nodiscard]] FlushWait make_flush();

enum class FlushResult : uint8_t { Done, TimedOut };

inline constexpr std::chrono::seconds flush_deadline{2};

// Waits for both completions until one deadline `flush_deadline` after `sent` (the moment the
// command was sent); a closed channel counts as done, since nothing is left to wait for.
[[nodiscard]] FlushResult wait_for_flush(FlushWait& wait, WaitClock::time_point sent, WaitClock& clock);

}  // namespace engine

}  // namespace vellumary
