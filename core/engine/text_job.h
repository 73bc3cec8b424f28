// The jobs that end in the live record: the text job (a cache lookup on the blocking pool, then
// the cache's answer or the provider's), the provider request that streams the answer of every
// part into the record, and the guard that reports a job task that threw.
#pragma once

#include "core/engine/job_registry.h"
#include "core/engine/live_job.h"
#include "core/engine/requests.h"
#include "core/engine/usage_meter.h"
#include "core/engine/event_queue.h"
#include "core/net/client.h"
#include "core/net/runtime.h"
#include "core/translate/answer_filter.h"
#include "core/translate/prepare.h"

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace vellumary {

using ClientSource = std::function<std::expected<std::reference_wrapper<HttpClient>, NetError>()>;

// What every job of the engine reaches: the run time it runs on, the HTTP client, the events
// and the usage meter.
struct JobServices {
    net::Runtime* runtime = nullptr;
    ClientSource client;
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<UsageMeter> meter;
};

struct JobSuccess {
    FinishReason finish_reason;
    std::optional<engine::TokenUsage> usage;

    friend bool operator==(const JobSuccess&, const JobSuccess&) = default;
};
using JobOutcome = std::expected<JobSuccess, JobError>;

namespace engine {

inline constexpr std::string_view run_stopped = "the run stopped unexpectedly";

// Posts JobDone or JobFailed, and marks the record, only while the scope is current and not
// cancelled; otherwise the outcome is dropped.
void finish_job(const JobScope& scope, JobOutcome outcome, EventQueue& events);

// Awaits the job task; a task that threw is reported as an unreadable answer.
[[nodiscard]] asio::awaitable<void> run_guarded(net::JoinHandle<void> job, JobScope scope,
                                                std::shared_ptr<EventQueue> events);

using JobGuard = asio::awaitable<void> (*)(net::JoinHandle<void> job, JobScope scope,
                                          std::shared_ptr<EventQueue> events);

// Registers the job as the newest of the live record (an older request is released without a
// word), then starts the task `start(scope)` gives and `guard` awaiting it.
template <typename Start>
void spawn_registered(uint64_t job_id, JobRegistry& registry, const std::shared_ptr<LiveJob>& live_job,
                      const JobServices& services, Start&& start, JobGuard guard = run_guarded) {
    auto token = registry.register_job(*live_job, job_id);
    if (!token) return;
    JobScope scope{*token, live_job, job_id};
    auto job = services.runtime->spawn(std::forward<Start>(start)(scope));
    (void)services.runtime->spawn(guard(std::move(job), std::move(scope), services.events));
}

[[nodiscard]] asio::awaitable<void> text_job(std::unique_ptr<TranslationRequest> request,
                                             std::unique_ptr<CacheLookup> cache, JobScope scope, JobServices services);

// Registers the request as the newest (or drops it silently), then starts its job and guard.
void spawn_text_job(std::unique_ptr<TranslationRequest> request, std::unique_ptr<CacheLookup> cache,
                    JobRegistry& registry, const std::shared_ptr<LiveJob>& live_job, const JobServices& services);

// Sends every part of the request in turn and streams the answers into the record.
[[nodiscard]] asio::awaitable<JobOutcome> provider_request(const TranslationRequest& request, const JobScope& scope,
                                                           const JobServices& services);

// The exchange of one streamed answer, every event through `answer`'s filter into `sink`: the
// failure of the exchange itself (a status answer read by the dialect, "retry-after" winning for
// a rate limit), if any; the answer's own end or failure is in `answer`.
[[nodiscard]] asio::awaitable<std::optional<ProviderError>> stream_answer(
    HttpClient& http, const client::HostSet& hosts, HttpRequest request, const ProviderAdapter& adapter,
    WireDialect dialect, FilteredAnswer& answer, AnswerSink& sink, net::CancellationToken token);

// Where a provider request may be sent, and the key it carries (a view into `api_key`).
struct ProviderRoute {
    client::HostSet hosts;
    std::optional<std::string_view> key;
};
[[nodiscard]] ProviderRoute provider_route(const ProviderInfo& entry, const ProviderConfig& config,
                                           std::string_view ollama_server_url,
                                           const std::optional<SecretString>& api_key);

// The usage of one call: the reported counts, estimated where missing. `estimate`: counts that
// were not reported at all are estimated (some text arrived).
[[nodiscard]] std::optional<TokenUsage> settle_usage(const std::optional<vellumary::TokenUsage>& record,
                                                     const ChatRequest& chat, uint64_t extra_input,
                                                     std::string_view answer, bool estimate);

}  // namespace engine

}  // namespace vellumary
