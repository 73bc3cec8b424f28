// The recording of a finished translation: the translation cache, the daily backup and the
// history, each through one engine command, in that order; nothing for an answer that came from
// the cache.
#pragma once

#include "core/engine/engine_command.h"
#include "core/engine/token_usage.h"
#include "core/translate/pair.h"
#include "core/translate/prepare.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vellumary {

class MemoryCache;

namespace app {

// The backup members of the settings at the time the translation ended.
struct BackupSettings {
    std::string folder;
    uint32_t retention_days = 30;
    bool enabled = false;
    bool retention_confirmed = false;
};

// What one finished translation is recorded with.
struct FinishedTranslation {
    std::optional<engine::TokenUsage> usage;
    const RequestSummary& summary;
    const FinishedAnswer& answer;
    std::shared_ptr<MemoryCache> cache;           // none: nothing goes into the cache
    std::optional<BackupSettings> backup;         // none: no backup
    std::shared_ptr<HistoryStore> history;        // none: no history entry
    bool from_cache = false;                      // answered by the cache: recorded nowhere again
};

// Hands one command to the engine.
using CommandSink = std::function<void(EngineCommand)>;

// False when the translated text is blank (nothing is sent); otherwise true, after sending what
// applies. `now` stamps the three records alike.
[[nodiscard]] bool make_history_entry(const FinishedTranslation& finished, const CommandSink& send, UtcTime now);
[[nodiscard]] bool make_history_entry(const FinishedTranslation& finished, const CommandSink& send);

}  // namespace app

}  // namespace vellumary
