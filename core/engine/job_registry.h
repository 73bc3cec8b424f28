// Newest request wins: one registry for text, image and document requests, and one running side
// job per key (model list and key test per provider, the Ollama check, the Ollama download),
// with the wrappers that deliver a side job's event only while it is still the registered one.
#pragma once

#include "core/engine/live_job.h"
#include "core/engine/event_queue.h"
#include "core/net/cancellation.h"
#include "core/net/runtime.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace vellumary {

// Owned by the engine task; no lock.
class JobRegistry {
public:
    // A fresh token for the job `id`, or none when `id` is not newer than every id accepted so
    // far. Cancels the previous job's token and resets the live record for the new job.
    [[nodiscard]] std::optional<net::CancellationToken> register_job(LiveJob& live_job, uint64_t id);

    // The current job's token when the current job is `id`; the ids stay as they are.
    [[nodiscard]] std::optional<net::CancellationToken> take_token(uint64_t id);
    // The current job's token, whatever its id (the engine's shut-down).
    [[nodiscard]] std::optional<net::CancellationToken> take_token();

    [[nodiscard]] std::optional<uint64_t> newest() const { return newest_; }

private:
    std::optional<uint64_t> newest_;
    uint64_t current_id_ = 0;
    std::optional<net::CancellationToken> current_;
};

struct JobKey {
    enum class Kind : uint8_t { ModelList = 0, KeyTest = 1, OllamaCheck = 2, OllamaPull = 3 };
    Kind kind = Kind::OllamaCheck;
    std::string provider;  // ModelList and KeyTest only

    [[nodiscard]] static JobKey model_list(std::string provider) { return {Kind::ModelList, std::move(provider)}; }
    [[nodiscard]] static JobKey key_test(std::string provider) { return {Kind::KeyTest, std::move(provider)}; }
    [[nodiscard]] static JobKey ollama_check() { return {Kind::OllamaCheck, {}}; }
    [[nodiscard]] static JobKey ollama_pull() { return {Kind::OllamaPull, {}}; }

    friend bool operator==(const JobKey&, const JobKey&) = default;
};

struct JobKeyHash {
    [[nodiscard]] std::size_t operator()(const JobKey& key) const noexcept;
};

// Shared by the engine task and the wrappers; every operation takes the map's lock for itself.
class InFlightJobs {
public:
    struct Started {
        uint64_t id = 0;
        net::CancellationToken token;
    };

    // Registers a new job under `key` (ids from 1); the job that ran under it is cancelled.
    [[nodiscard]] Started start(JobKey key);

    // Posts `event` when the job `id` is still the one under `key`, and frees the key; otherwise
    // drops the event. The post happens after the map's lock is released, so the queue's wake
    // callback never runs under it.
    void finish(const JobKey& key, uint64_t id, AppEvent event, EventQueue& events);

    // Takes the entry under `key` out (a cancelled download); its token, when there was one.
    [[nodiscard]] std::optional<net::CancellationToken> remove(const JobKey& key);
    // Takes every entry out (the engine's shut-down); their tokens.
    [[nodiscard]] std::vector<net::CancellationToken> remove_all();

private:
    struct Entry {
        uint64_t id = 0;
        net::CancellationToken token;
    };
    std::mutex mutex_;
    std::unordered_map<JobKey, Entry, JobKeyHash> entries_;
    uint64_t next_id_ = 0;
};

namespace engine {

// A side job's task yields its event, or nothing when it ended through its token.
using SideJobHandle = net::JoinHandle<std::optional<AppEvent>>;
// The download yields its outcome, or nothing.
using PullJobHandle = net::JoinHandle<std::optional<PullOutcome>>;

// Awaits the job and delivers its event through `finish`; a job that threw delivers `fallback`
// through the same check; a job that gave nothing or was aborted posts nothing.
[[nodiscard]] asio::awaitable<void> side_job(JobKey key, uint64_t id, AppEvent fallback, SideJobHandle job,
                                             std::shared_ptr<InFlightJobs> side_jobs,
                                             std::shared_ptr<EventQueue> events);

// The same for the Ollama download: its outcome becomes OllamaPullEnded with `request`.
[[nodiscard]] asio::awaitable<void> pull_job(uint64_t id, AppEvent fallback, PullJobHandle job, uint64_t request,
                                             std::shared_ptr<InFlightJobs> side_jobs,
                                             std::shared_ptr<EventQueue> events);

}  // namespace engine

}  // namespace vellumary
