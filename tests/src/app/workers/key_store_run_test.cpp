// How the App hands requests to the key-store worker: one worker started at the first request,
// a refused start logged and tried again, a worker that ended replaced, and the exit's wait.
#include <gtest/gtest.h>

#include <set>

#include "core/base/threads.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"
#include "support/fake_keyring.h"
#include "support/key_store_worker_harness.h"

namespace vellumary {
namespace {

constexpr std::size_t openai = 0;
constexpr std::size_t gemini = 2;

// A keyring that fails in a way no keyring reports: the worker's body ends on it.
class ThrowingKeyring final : public KeyringBackend {
public:
    KeyAnswer get(std::string_view) override { throw std::runtime_error("keyring library fault"); }
    KeyResult set(std::string_view, std::string_view) override { return {}; }
    KeyResult remove(std::string_view) override { return {}; }
};

class KeyStoreRunTest : public test::AppFixture {
protected:
    App& build_app(std::shared_ptr<KeyringBackend> backend = nullptr) {
        auto start = record();
        start.key_store = std::make_shared<KeyStore>(backend ? std::move(backend) : fake);
        auto made = services.make(folder.path());
        made.spawn_thread = [this](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
            started.push_back(name);
            if (refused.contains(name)) return std::unexpected(std::string("Resource temporarily unavailable"));
            return threads::system_spawner()(std::move(name), std::move(body));
        };
        app.emplace(headless.context(), nullptr, std::move(start), std::move(made));
        headless.settle([](toolkit::Ui&) {});
        return *app;
    }

    // Hands the request over inside a frame, the way the dispatcher does.
    bool run(KeyStoreRequest request, std::optional<double>* repaint_after = nullptr) {
        bool handed = false;
        auto out = headless.frame(
            [&](toolkit::Ui&) { handed = app->run_key_store(headless.context(), std::move(request)); });
        if (repaint_after) *repaint_after = out.repaint_after;
        return handed;
    }

    // The answers so far, once the worker has served every request sent before.
    std::vector<std::string> served() {
        std::promise<void> reply;
        auto done = reply.get_future();
        EXPECT_TRUE(run(key_store::Flush{std::move(reply)}));
        EXPECT_EQ(done.wait_for(test::key_store_patience), std::future_status::ready);
        return test::shown(app->take_key_answers());
    }

    std::shared_ptr<test::FakeKeyring> fake = std::make_shared<test::FakeKeyring>();
    std::vector<std::string> started;
    std::set<std::string> refused;
};

TEST_F(KeyStoreRunTest, OneWorkerServesEveryRequestInOrderAndItsAnswersAreTakenOnce) {
    build_app();
    EXPECT_FALSE(app->key_requests.has_value());  // nothing runs before the first request
    fake->entries["Gemini"] = "AIza-1";
    EXPECT_TRUE(run(key_store::StoreKey{SecretString(" sk-1 "), "https://api.openai.com", openai, false}));
    EXPECT_TRUE(run(key_store::LoadKey{openai}));
    EXPECT_TRUE(run(key_store::LoadKey{gemini}));
    EXPECT_EQ(served(), (std::vector<std::string>{"Stored 0 https://api.openai.com stored", "Key 0 'sk-1'", "Key 2 'AIza-1'"}));
    EXPECT_TRUE(app->take_key_answers().empty());
    EXPECT_EQ(started, std::vector<std::string>{"vlm-keys"});
}

TEST_F(KeyStoreRunTest, ARefusedStartIsLoggedDropsTheRequestAndTheNextRequestTriesAgain) {
    build_app();
    test::CapturedLog log;
    refused.insert("vlm-keys");
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::optional<double> repaint_after;
        EXPECT_FALSE(run(key_store::LoadKey{openai}, &repaint_after));
        EXPECT_EQ(repaint_after, 0.0);
        EXPECT_FALSE(app->key_requests.has_value());
    }
    EXPECT_EQ(log.messages("Vellumary::app"),
              (std::vector<std::string>{"the keyring's thread could not start (Resource temporarily unavailable)",
                                        "the keyring's thread could not start (Resource temporarily unavailable)"}));
    refused.clear();
    fake->entries["OpenAI"] = "sk-1";
    EXPECT_TRUE(run(key_store::LoadKey{openai}));
    EXPECT_EQ(served(), std::vector<std::string>{"Key 0 'sk-1'"});  // the dropped requests left nothing behind
    EXPECT_EQ(started, (std::vector<std::string>{"vlm-keys", "vlm-keys", "vlm-keys"}));
}

TEST_F(KeyStoreRunTest, AWorkerThatEndedIsReplacedAtTheNextRequest) {
    build_app(std::make_shared<ThrowingKeyring>());
    EXPECT_TRUE(run(key_store::LoadKey{openai}));
    const auto deadline = std::chrono::steady_clock::now() + test::key_store_patience;
    while (app->key_requests->connected() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_FALSE(app->key_requests->connected());
    EXPECT_TRUE(run(key_store::StoreKey{SecretString("sk-1"), "https://api.openai.com", openai, false}));
    EXPECT_EQ(served(), std::vector<std::string>{"Stored 0 https://api.openai.com stored"});
    EXPECT_EQ(started, (std::vector<std::string>{"vlm-keys", "vlm-keys"}));
}

TEST_F(KeyStoreRunTest, TheBridgeGivesTheImportFlagAndTheSettingsAndItsDeferredImportStartsOnce) {
    with_bridge = true;
    build_app();
    std::atomic<int> imports{0};
    std::promise<void> release;
    app->settings_bridge->defer_import({std::nullopt, std::make_shared<KeyStore>(fake),
                                        [&, go = release.get_future().share()](KeyStore&, SettingsStore&, const auto&) {
                                            ++imports;
                                            go.wait();
                                        }});
    refused.insert("vlm-keys");
    EXPECT_FALSE(run(key_store::LoadKey{openai}));  // the import starts even when the worker cannot
    refused.clear();
    EXPECT_TRUE(run(key_store::LoadKey{openai}));
    EXPECT_EQ(served(), std::vector<std::string>{"Key 0 none"});  // the import has not ended: not confirmed
    EXPECT_EQ(started, (std::vector<std::string>{"legacy-secrets", "vlm-keys", "vlm-keys"}));

    release.set_value();
    const auto& import_done = app->settings_bridge->import_done();
    const auto deadline = std::chrono::steady_clock::now() + test::key_store_patience;
    while (!import_done->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(import_done->load());
    EXPECT_EQ(imports.load(), 1);
    EXPECT_TRUE(run(key_store::LoadKey{openai}));
    EXPECT_TRUE(run(key_store::StoreKey{SecretString("sk-1"), "https://api.openai.com", openai, false}));
    EXPECT_EQ(served(), (std::vector<std::string>{"Missing 0", "Stored 0 https://api.openai.com stored"}));
    EXPECT_EQ(SettingsStore::load(folder / "settings.v2.json")->snapshot().legacy_secrets_skip,
              std::set<std::string>{"OpenAI"});
    EXPECT_EQ(started.size(), 3u);  // no second import, no second worker
}

TEST_F(KeyStoreRunTest, WithoutABridgeAMissingKeyIsNeverConfirmed) {
    build_app();
    EXPECT_TRUE(run(key_store::LoadKey{openai}));
    EXPECT_TRUE(run(key_store::VerifyKey{openai}));
    EXPECT_EQ(served(), (std::vector<std::string>{"Key 0 none", "Missing 0"}));
}

TEST_F(KeyStoreRunTest, TheExitWaitsForTheStoresSentBeforeItAndStartsNoWorker) {
    build_app();
    app->on_exit();
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(run(key_store::StoreKey{SecretString("sk-1"), "https://api.openai.com", openai, false}));
    EXPECT_TRUE(run(key_store::StoreKey{SecretString("AIza-2"), "https://generativelanguage.googleapis.com", gemini, true}));
    // Saves that have not answered yet are what the exit waits for.
    row(openai).key_state = KeyState::Saving;
    app->on_exit();
    EXPECT_EQ(fake->entries, (std::map<std::string, std::string, std::less<>>{{"Gemini", "AIza-2"}, {"OpenAI", "sk-1"}}));
    // The exit applies the answers to the rows itself.
    EXPECT_TRUE(app->take_key_answers().empty());
    EXPECT_TRUE(row(openai).has_api_key);
    EXPECT_TRUE(row(gemini).has_api_key);
    EXPECT_EQ(row(openai).key_host, "https://api.openai.com");
}

TEST_F(KeyStoreRunTest, AnAppWithoutAKeyStoreDropsEveryRequest) {
    app.emplace(headless.context(), nullptr, record(), services.make(folder.path()));
    headless.settle([](toolkit::Ui&) {});
    EXPECT_FALSE(run(key_store::LoadKey{openai}));
    EXPECT_FALSE(app->key_requests.has_value());
}

}  // namespace
}  // namespace vellumary
