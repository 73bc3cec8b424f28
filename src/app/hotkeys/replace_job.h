// The in-place replacement's job as the application builds it: the translation runs on an engine
// of its own, and only the commands that store the replaced text reach the application's engine.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/threads.h"
#include "core/engine/engine.h"
#include "core/engine/event_queue.h"
#include "core/replace/replace_gate.h"
#include "src/app/requests/engine_translation.h"
#include "src/app/requests/history_record.h"
#include "src/app/hotkeys/replace.h"

namespace vellumary {

class UsageLedger;

}  // namespace vellumary

namespace vellumary::app {

// What the application hands over for one replacement's translation.
struct ReplaceRequest {
    Settings settings;  // the request settings of the active provider, with the window's backup choice
    engine_translation::KeySlot key;  // the usable key; empty when none is
    ProviderInfo provider;
    uint64_t request_id = 1;
    // The separate engine is made over these, like the application's own.
    std::shared_ptr<UsageLedger> usage_ledger;
    std::optional<std::filesystem::path> listed_prices_path;
    EngineSeams engine_seams;
    std::shared_ptr<KeyStore> key_store;
    std::shared_ptr<MemoryCache> cache;     // none: not looked up, not stored
    std::shared_ptr<HistoryStore> history;  // none: not recorded
    CommandSink record;                     // the application's own engine
};

// The translation's context with a fresh engine on an event queue of its own, whose wake does
// nothing: the window's job and events are never touched.
[[nodiscard]] std::unique_ptr<engine_translation::Context> replace_context(ReplaceRequest request);

// The job whose platform maker builds the desktop's probe, capture and paste over the blocking
// translation of `context`.
[[nodiscard]] ReplaceJob replace_job(std::unique_ptr<engine_translation::Context> context,
                                     std::shared_ptr<ReplaceGate> gate, std::shared_ptr<EventQueue> events,
                                     uint64_t length_limit);

// Starts `vlm-replace` with the job, detached; the system's reason when it refuses the thread.
[[nodiscard]] std::expected<void, std::string> start_replace_thread(const threads::Spawner& spawn, ReplaceJob job);

}  // namespace vellumary::app
