#include "core/engine/persistence_worker.h"

#include "core/base/log.h"
#include "core/base/threads.h"
#include "core/usage/jobs.h"

namespace vellumary {

namespace {
constexpr std::string_view log_target = "vellumary_core::engine::persistence";
}  // namespace

void PersistenceWorker::submit(StorageJob job) {
    std::lock_guard lock(mutex_);
    if (!sender_) {
        auto [sender, receiver] = engine::make_channel<StorageJob>();
        sender_.emplace(std::move(sender));
        try {
            // The handle goes at once: nobody waits for the loop, it ends when its senders are gone.
            (void)runtime_.spawn_blocking([receiver = std::move(receiver)]() mutable { run(std::move(receiver)); });
        } catch (const std::system_error& error) {
            // No thread for the loop: this job is released unrun and the next submit tries again.
            sender_.reset();
            log::error(log_target, "no thread for a storage worker ({})", error.what());
            return;
        }
    }
    (void)sender_->send(std::move(job));
}

void PersistenceWorker::run(engine::Receiver<StorageJob> jobs) {
    while (auto job = jobs.receive_blocking()) {
        try {
            (*job)();
        } catch (...) {
            log::error(log_target, "a storage job failed ({}); the next one runs as usual",
                       threads::current_exception_text());
        }
    }
}

void EngineUsageSink::record_call(std::string_view provider, std::string_view model, UsageKind kind,
                                  const engine::TokenUsage& usage) {
    if (!ledger_) return;
    store_worker_->submit([ledger = ledger_, provider = std::string(provider), model = std::string(model), kind, usage] {
        engine::record_call_job(*ledger, provider, model, kind, usage);
    });
}

void EngineUsageSink::record_cache_hit(std::string_view provider, std::string_view model, UsageKind kind,
                                       const engine::TokenUsage& usage) {
    if (!ledger_) return;
    store_worker_->submit([ledger = ledger_, provider = std::string(provider), model = std::string(model), kind, usage] {
        engine::record_cache_hit_job(*ledger, provider, model, kind, usage);
    });
}

namespace engine {

StorageJob flush_job(CompletionSender done) {
    // A waiter that gave up makes the send fail; the job then ends without a trace.
    return [done = std::move(done)]() mutable { (void)done.send(); };
}

}  // namespace engine

}  // namespace vellumary
