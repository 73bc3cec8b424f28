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

#include <functional>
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

// The amounts one usage record adds to a bucket; its texts, day and kind are not read.
using UsageDelta = UsageBucket;

// Adds a delta to the usage ledger's bucket of today for the provider, model and kind.
using AddUsage = std::function<void(const std::string& provider, const std::string& model, UsageKind kind,
                                    const UsageDelta& delta)>;

// The usage meter's sink: turns each record into a job on the store worker that adds it to the
// ledger.
class EngineUsageSink final : public UsageSink {
public:
    EngineUsageSink(AddUsage ledger, std::shared_ptr<PersistenceWorker> store_worker)
        : ledger_(std::move(ledger)), store_worker_(std::move(store_worker)) {}

    void record_call(std::string_view provider, std::string_view model, UsageKind kind,
                     const engine::TokenUsage& usage) override;
    void record_cache_hit(std::string_view provider, std::string_view model, UsageKind kind,
                          const engine::TokenUsage& usage) override;

private:
    AddUsage ledger_;
    std::shared_ptr<PersistenceWorker> store_worker_;
};

namespace engine {

[[nodiscard]] StorageJob flush_job(CompletionSender done);


[[nodiscard]] StorageJob record_call_job(AddUsage ledger, std::string provider, std::string model, UsageKind kind,
                                         TokenUsage usage);
[[nodiscard]] StorageJob record_cache_hit_job(AddUsage ledger, std::string provider, std::string model,
                                              UsageKind kind, TokenUsage usage);

}  // namespace engine

}  // namespace vellumary
