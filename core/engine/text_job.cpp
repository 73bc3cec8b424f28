/*
 * Runs a text job from cache lookup to final event. text_job answers from the cache when it can
 * and otherwise awaits provider_request; either way it ends in finish_job, which closes the live
 * record and posts JobDone or JobFailed. run_guarded waits on a job's handle and reports a failure
 * if it ended in a panic. The writes made here happen under the record's mutex after may_write(),
 * and events are posted once the lock is released.
 */
#include "core/engine/text_job.h"

#include "core/cache/memory_cache.h"
#include "core/engine/job_registry.h"

namespace vellumary::engine {

namespace {

// The cache hit's answer: the entry's text, the entry itself and a JobProgress.
void answer_from_cache(const JobScope& scope, const CachedTranslation& entry, EventQueue& events) {
    LiveJob& live = *scope.live_job;
    bool written = false;
    {
        std::lock_guard lock(live.mutex);
        if (scope.may_write()) {
            if (!live.first_byte_at) live.first_byte_at = std::chrono::steady_clock::now();
            live.live_text.append(entry.translated_text);
            live.cached_entry = entry;
            written = true;
        }
    }
    if (written) events.post(AppEvent::JobProgress{scope.job_id});
}

// A lookup that threw or was aborted counts as a miss.
asio::awaitable<std::optional<CachedTranslation>> look_up(net::Runtime& runtime, const CacheLookup& cache) {
    // The task captures its own copies, including shared ownership of the memory cache, so it does
    // not depend on the caller's CacheLookup.
    auto handle = runtime.spawn_blocking(
        [memory = cache.memory_cache, fingerprint = cache.source_fingerprint, key = cache.cache_key] {
            return memory->lookup(fingerprint, key);
        });
    auto found = co_await handle.join();
    if (!found) co_return std::nullopt;
    co_return std::move(*found);
}

}  // namespace

void finish_job(const JobScope& scope, JobOutcome outcome, EventQueue& events) {
    std::optional<AppEvent> event;
    {
        LiveJob& live = *scope.live_job;
        std::lock_guard lock(live.mutex);
        // Without write permission the state stays as it is and no event goes out, so a job that
        // lost its record ends silently.
        if (!scope.may_write()) return;
        if (outcome) {
            live.finish(LiveJobState::Done);
            event.emplace(AppEvent::JobDone{std::move(outcome->finish_reason), outcome->usage, scope.job_id});
        } else {
            live.finish(LiveJobState::Failed);
            event.emplace(
                AppEvent::JobFailed{std::make_shared<const JobError>(std::move(outcome.error())), scope.job_id});
        }
    }
    events.post(std::move(*event));
}

asio::awaitable<void> run_guarded(net::JoinHandle<void> job, JobScope scope, std::shared_ptr<EventQueue> events) {
    auto ended = co_await job.join();
    // A normal end, or a join error that is no panic, posts nothing here.
    if (ended || !ended.error().is_panic()) co_return;
    finish_job(scope,
               std::unexpected(JobError::Provider{ProviderError::Unreadable{std::string(run_stopped)}}), *events);
}

asio::awaitable<void> text_job(std::unique_ptr<TranslationRequest> request, std::unique_ptr<CacheLookup> cache,
                               JobScope scope, JobServices services) {
    if (cache && cache->memory_cache && !cache->skip_lookup) {
        if (auto entry = co_await look_up(*services.runtime, *cache)) {
            services.meter->record_cache_hit(*entry, cache->cache_key, request->chat);
            // Has to precede finish_job, since the text is written only while may_write() still
            // holds.
            answer_from_cache(scope, *entry, *services.events);
            finish_job(scope, JobSuccess{FinishReason::stop(), std::nullopt}, *services.events);
            co_return;
        }
    }
    JobOutcome outcome = co_await provider_request(*request, scope, services);
    finish_job(scope, std::move(outcome), *services.events);
}

void spawn_text_job(std::unique_ptr<TranslationRequest> request, std::unique_ptr<CacheLookup> cache,
                    JobRegistry& registry, const std::shared_ptr<LiveJob>& live_job, const JobServices& services) {
    // Read first, because request is moved away below.
    const uint64_t job_id = request->job_id;
    // The lambda captures by reference and moves both pointers out, so it is good for a single
    // call made before this function returns.
    spawn_registered(job_id, registry, live_job, services, [&](const JobScope& scope) {
        return text_job(std::move(request), std::move(cache), scope, services);
    });
}

}  // namespace vellumary::engine
