// The workers' answers against the real keyring of the private session: a key stored with
// secret-tool reaches a waiting start and the provider's server, and the first-launch probe
// decides whether the assistant opens.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/providers/catalog.h"
#include "src/platform/linux/secret_service_keyring.h"
#include "support/app_fixture.h"
#include "support/engine_fixture.h"
#include "support/locked_keyring.h"
#include "support/loopback_server.h"
#include "support/own_network.h"
#include "support/process.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t compatible = 8;
constexpr auto patience = 20s;

void clear_every_key() {
    for (const ProviderInfo& provider : catalog::PROVIDERS) {
        (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", std::string(provider.id)});
    }
}

class WorkerRepliesDesktop : public test::AppFixture {
protected:
    void SetUp() override { clear_every_key(); }
    void TearDown() override {
        app.reset();
        engine.reset();
        clear_every_key();
    }

    // The App over the session's keyring; its commands go to `engine` when there is one.
    void build_on_keyring(bool minimized = false) {
        AppServices made = services.make(folder.path());
        if (engine) made.command_sink = [target = engine.get()](EngineCommand command) { target->send(std::move(command)); };
        app.emplace(headless.context(), nullptr, record(minimized), std::move(made));
        app->key_store = std::make_shared<KeyStore>(std::make_shared<platform::SecretServiceKeyring>());
        headless.settle([](toolkit::Ui&) {});
    }

    void take() {
        headless.frame([&](toolkit::Ui&) { app->take_worker_replies(headless.context()); });
    }

    // Frames until `done` holds; the key store's and the probe's threads answer on their own.
    bool take_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            take();
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Declared in this order so that the engine goes before the network it runs on.
    test::LoopbackServer server;
    test::OwnNetwork network;
    std::unique_ptr<Engine> engine;
};

TEST_F(WorkerRepliesDesktop, AKeyStoredWithSecretToolReachesTheWaitingStartAndTheServer) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> authorizations;
    server.server().Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            authorizations.push_back(req.get_header_value("Authorization"));
        }
        arrived.notify_all();
        res.set_content("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hallo\"},\"finish_reason\":\"stop\"}]}"
                        "\n\ndata: [DONE]\n\n",
                        "text/event-stream");
    });
    server.start();
    network = test::own_network(test::quick_client_settings());
    ASSERT_TRUE(network.client);
    engine = test::loopback_engine(network);

    const auto stored = test::run_process({"secret-tool", "store", "--label=OpenAICompatible.Vellumary", "service",
                                           "Vellumary", "user", "OpenAICompatible"},
                                          "sk-through-the-loop");
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    build_on_keyring();
    app->assistant_decided = true;  // the first-launch probe is the other test's
    auto& providers = app->view_state.settings.providers;
    providers.provider_id = "OpenAICompatible";
    ProviderRow& row = providers.rows[compatible];
    row.base_url_text = server.url("");
    row.model = "model-1";
    row.key_host = server.url("");
    row.has_api_key = true;
    app->view_state.source_text = "Hello";

    headless.frame([&](toolkit::Ui&) { app->start_translation(headless.context(), false, false, false, false); });
    ASSERT_EQ(app->pending_key_start.state, KeyWaiter::User) << "the key is not in memory yet";

    ASSERT_TRUE(take_until([&] {
        std::lock_guard lock(mutex);
        return !authorizations.empty();
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(authorizations, std::vector<std::string>{"Bearer sk-through-the-loop"});
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody);
    EXPECT_EQ(row.key_text.view(), "sk-through-the-loop");
}

TEST_F(WorkerRepliesDesktop, NoStoredKeyOpensTheAssistantOnceTheWindowIsShown) {
    build_on_keyring(true);
    for (int i = 0; i < 5; ++i) take();
    EXPECT_FALSE(app->onboarding_probe.has_value()) << "no probe while the window is hidden";
    EXPECT_EQ(app->key_probe_result, App::no_probe_answer);

    app->window_shown->store(true);
    ASSERT_TRUE(take_until([&] { return app->assistant_decided; }));
    EXPECT_EQ(app->key_probe_result, 0);
    EXPECT_EQ(app->view_state.screen, Screen::Assistant);
    EXPECT_TRUE(app->assistant_offered);
}

TEST_F(WorkerRepliesDesktop, AKeyInALockedCollectionKeepsTheAssistantAway) {
    const test::LockedKeyring locked("Claude", "sk-ant-locked");
    ASSERT_EQ(locked.error(), "");
    build_on_keyring();
    ASSERT_TRUE(take_until([&] { return app->assistant_decided; }));
    EXPECT_EQ(app->key_probe_result, 2);
    EXPECT_EQ(app->view_state.screen, Screen::Main);
    EXPECT_FALSE(app->assistant_offered);
    EXPECT_TRUE(locked.locked());
}

}  // namespace
}  // namespace vellumary
