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

std::unique_ptr<Engine> loopback_engine(OwnNetwork& network) {
    auto events = std::make_shared<EventQueue>([](const AppEvent&) {});
    net::Runtime* runtime = network.runtime.get();
    HttpClient* client = network.client.get();
    EngineSeams seams([runtime]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
        return std::ref(*runtime);
    }, {});
    seams.client = [client]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> {
        return std::ref(*client);
    };
    return std::make_unique<Engine>(std::move(events), nullptr, std::move(seams));
}

}  // namespace vellumary::test
