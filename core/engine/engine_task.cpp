#include "core/cache/cache_jobs.h"
#include "core/cache/memory_cache.h"
#include "core/engine/document_batch.h"
#include "core/engine/engine.h"
#include "core/engine/job_registry.h"
#include "core/engine/persistence_worker.h"
#include "core/engine/vision_part.h"
#include "core/engine/warm_up.h"
#include "core/history/backup.h"
#include "core/history/history_jobs.h"

namespace vellumary::engine {

namespace {

// The state the task owns while it runs; released in this order when it ends.
struct EngineTask {
    explicit EngineTask(EngineTaskInputs& inputs)
        : live_job(inputs.live_job),
          events(inputs.events),
          side_jobs(std::make_shared<InFlightJobs>()),
          warm_ups(*inputs.clock),
          store_worker(std::make_shared<PersistenceWorker>(*inputs.runtime)),
          backup_worker(std::make_shared<PersistenceWorker>(*inputs.runtime)),
          services{inputs.runtime, inputs.client, inputs.events,
                   std::make_shared<UsageMeter>(std::make_shared<EngineUsageSink>(inputs.usage, store_worker),
                                                inputs.utc_clock)} {}

    std::shared_ptr<LiveJob> live_job;
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<InFlightJobs> side_jobs;
    WarmUpGate warm_ups;
    std::shared_ptr<PersistenceWorker> store_worker;
    std::shared_ptr<PersistenceWorker> backup_worker;
    std::shared_ptr<PurgeMemo> purge_memo = std::make_shared<PurgeMemo>();  // backup worker only
    JobServices services;  // the meter among them
    net::CancellationToken shutdown;
    JobRegistry registry;

    void dispatch(EngineCommand& command) {
        using C = EngineCommand;
        std::visit(
            [this]<typename Command>(Command& c) {
                if constexpr (std::is_same_v<Command, C::TranslateText>) {
                    spawn_text_job(std::move(c.request), nullptr, registry, live_job, services);
                } else if constexpr (std::is_same_v<Command, C::TranslateTextWithCache>) {
                    spawn_text_job(std::move(c.request), std::move(c.cache), registry, live_job, services);
                } else if constexpr (std::is_same_v<Command, C::TranslateImage>) {
                    spawn_image_job(std::move(c.request), registry, live_job, services);
                } else if constexpr (std::is_same_v<Command, C::TranslateDocument>) {
                    spawn_document_batch(std::move(c.request), registry, live_job, services);
                } else if constexpr (std::is_same_v<Command, C::CancelTranslation>) {
                    cancel_translation(c.job_id);
                } else if constexpr (std::is_same_v<Command, C::StoreInCache>) {
                    store_in_cache(c);
                } else if constexpr (std::is_same_v<Command, C::ClearCache> ||
                                     std::is_same_v<Command, C::ReportCacheStats>) {
                    report_cache(std::move(c.memory_cache), c.request, std::is_same_v<Command, C::ClearCache>);
                } else if constexpr (std::is_same_v<Command, C::Flush>) {
                    store_worker->submit(flush_job(std::move(c.store_done)));
                    backup_worker->submit(flush_job(std::move(c.backup_done)));
                } else if constexpr (std::is_same_v<Command, C::WarmUp>) {
                    warm_up(*c.request);
                } else if constexpr (std::is_same_v<Command, C::BackupTranslation>) {
                    back_up(std::move(c.job));
                } else if constexpr (is_history_command<Command>) {
                    store_history(c);
                }
                // Every other command is released here until its job exists.
            },
            command.value);
    }

    void cancel_translation(uint64_t job_id) {
        auto token = registry.take_token(job_id);
        if (!token) return;
        token->cancel();
        std::lock_guard lock(live_job->mutex);
        if (live_job->job_id == job_id && live_job->state == LiveJobState::Running) {
            live_job->finish(LiveJobState::Cancelled);
        }
    }

    void store_in_cache(EngineCommand::StoreInCache& command) {
        if (!command.entry || !command.memory_cache) return;
        store_worker->submit([entry = std::move(command.entry), cache = std::move(command.memory_cache),
                              fingerprint = std::move(command.source_fingerprint)] {
            store_in_cache_job(*cache, fingerprint, *entry);
        });
    }

    void report_cache(std::shared_ptr<MemoryCache> cache, uint64_t request, bool clear_first) {
        if (!cache) return;
        store_worker->submit([cache = std::move(cache), request, clear_first, events = events] {
            if (clear_first) {
                clear_cache_job(*cache, request, *events);
            } else {
                report_cache_stats_job(*cache, request, *events);
            }
        });
    }

    template <typename Command>
    static constexpr bool is_history_command =
        std::is_same_v<Command, EngineCommand::LoadHistory> || std::is_same_v<Command, EngineCommand::RecordTranslation> ||
        std::is_same_v<Command, EngineCommand::DeleteHistoryEntry> ||
        std::is_same_v<Command, EngineCommand::RestoreHistoryEntry> || std::is_same_v<Command, EngineCommand::ClearHistory>;

    // The history's jobs queue behind the cache and usage jobs on the store worker.
    template <typename Job>
    void on_history(std::shared_ptr<HistoryStore> history, Job job) {
        if (!history) return;
        store_worker->submit([history = std::move(history), job = std::move(job)]() mutable { job(*history); });
    }

    void store_history(EngineCommand::LoadHistory& c) {
        on_history(std::move(c.history), [request = c.request, events = events](HistoryStore& store) {
            load_history_job(store, request, *events);
        });
    }

    void store_history(EngineCommand::RecordTranslation& c) {
        if (!c.entry) return;
        on_history(std::move(c.history), [entry = std::move(c.entry)](HistoryStore& store) {
            record_translation_job(store, std::move(*entry));
        });
    }

    void store_history(EngineCommand::DeleteHistoryEntry& c) {
        on_history(std::move(c.history), [id = std::move(c.entry_id), source = std::move(c.source_text),
                                          request = c.request, cache = std::move(c.memory_cache),
                                          events = events](HistoryStore& store) {
            delete_history_entry_job(store, id, source, request, cache.get(), *events);
        });
    }

    void store_history(EngineCommand::RestoreHistoryEntry& c) {
        if (!c.entry) return;
        on_history(std::move(c.history), [entry = std::move(c.entry), request = c.request,
                                          events = events](HistoryStore& store) {
            restore_history_entry_job(store, std::move(*entry), request, *events);
        });
    }

    void store_history(EngineCommand::ClearHistory& c) {
        on_history(std::move(c.history), [request = c.request, cache = std::move(c.memory_cache),
                                          events = events](HistoryStore& store) {
            clear_history_job(store, request, cache.get(), *events);
        });
    }

    // Backups have a worker of their own, so a slow backup folder never holds the history back.
    void back_up(std::shared_ptr<BackupJob> job) {
        if (!job) return;
        backup_worker->submit([job = std::move(job), memo = purge_memo] { backup::run_job(*job, *memo); });
    }

    void warm_up(const WarmUpRequest& request) {
        auto target = warm_up_target(request);
        if (!target || !warm_ups.admit(*target)) return;
        auto http = services.client();
        if (!http) return;
        std::optional<std::string> base_url = request.settings.base_url;
        (void)services.runtime->spawn(send_warm_up(http->get(), std::move(target->request), request.entry,
                                                   std::move(base_url), request.local_server, shutdown.child()));
    }

    static asio::awaitable<void> send_warm_up(HttpClient& http, HttpRequest request, ProviderInfo entry,
                                              std::optional<std::string> base_url, std::string local_server,
                                              net::CancellationToken token) {
        const std::optional<std::string_view> base =
            base_url ? std::optional<std::string_view>(*base_url) : std::nullopt;
        co_await warmup::preconnect(http, std::move(request), entry, base, local_server, std::move(token));
    }

    void shut_down() {
        shutdown.cancel();
        if (auto token = registry.take_token()) token->cancel();
        for (auto& token : side_jobs->remove_all()) token.cancel();
    }
};

}  // namespace

asio::awaitable<void> run(EngineTaskInputs inputs) {
    EngineTask task(inputs);
    while (auto command = co_await inputs.commands.receive()) task.dispatch(*command);
    task.shut_down();
}

}  // namespace vellumary::engine
