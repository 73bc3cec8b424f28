#include "core/engine/engine.h"
#include "core/engine/job_registry.h"
#include "core/engine/persistence_worker.h"

namespace vellumary::engine {

namespace {

// The state the task owns while it runs; released in this order when it ends.
struct EngineTask {
    explicit EngineTask(net::Runtime& runtime)
        : side_jobs(std::make_shared<InFlightJobs>()),
          store_worker(std::make_shared<PersistenceWorker>(runtime)),
          backup_worker(std::make_shared<PersistenceWorker>(runtime)) {}

    std::shared_ptr<InFlightJobs> side_jobs;
    std::shared_ptr<PersistenceWorker> store_worker;
    std::shared_ptr<PersistenceWorker> backup_worker;
    net::CancellationToken shutdown;
    JobRegistry registry;

    void dispatch(EngineCommand& command) {
        if (auto* flush = command.get_if<EngineCommand::Flush>()) {
            store_worker->submit(flush_job(std::move(flush->store_done)));
            backup_worker->submit(flush_job(std::move(flush->backup_done)));
        }
        // Every other command is released here until its dispatch exists.
    }

    void shut_down() {
        shutdown.cancel();
        if (auto token = registry.take_token()) token->cancel();
        for (auto& token : side_jobs->remove_all()) token.cancel();
    }
};

}  // namespace

asio::awaitable<void> run(EngineTaskInputs inputs) {
    EngineTask task(*inputs.runtime);
    while (auto command = co_await inputs.commands.receive()) task.dispatch(*command);
    task.shut_down();
}

}  // namespace vellumary::engine
