/*
 * Takes the application's commands off a channel one by one and hands each to whatever carries it
 * out, so that the loop waits for nothing but the next command. Translations go to the spawn
 * functions along with the registry and the live job. Cache, history and usage work is queued as
 * closures on one worker, backups on a second. Model lists, key tests and Ollama calls run as
 * coroutines that answer through the event queue. Closures and coroutines take the command's data
 * with them, since the command is gone soon after dispatch returns. A closed channel ends the loop
 * and cancels the running network jobs.
 */
#include "core/engine/cache_jobs.h"
#include "core/cache/memory_cache.h"
#include "core/engine/document_batch.h"
#include "core/engine/engine.h"
#include "core/engine/answers.h"
#include "core/engine/job_registry.h"
#include "core/engine/key_test.h"
#include "core/engine/model_list_job.h"
#include "core/engine/persistence_worker.h"
#include "core/engine/vision_part.h"
#include "core/engine/warm_up.h"
#include "core/history/backup.h"
#include "core/engine/history_jobs.h"
#include "core/providers/ollama_setup.h"
#include "core/usage/jobs.h"
#include "core/base/unicode.h"

namespace vellumary::engine {

namespace {

// The state the task owns while it runs; released in this order when it ends.
struct EngineTask {
    // Members are initialised in declaration order, so store_worker already exists when the usage
    // sink inside services takes it. Declaring services above the worker would hand the sink a
    // pointer that is not yet constructed. The inputs are copied, not moved, because run goes on
    // reading commands from them.
    explicit EngineTask(EngineTaskInputs& inputs)
        : live_job(inputs.live_job),
          events(inputs.events),
          usage(inputs.usage),
          listed_prices_path(inputs.listed_prices_path),
          side_jobs(std::make_shared<InFlightJobs>()),
          warm_ups(*inputs.clock),
          store_worker(std::make_shared<PersistenceWorker>(*inputs.runtime)),
          backup_worker(std::make_shared<PersistenceWorker>(*inputs.runtime)),
          services{inputs.runtime, inputs.client, inputs.events,
                   std::make_shared<UsageMeter>(std::make_shared<EngineUsageSink>(inputs.usage, store_worker),
                                                inputs.utc_clock)} {}

    // Shared with the translation jobs; job_id and state are read under its mutex.
    std::shared_ptr<LiveJob> live_job;
    std::shared_ptr<EventQueue> events;
    // May be null; the usage commands then do nothing.
    std::shared_ptr<UsageLedger> usage;
    std::optional<std::filesystem::path> listed_prices_path;
    // Holds the token of the job in flight under each key. It is shared because the side-job
    // coroutines can outlive this task.
    std::shared_ptr<InFlightJobs> side_jobs;
    WarmUpGate warm_ups;
    // Cache, history and usage jobs share this one queue, so a change to the history and the cache
    // entries that go with it keep the order of their commands.
    std::shared_ptr<PersistenceWorker> store_worker;
    std::shared_ptr<PersistenceWorker> backup_worker;
    std::shared_ptr<PurgeMemo> purge_memo = std::make_shared<PurgeMemo>();  // backup worker only
    JobServices services;  // the meter among them
    // Parent of the warm-up tokens; side jobs get theirs from side_jobs instead.
    net::CancellationToken shutdown;
    JobRegistry registry;
    // Stays set when a download ends by itself, so a match alone does not prove that one is still
    // running; cancel_pull also looks for the entry in side_jobs.
    std::optional<uint64_t> running_pull;  // the download started last

    // The branch is chosen at compile time for each command type, and the branches move the
    // payload out of the command. A command is therefore spent after one dispatch and must not be
    // dispatched again.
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
                    // Both commands carry the same two fields, so one method serves them; the last
                    // argument is true for ClearCache and false for ReportCacheStats.
                    report_cache(std::move(c.memory_cache), c.request, std::is_same_v<Command, C::ClearCache>);
                } else if constexpr (std::is_same_v<Command, C::Flush>) {
                    // Each worker gets its own marker behind the jobs already queued there. One
                    // marker could not speak for both, as the two queues advance independently.
                    store_worker->submit(flush_job(std::move(c.store_done)));
                    backup_worker->submit(flush_job(std::move(c.backup_done)));
                } else if constexpr (std::is_same_v<Command, C::WarmUp>) {
                    warm_up(*c.request);
                } else if constexpr (std::is_same_v<Command, C::BackupTranslation>) {
                    back_up(std::move(c.job));
                } else if constexpr (is_history_command<Command>) {
                    store_history(c);
                } else if constexpr (is_side_job_command<Command>) {
                    start_side_job(c);
                } else if constexpr (std::is_same_v<Command, C::CancelOllamaPull>) {
                    cancel_pull(c.request);
                } else if constexpr (is_usage_command<Command>) {
                    store_usage(c);
                }
                // Every other command is released here until its job exists.
            },
            command.value);
    }

    // Cancels the token first and then settles the visible state. If job 7 is cancelled while the
    // live job already shows 8, only the token of 7 is cancelled and 8 stays untouched. A live job
    // that is no longer Running keeps the outcome it has.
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
        // Checked before queuing, because the job dereferences both pointers without looking.
        if (!command.entry || !command.memory_cache) return;
        store_worker->submit([entry = std::move(command.entry), cache = std::move(command.memory_cache),
                              fingerprint = std::move(command.source_fingerprint)] {
            store_in_cache_job(*cache, fingerprint, *entry);
        });
    }

    // Without a cache nothing is queued and no event answers the request. The closure shares
    // ownership of the cache and the event queue, so both last until the job has run.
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

    // Selects the commands that go to store_history. A type added here also needs an overload of
    // that method, or dispatch will not compile.
    template <typename Command>
    static constexpr bool is_history_command =
        std::is_same_v<Command, EngineCommand::LoadHistory> || std::is_same_v<Command, EngineCommand::RecordTranslation> ||
        std::is_same_v<Command, EngineCommand::DeleteHistoryEntry> ||
        std::is_same_v<Command, EngineCommand::RestoreHistoryEntry> || std::is_same_v<Command, EngineCommand::ClearHistory>;

    // The history's jobs queue behind the cache and usage jobs on the store worker.
    template <typename Job>
    void on_history(std::shared_ptr<HistoryStore> history, Job job) {
        // A command without a store is dropped, and its request gets no HistoryChanged event.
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
        // The entry can be moved out although this lambda is const, since the constness of a
        // unique_ptr does not extend to its target. A second run would find the entry already
        // emptied.
        on_history(std::move(c.history), [entry = std::move(c.entry)](HistoryStore& store) {
            record_translation_job(store, std::move(*entry));
        });
    }

    void store_history(EngineCommand::DeleteHistoryEntry& c) {
        // The source text travels with the id because cached translations are found by the text's
        // fingerprint, not by the history id. The cache may be null, and the job is then given a
        // null pointer.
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
        // Successive backups get the same memo, and the closure's share keeps it alive while a
        // backup is still queued.
        backup_worker->submit([job = std::move(job), memo = purge_memo] { backup::run_job(*job, *memo); });
    }

    template <typename Command>
    static constexpr bool is_side_job_command =
        std::is_same_v<Command, EngineCommand::ListModels> || std::is_same_v<Command, EngineCommand::TestKey> ||
        std::is_same_v<Command, EngineCommand::CheckOllama> || std::is_same_v<Command, EngineCommand::PullOllamaModel>;

    // Starting under a key in use cancels the job that ran under it; its event is then dropped.
    template <typename MakeJob>
    void spawn_side_job(JobKey key, AppEvent fallback, MakeJob make_job) {
        // Starts two coroutines: the job itself, and a side_job that receives its handle, its id
        // and the fallback event. The token must come first, as the job is built with it. make_job
        // is called before this method returns, so callers may capture their locals by reference,
        // but the coroutine it creates must own whatever it still needs after its first
        // suspension.
        auto started = side_jobs->start(key);
        auto job = services.runtime->spawn(make_job(std::move(started.token)));
        (void)services.runtime->spawn(
            side_job(std::move(key), started.id, std::move(fallback), std::move(job), side_jobs, events));
    }

    void start_side_job(EngineCommand::ListModels& c) {
        if (!c.request) return;
        // Copied out because the request is moved into the job, while the key and the fallback
        // event still need the provider. The key includes the provider, so listings for two
        // providers run side by side and a second one for the same provider replaces the first.
        std::string provider(c.request->entry.id);
        AppEvent fallback =
            models_listed_failure(provider, ProviderError::Unreadable{std::string(listing_stopped)}, c.request->request);
        spawn_side_job(JobKey::model_list(provider), std::move(fallback), [&](net::CancellationToken token) {
            return list_models(provider, std::move(c.request), std::move(token), services.client);
        });
    }

    void start_side_job(EngineCommand::TestKey& c) {
        if (!c.request) return;
        std::string provider(c.request->entry.id);
        const uint64_t request = c.request->request;
        std::optional<std::string> model;
        // Only the copy for the fallback event is trimmed: " m1 " is reported as "m1", while the
        // job receives the request as it came. A missing model stays missing.
        if (c.request->model) model = std::string(unicode::trim(*c.request->model));
        AppEvent fallback = key_tested_failure(provider, key_test_stopped, {}, std::move(model), request);
        spawn_side_job(JobKey::key_test(provider), std::move(fallback), [&](net::CancellationToken token) {
            return key_test_job(std::move(token), std::move(c.request), provider, request, services.meter,
                                services.client);
        });
    }

    void start_side_job(EngineCommand::CheckOllama& c) {
        // The key does not depend on the server, so checking a second address replaces a check of
        // the first.
        spawn_side_job(JobKey::ollama_check(), ollama_not_checked(c.request), [&](net::CancellationToken token) {
            return check_ollama(std::move(c.server), c.request, std::move(token), services.client);
        });
    }

    // Static and with parameters by value: they live in the coroutine's frame, so neither the
    // command nor the task has to outlast the call.
    static asio::awaitable<std::optional<AppEvent>> check_ollama(std::string server, uint64_t request,
                                                                 net::CancellationToken token, ClientSource client) {
        providers::ollama_setup::DetectSeams seams;
        seams.client = std::move(client);
        auto checked = co_await providers::ollama_setup::detect(std::move(server), request, std::move(token),
                                                                std::move(seams));
        if (!checked) co_return std::nullopt;
        co_return AppEvent(std::move(*checked));
    }

    void start_side_job(EngineCommand::PullOllamaModel& c) {
        // Set together with the start under the pull key, so that a matching number in cancel_pull
        // refers to the download whose token is stored there.
        running_pull = c.request;
        auto started = side_jobs->start(JobKey::ollama_pull());
        // Does not use spawn_side_job, because a download yields a PullOutcome instead of an event
        // and posts its progress along the way.
        auto job = services.runtime->spawn(
            pull_model(std::move(c.server), std::move(c.model), c.request, std::move(started.token), events,
                       services.client));
        (void)services.runtime->spawn(pull_job(started.id, pull_failed(std::string(download_stopped), c.request),
                                               std::move(job), c.request, side_jobs, events));
    }

    static asio::awaitable<std::optional<PullOutcome>> pull_model(std::string server, std::string model,
                                                                  uint64_t request, net::CancellationToken token,
                                                                  std::shared_ptr<EventQueue> events,
                                                                  ClientSource client) {
        providers::ollama_setup::PullSeams seams;
        seams.client = std::move(client);
        // A named callback, not a temporary in the awaited call: g++ 12 can destroy such a
        // temporary twice, and this one holds a reference to the queue.
        providers::ollama_setup::PullStepSink on_step = [events](OllamaPullStep step) { events->post(std::move(step)); };
        co_return co_await providers::ollama_setup::pull(std::move(server), std::move(model), request,
                                                         std::move(token), std::move(on_step), std::move(seams));
    }

    // Only the download started last can be cancelled; its own later event finds no entry.
    void cancel_pull(uint64_t request) {
        // After downloads 4 and 5 were started, cancelling 4 stops here and cancelling 5 goes on.
        // An empty running_pull equals no number, so a repeated cancel also ends here.
        if (running_pull != request) return;
        // Removing the entry decides who announces the end. If the download has already finished
        // and its entry is gone, there is no token and no second end event.
        auto token = side_jobs->remove(JobKey::ollama_pull());
        if (!token) return;
        token->cancel();
        running_pull.reset();
        events->post(AppEvent::OllamaPullEnded{PullOutcome::cancelled(), request});
    }

    template <typename Command>
    static constexpr bool is_usage_command =
        std::is_same_v<Command, EngineCommand::LoadUsage> || std::is_same_v<Command, EngineCommand::ResetUsage> ||
        std::is_same_v<Command, EngineCommand::RecordListedPrices>;

    // The usage jobs queue on the store worker behind the usage records of earlier calls.
    template <typename Job>
    void on_usage(Job job) {
        // Without a ledger the command is dropped and no UsageChanged is posted.
        if (!usage) return;
        store_worker->submit([ledger = usage, path = listed_prices_path, events = events, job = std::move(job)]() mutable {
            // The reporter refers to the closure's own events pointer, so a job may call it while
            // it runs but must not keep it for later.
            job(*ledger, path, [&events](UsageReport report) {
                events->post(AppEvent::UsageChanged{std::move(report.snapshot.buckets), report.snapshot.reset_on_utc,
                                                    report.request, std::move(report.prices.providers)});
            });
        });
    }

    void store_usage(EngineCommand::LoadUsage& c) {
        on_usage([request = c.request](UsageLedger& ledger, const auto& path, const UsageReporter& report) {
            load_usage_job(path, request, ledger, report);
        });
    }

    void store_usage(EngineCommand::ResetUsage& c) {
        on_usage([request = c.request](UsageLedger& ledger, const auto& path, const UsageReporter& report) {
            reset_usage_job(ledger, path, request, report);
        });
    }

    void store_usage(EngineCommand::RecordListedPrices& c) {
        // Built before queuing, so the job owns the whole listing and refers to nothing in the
        // command.
        PriceListing listing{models_of(c.prices), std::move(c.provider), c.request, c.day};
        on_usage([listing = std::move(listing)](UsageLedger& ledger, const auto& path, const UsageReporter& report) {
            record_listed_prices_job(path, listing, ledger, report);
        });
    }

    // The command carries price records; the merge reads them as the listing they came from.
    [[nodiscard]] static std::vector<ListedModel> models_of(const std::vector<Listed>& prices) {
        std::vector<ListedModel> models;
        models.reserve(prices.size());
        for (const Listed& record : prices) {
            ListedModel model{record.model, std::nullopt, std::nullopt, record.input_images};
            // One price is enough: a record with only an output price gets a ListedPrices with the
            // other two fields copied as they are. With none of the three, prices is not assigned.
            if (record.input_micro || record.output_micro || record.cached_input_micro) {
                model.prices = ListedPrices{record.input_micro, record.output_micro, record.cached_input_micro};
            }
            models.push_back(std::move(model));
        }
        return models;
    }

    void warm_up(const WarmUpRequest& request) {
        auto target = warm_up_target(request);
        // The gate is asked only about a request that has a target, and a refused target costs no
        // client.
        if (!target || !warm_ups.admit(*target)) return;
        auto http = services.client();
        if (!http) {
            warmup::note_no_client(http.error());
            return;
        }
        // The request belongs to the command, so everything the coroutine needs from it is copied
        // into parameters.
        std::optional<std::string> base_url = request.settings.base_url;
        (void)services.runtime->spawn(send_warm_up(http->get(), std::move(target->request), request.entry,
                                                   std::move(base_url), request.local_server, shutdown.child()));
    }

    // The client is passed by reference, so it must outlive this coroutine; the other parameters
    // are its own.
    static asio::awaitable<void> send_warm_up(HttpClient& http, HttpRequest request, ProviderInfo entry,
                                              std::optional<std::string> base_url, std::string local_server,
                                              net::CancellationToken token) {
        // The view points into base_url in the coroutine's frame, which stays in place until the
        // awaited call has ended.
        const std::optional<std::string_view> base =
            base_url ? std::optional<std::string_view>(*base_url) : std::nullopt;
        co_await warmup::preconnect(http, std::move(request), entry, base, local_server, std::move(token));
    }

    // Only signals the jobs and does not wait for them. Work already queued on the two workers is
    // not cancelled here.
    void shut_down() {
        shutdown.cancel();
        if (auto token = registry.take_token()) token->cancel();
        for (auto& token : side_jobs->remove_all()) token.cancel();
    }
};

}  // namespace

asio::awaitable<void> run(EngineTaskInputs inputs) {
    // The task lives in this coroutine's frame. Dispatch does not suspend, so commands are handled
    // strictly one after another, and running_pull and warm_ups need no lock.
    EngineTask task(inputs);
    while (auto command = co_await inputs.commands.receive()) task.dispatch(*command);
    task.shut_down();
}

}  // namespace vellumary::engine
