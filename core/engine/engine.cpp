/*
 * Queues commands for the engine task and starts that task on first need. send asks ensure_started
 * first; the receiving half of the channel is held in pending_receiver_ until a run time is
 * available, then moves into the task, and from then on commands go straight into the channel. If
 * no run time can be built, the command is answered here through the event queue, with the live
 * record marked failed first for translation jobs.
 */
#include "core/engine/engine.h"

#include "core/engine/answers.h"
#include "core/base/paths.h"

namespace vellumary {

namespace {

constexpr std::string_view listed_prices_file = "listed_prices.v2.json";

// Fills only the empty members, so a caller may replace a single seam and keep the defaults for
// the rest.
EngineSeams with_defaults(EngineSeams seams) {
    if (!seams.runtime) seams.runtime = [] { return net::build_runtime(); };
    if (!seams.task) seams.task = [](EngineTaskInputs inputs) { return engine::run(std::move(inputs)); };
    if (!seams.client) seams.client = [] { return client::shared(); };
    if (!seams.utc_clock) seams.utc_clock = [] { return engine::utc_now(); };
    if (seams.clock == nullptr) seams.clock = &engine::system_wait_clock();
    return seams;
}

std::shared_ptr<const JobError> runtime_error(std::string text) {
    return std::make_shared<const JobError>(JobError::RuntimeUnavailable{std::move(text)});
}

}  // namespace

// Delegates so that one channel can be made first and its two halves moved into separate members.
Engine::Engine(std::shared_ptr<EventQueue> events, std::shared_ptr<UsageLedger> usage, EngineSeams seams)
    : Engine(std::move(events), std::move(usage), std::move(seams), engine::make_channel<EngineCommand>()) {}

Engine::Engine(std::shared_ptr<EventQueue> events, std::shared_ptr<UsageLedger> usage, EngineSeams seams,
               Channel channel)
    : listed_prices_path_(paths::data_file(listed_prices_file)),
      commands_(std::move(channel.first)),
      live_job_(std::make_shared<LiveJob>()),
      events_(std::move(events)),
      usage_(std::move(usage)),
      pending_receiver_(std::move(channel.second)),
      seams_(with_defaults(std::move(seams))) {}

void Engine::send(EngineCommand command) {
    // The task may start before its first command is queued; the channel holds the command until
    // it is read.
    if (!ensure_started(command)) return;
    (void)commands_.send(std::move(command));  // a closed channel drops the command
}

bool Engine::ensure_started(EngineCommand& command) {
    std::string error_text;
    {
        // Held through the build and the spawn, so that of several threads sending first, one
        // starts the task and the others then find it started.
        std::lock_guard lock(pending_mutex_);
        // An empty receiver is the mark that the task has been started.
        if (!pending_receiver_) return true;
        // Nothing runs yet, so there is nothing to cancel.
        if (command.get_if<EngineCommand::CancelTranslation>()) return false;
        auto runtime = seams_.runtime();
        if (runtime) {
            net::Runtime& started = runtime->get();
            // The path is copied here, so one set later does not reach the running task.
            EngineTaskInputs inputs{std::move(*pending_receiver_), listed_prices_path_, live_job_, events_, usage_,
                                    &started, seams_.client, seams_.utc_clock, seams_.clock};
            // Moving from the optional's content leaves the optional engaged; without the reset
            // the next command would start a second task on an emptied receiver.
            pending_receiver_.reset();
            (void)started.spawn(seams_.task(std::move(inputs)));  // detached: it ends with the channel
            return true;
        }
        error_text = runtime.error().message();
    }
    // The receiver stays, so the next command tries again; the answer is posted unlocked.
    answer_unavailable(command, error_text);
    return false;
}

void Engine::answer_unavailable(EngineCommand& command, const std::string& error_text) {
    using C = EngineCommand;
    // The key test and the pull carry this full sentence, while the job errors and the model
    // listing wrap the bare error text in a typed error.
    const std::string unavailable = engine::runtime_unavailable_text(error_text);
    std::visit(
        [&]<typename Command>(Command& c) {
            if constexpr (std::is_same_v<Command, C::TranslateText> || std::is_same_v<Command, C::TranslateTextWithCache> ||
                          std::is_same_v<Command, C::TranslateImage>) {
                fail_job(c.request->job_id, error_text);
            } else if constexpr (std::is_same_v<Command, C::TranslateDocument>) {
                {
                    // The record is begun and failed under one lock, so no other thread holding
                    // that lock sees the job as running. The event follows once the lock is
                    // released.
                    std::lock_guard lock(live_job_->mutex);
                    live_job_->begin(c.request->job_id);
                    live_job_->finish(LiveJobState::Failed);
                }
                events_->post(AppEvent::DocumentEnded{c.request->job_id, runtime_error(error_text)});
            } else if constexpr (std::is_same_v<Command, C::ListModels>) {
                events_->post(engine::models_listed_failure(
                    std::string(c.request->entry.id), ProviderError::Net{NetError::ClientUnavailable{error_text}},
                    c.request->request));
            } else if constexpr (std::is_same_v<Command, C::TestKey>) {
                const auto& request = *c.request;
                // The key goes along so that it can be masked in the message.
                events_->post(engine::key_tested_failure(std::string(request.entry.id), unavailable,
                                                         request.api_key.view(), request.model, request.request));
            } else if constexpr (std::is_same_v<Command, C::CheckOllama>) {
                events_->post(engine::ollama_not_checked(c.request));
            } else if constexpr (std::is_same_v<Command, C::PullOllamaModel>) {
                events_->post(engine::pull_failed(unavailable, c.request));
            }
            // Every other command is dropped unanswered; a Flush thereby closes both its channels.
        },
        command.value);
}

void Engine::fail_job(uint64_t job_id, std::string error_text) {
    {
        // The job never reached the engine task, so the record must begin it here before it can
        // fail under this job number.
        std::lock_guard lock(live_job_->mutex);
        live_job_->begin(job_id);
        live_job_->finish(LiveJobState::Failed);
    }
    events_->post(AppEvent::JobFailed{runtime_error(std::move(error_text)), job_id});
}

}  // namespace vellumary
