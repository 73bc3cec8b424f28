/*
 * Wires a real Engine to a test's own run time and HTTP client through the callbacks of its seams.
 * EngineTaskEnd wraps the engine task so that its end sets a shared flag, which a tear-down can
 * wait on. loopback_engine passes no task of its own, so its engine sets no such flag.
 */
#include "support/loopback_engine.h"

namespace vellumary::test {

client::ClientSettings quick_client_settings() {
    using namespace std::chrono_literals;
    client::ClientSettings settings;
    settings.standard_answer_deadline = 2s;
    settings.long_answer_deadline = 2s;
    settings.stall_limit = 1s;
    return settings;
}

EngineSeams network_seams(OwnNetwork& network, EngineTaskBody task) {
    // The callbacks point at the run time and the client, not at `network`, so moving the struct
    // does no harm but destroying it does.
    net::Runtime* runtime = network.runtime.get();
    HttpClient* client = network.client.get();
    EngineSeams seams([runtime]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
        return std::ref(*runtime);
    }, std::move(task));
    seams.client = [client]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> {
        return std::ref(*client);
    };
    return seams;
}

namespace {

asio::awaitable<void> run_then_note(EngineTaskInputs inputs, std::shared_ptr<EngineTaskEnd::State> state) {
    co_await engine::run(std::move(inputs));
    {
        std::lock_guard lock(state->mutex);
        state->ended = true;
    }
    state->cv.notify_all();
}

}  // namespace

EngineTaskBody EngineTaskEnd::task() const {
    // Captures the state, not `this`, so the task can finish after this object is gone.
    return [state = state_](EngineTaskInputs inputs) { return run_then_note(std::move(inputs), state); };
}

bool EngineTaskEnd::wait_for(std::chrono::nanoseconds limit) const {
    std::unique_lock lock(state_->mutex);
    // The flag makes an end before the wait count; false means the limit passed first.
    return state_->cv.wait_for(lock, limit, [this] { return state_->ended; });
}

std::unique_ptr<Engine> loopback_engine(OwnNetwork& network) {
    auto events = std::make_shared<EventQueue>([](const AppEvent&) {});
    return std::make_unique<Engine>(std::move(events), nullptr, network_seams(network));
}

}  // namespace vellumary::test
