// A storage thread of the engine: boxed jobs run one at a time in the order handed in, on one
// thread of the run time's blocking pool, started by the first job. Also the engine's usage sink,
// whose records become jobs on the store worker.
#pragma once

#include "core/engine/channel.h"
#include "core/engine/completion.h"
#include "core/engine/token_usage.h"
#include "core/net/runtime.h"
#include "core/usage/meter.h"
#include "core/usage/usage_records.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellumary {

// One write to the data folder; it owns everything it needs and reports through events.
using StorageJob = std::move_only_function<void()>;

class PersistenceWorker {
public:
    explicit PersistenceWorker(net::Runtime& runtime) : runtime_(runtime) {}

    // Queues the job; the first job starts the worker's loop. A job handed to a worker whose
    // loop has ended is released without running.
    void submit(StorageJob job);

    // The loop of the worker's thread: runs each job to its end until every sender is gone. A job
    // that throws is logged and skipped; the loop goes on with the next.
    static void run(engine::Receiver<StorageJob> jobs);

private:
    net::Runtime& runtime_;
    std::mutex mutex_;  // held only around a submit, never while a job runs
    std::optional<engine::Sender<StorageJob>> sender_;
};

class UsageLedger;

// The usage meter's sink: turns each record into a job on the store worker that adds it to the
// ledger (the usage jobs of core/usage).
class EngineUsageSink final : public UsageSink {
public:
    EngineUsageSink(std::shared_ptr<UsageLedger> ledger, std::shared_ptr<PersistenceWorker> store_worker)
        : ledger_(std::move(ledger)), store_worker_(std::move(store_worker)) {}

    void record_call(std::string_view provider, std::string_view model, UsageKind kind,
                     const engine::TokenUsage& usage) override;
    void record_cache_hit(std::string_view provider, std::string_view model, UsageKind kind,
                          const engine::TokenUsage& usage) override;

private:
    std::shared_ptr<UsageLedger> ledger_;  // none: nothing is kept
    std::shared_ptr<PersistenceWorker> store_worker_;
};

namespace engine {

[[nodiscard]] StorageJob flush_job(CompletionSender done);

}  // namespace engine

}  // namespace vellumary
