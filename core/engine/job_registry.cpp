/*
 * Keeps one current job and one side job per key, so that a newer request displaces the older one.
 * Registering a job cancels its predecessor's token and resets the shared live record for the new
 * id. A side job gets its id and token from start; its wrapper awaits the task and hands the event
 * to finish, which compares that id under the map's lock before posting.
 */
#include "core/engine/job_registry.h"

#include <functional>

namespace vellumary {

std::optional<net::CancellationToken> JobRegistry::register_job(LiveJob& live_job, uint64_t id) {
    // Once id 7 is accepted, 7 and 5 are refused and the current job is left alone. newest_
    // survives take_token, so a taken id cannot come back.
    if (newest_ && id <= *newest_) return std::nullopt;
    newest_ = id;
    // The cancel comes before the record's lock is taken, since callbacks run by it may need that
    // lock themselves.
    if (auto previous = std::exchange(current_, std::nullopt)) previous->cancel();
    net::CancellationToken token;
    {
        std::lock_guard lock(live_job.mutex);
        live_job.begin(id);
    }
    current_id_ = id;
    current_ = token;
    return token;
}

std::optional<net::CancellationToken> JobRegistry::take_token(uint64_t id) {
    if (!current_ || current_id_ != id) return std::nullopt;
    return std::exchange(current_, std::nullopt);
}

std::optional<net::CancellationToken> JobRegistry::take_token() { return std::exchange(current_, std::nullopt); }

std::size_t JobKeyHash::operator()(const JobKey& key) const noexcept {
    return std::hash<std::string>{}(key.provider) * 31 + static_cast<std::size_t>(key.kind);
}

InFlightJobs::Started InFlightJobs::start(JobKey key) {
    std::optional<net::CancellationToken> replaced;
    Started started;
    {
        std::lock_guard lock(mutex_);
        started.id = ++next_id_;
        // try_emplace leaves an existing entry as it is, so the branch below can swap the new job
        // in and carry the old token out of the lock.
        auto [entry, inserted] = entries_.try_emplace(std::move(key), Entry{started.id, started.token});
        if (!inserted) {
            replaced = std::exchange(entry->second, Entry{started.id, started.token}).token;
        }
    }
    // Cancelling runs the old job's callbacks: never under the map's lock.
    if (replaced) replaced->cancel();
    return started;
}

void InFlightJobs::finish(const JobKey& key, uint64_t id, AppEvent event, EventQueue& events) {
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(key);
        // If job 3 was replaced by job 4, the entry holds 4 and the late finish of 3 must not
        // erase it.
        if (found == entries_.end() || found->second.id != id) return;  // superseded: dropped
        entries_.erase(found);
    }
    events.post(std::move(event));
}

std::optional<net::CancellationToken> InFlightJobs::remove(const JobKey& key) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    auto token = std::move(found->second.token);
    entries_.erase(found);
    return token;
}

std::vector<net::CancellationToken> InFlightJobs::remove_all() {
    std::lock_guard lock(mutex_);
    std::vector<net::CancellationToken> tokens;
    for (auto& [key, entry] : entries_) tokens.push_back(std::move(entry.token));
    entries_.clear();
    return tokens;
}

namespace engine {

asio::awaitable<void> side_job(JobKey key, uint64_t id, AppEvent fallback, SideJobHandle job,
                               std::shared_ptr<InFlightJobs> side_jobs, std::shared_ptr<EventQueue> events) {
    auto result = co_await job.join();
    // The outer result tells whether the task ended normally, the inner optional whether it has an
    // event.
    if (result) {
        if (*result) side_jobs->finish(key, id, std::move(**result), *events);
        co_return;
    }
    if (result.error().is_panic()) side_jobs->finish(key, id, std::move(fallback), *events);
}

asio::awaitable<void> pull_job(uint64_t id, AppEvent fallback, PullJobHandle job, uint64_t request,
                               std::shared_ptr<InFlightJobs> side_jobs, std::shared_ptr<EventQueue> events) {
    const JobKey key = JobKey::ollama_pull();
    auto result = co_await job.join();
    if (result) {
        if (*result) side_jobs->finish(key, id, AppEvent::OllamaPullEnded{std::move(**result), request}, *events);
        co_return;
    }
    if (result.error().is_panic()) side_jobs->finish(key, id, std::move(fallback), *events);
}

}  // namespace engine

}  // namespace vellumary
