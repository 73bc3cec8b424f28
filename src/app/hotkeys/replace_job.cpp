/*
 * Turns one replacement request into a running thread in three steps. replace_context() gathers
 * the request into a translation context with an engine of its own, replace_job() wraps that
 * context in a job, and start_replace_thread() hands the job to the spawner. Ownership moves along
 * at each step, so the key and the context have one holder at a time.
 */
#include "src/app/hotkeys/replace_job.h"

namespace vellumary::app {

std::unique_ptr<engine_translation::Context> replace_context(ReplaceRequest request) {
    auto context = std::make_unique<engine_translation::Context>();
    context->key = std::move(request.key);
    context->provider = request.provider;
    context->settings = std::move(request.settings);
    context->request_id = request.request_id;
    // The blocking translation drains this queue itself at intervals, so nothing has to be woken
    // when an event arrives.
    auto own_events = std::make_shared<EventQueue>([](const AppEvent&) {});
    context->engine = std::make_unique<Engine>(std::move(own_events), std::move(request.usage_ledger),
                                               std::move(request.engine_seams));
    context->engine->set_listed_prices_path(std::move(request.listed_prices_path));
    context->key_store = std::move(request.key_store);
    context->cache = std::move(request.cache);
    context->history = std::move(request.history);
    context->record = std::move(request.record);
    return context;
}

ReplaceJob replace_job(std::unique_ptr<engine_translation::Context> context, std::shared_ptr<ReplaceGate> gate,
                       std::shared_ptr<EventQueue> events, uint64_t length_limit) {
    // The maker is copyable; the context it hands to the translator once is not.
    auto held = std::make_shared<std::unique_ptr<engine_translation::Context>>(std::move(context));
    ReplaceJob job;
    // The first call empties *held; a second call of the maker, or of a copy of it, would pass a
    // null context to the translator.
    job.platform_maker = [held] { return replace::desktop_platform(replace::engine_translator(std::move(*held))); };
    job.gate = std::move(gate);
    job.events = std::move(events);
    job.length_limit = length_limit;
    return job;
}

std::expected<void, std::string> start_replace_thread(const threads::Spawner& spawn, ReplaceJob job) {
    auto shared_job = std::make_shared<ReplaceJob>(std::move(job));
    // run() takes the job by value and empties the shared one, so this body is good for a single
    // run.
    auto thread = spawn(std::string(replace::thread_name), [shared_job] { replace::run(std::move(*shared_job)); });
    if (!thread) return std::unexpected(std::move(thread.error()));
    // Nobody joins the thread; the job it holds shares ownership of the gate and the event queue,
    // which keeps both alive while it runs.
    thread->detach();
    return {};
}

}  // namespace vellumary::app
