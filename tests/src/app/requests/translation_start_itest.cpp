// A text start of the App against a real engine, a compatible provider on a loopback server, the
// real keyring of the private session and the notification-area icon read with gdbus.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "src/app/state/app.h"
#include "src/platform/linux/secret_service_keyring.h"
#include "src/display/toolkit/headless.h"
#include "support/engine_fixture.h"
#include "support/gdbus.h"
#include "support/key_store_worker_harness.h"
#include "support/locked_keyring.h"
#include "support/loopback_server.h"
#include "support/own_network.h"
#include "support/process.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Three ways of holding a provider key are followed from the App's start to the Authorization
// header that reaches the server: already in the row, stored in the keyring, and stored in a
// locked keyring. SetUp brings up the server, network, engine and icon watcher; build() then
// creates an App whose command sink feeds that engine and points one provider row at the server.
// Starts run inside headless frames, and nothing the keyring answers is acted on until a test
// hands it to the App. The server records headers on its own thread, so the list is shared under
// one mutex.
constexpr std::size_t compatible = 8;
// An upper bound, not a delay: the wait on the condition variable and the polling loop both end as
// soon as a request has arrived.
constexpr auto patience = 10s;

// One server-sent event, ended by its blank line. The finish reason is inserted as raw JSON, so a
// caller passes null or a string with its own quotes, as in "\"stop\"". The text is not escaped
// and must hold no quote or backslash. The doubled braces are how fmt writes a single one.
std::string piece(std::string_view text, std::string_view finish = "null") {
    return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}},\"finish_reason\":{}}}]}}\n\n",
                       text, finish);
}

// Gives the printed reply unparsed; the tests only compare such replies for equality. A failed
// call is recorded without ending the test.
std::string icon_pixels(const std::string& name) {
    const auto result = test::gdbus_call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                         {"org.kde.StatusNotifierItem", "IconPixmap"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

// The real keyring, counting the reads that reach it.
class CountedKeyring final : public KeyringBackend {
public:
    explicit CountedKeyring(std::shared_ptr<KeyringBackend> inner) : inner_(std::move(inner)) {}
    [[nodiscard]] KeyAnswer get(std::string_view id) override {
        // Counted before the call is passed on, so a read that fails counts too.
        ++reads;
        return inner_->get(id);
    }
    [[nodiscard]] KeyResult set(std::string_view id, std::string_view key) override { return inner_->set(id, key); }
    [[nodiscard]] KeyResult remove(std::string_view id) override { return inner_->remove(id); }

    // Atomic because the key store reads on its worker thread while the test looks at the count.
    std::atomic<int> reads{0};

private:
    std::shared_ptr<KeyringBackend> inner_;
};

class TranslationStartDesktop : public testing::Test {
protected:
    void SetUp() override {
        // The route is set before the server starts. A request without the header is recorded as
        // an empty string, which is what the locked keyring's test compares with.
        server.server().Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex);
                authorizations.push_back(req.get_header_value("Authorization"));
            }
            // Notified after the lock is released, so the woken test thread can take the mutex at
            // once.
            arrived.notify_all();
            // The answer is streamed in two pieces of text and the closing [DONE] event; done()
            // then ends the chunked body, and returning true tells httplib that the provider did
            // not fail.
            res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
                for (const auto& p : {piece("Bon"), piece("jour", "\"stop\""), std::string("data: [DONE]\n\n")}) {
                    sink.write(p.data(), p.size());
                }
                sink.done();
                return true;
            });
        });
        server.start();
        network = test::own_network(test::quick_client_settings());
        // The engine is built on this network, so a missing client ends the set-up before it is
        // used.
        ASSERT_TRUE(network.client);
        engine = test::loopback_engine(network);
        watcher = test::StatusNotifierWatcher::start();
        ASSERT_TRUE(watcher);
    }

    void TearDown() override {
        // The App goes first because its command sink holds a plain pointer to the engine.
        app.reset();
        engine.reset();
        (void)test::run_process({"secret-tool", "clear", "service", "Vellumary", "user", "OpenAICompatible"});
    }

    // Needs the engine and the watcher from SetUp. A test passes its own keyring when it wants to
    // observe the reads.
    void build(std::shared_ptr<KeyringBackend> keyring = std::make_shared<platform::SecretServiceKeyring>()) {
        StartupRecord start;
        start.view_state = app::default_view_state(app::default_view());
        start.event_queue = std::make_shared<EventQueue>(nullptr);
        start.key_store = std::make_shared<KeyStore>(std::move(keyring));
        AppServices services;
        // Gives an error in place of a run time, so the App has none to run an update check on.
        services.update_runtime = []() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> {
            return std::unexpected(std::make_error_code(std::errc::not_supported));
        };
        // Reports the thread as failed and hands back none, so no hotkey is listened for during
        // the test.
        services.start_hotkey_thread = [](app::HotkeyRegistration& state, std::shared_ptr<EventQueue>) {
            state.thread_failed = true;
            return std::optional<HotkeyThread>();
        };
        services.data_folder = [this] { return std::optional(folder.path()); };
        // Copies the pointer, not the ownership: commands go straight to the engine, which has to
        // outlive the App.
        services.command_sink = [target = engine.get()](EngineCommand command) { target->send(std::move(command)); };
        app.emplace(headless.context(), nullptr, std::move(start), std::move(services));
        ASSERT_TRUE(app->tray_available());
        // The icon registers over the bus in its own time; the tests read the first item's name
        // right after this.
        ASSERT_TRUE(watcher->wait_for_items(1, patience));

        auto& providers = app->view_state.settings.providers;
        providers.provider_id = "OpenAICompatible";
        // The index has to belong to the provider id set above; the key store names the row by the
        // same number.
        ProviderRow& row = providers.rows[compatible];
        row.base_url_text = server.url("");
        row.model = "model-1";
        row.key_host = server.url("");
        app->view_state.source_text = "Hello";
    }

    template <typename Operation>
    void in_frame(Operation operation) {
        // The settling frames have an empty body, so the operation gets a later frame of its own
        // on a settled context.
        headless.settle([](toolkit::Ui&) {});
        headless.frame([&](toolkit::Ui& ui) { operation(ui.ctx()); });
    }

    std::size_t request_count() {
        std::lock_guard lock(mutex);
        return authorizations.size();
    }

    bool wait_for_requests(std::size_t count) {
        std::unique_lock lock(mutex);
        // The condition is checked under the lock before any sleep, so a request that came earlier
        // is not missed. It accepts more than the count; the tests compare the whole list to catch
        // a surplus request. Gives false when the time runs out.
        return arrived.wait_for(lock, patience, [&] { return authorizations.size() >= count; });
    }

    // Queues a flush behind the requests already handed to the key store and waits until it is
    // served, so their answers are ready to take. Taking them removes them from the App without
    // acting on them: the caller has to pass a key to on_key_loaded itself.
    std::vector<KeyStoreAnswer> served_key_answers() {
        std::promise<void> flushed;
        auto done = flushed.get_future();
        bool sent = false;
        in_frame([&](toolkit::Context& context) {
            sent = app->run_key_store(context, key_store::Flush{std::move(flushed)});
        });
        EXPECT_TRUE(sent);
        EXPECT_EQ(done.wait_for(test::key_store_patience), std::future_status::ready);
        return app->take_key_answers();
    }

    test::TempDir folder;
    test::LoopbackServer server;
    test::OwnNetwork network;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<test::StatusNotifierWatcher> watcher;
    toolkit::Headless headless;
    std::optional<App> app;
    // Guards the list of headers, written by the server's thread and read by the test's.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> authorizations;
};

TEST_F(TranslationStartDesktop, AStartWithItsKeyLoadedSendsItAndTurnsTheTrayBusy) {
    build();
    const std::string name = watcher->items().front();
    // Read before the start, as the image the icon must return to at the end.
    const std::string idle = icon_pixels(name);
    app->view_state.settings.providers.rows[compatible].key_text = SecretString("sk-loop");
    in_frame([&](toolkit::Context& context) { app->start_translation(context, false, false, false, false); });
    ASSERT_TRUE(wait_for_requests(1));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(authorizations, std::vector<std::string>{"Bearer sk-loop"});
    }
    // No frame runs between the start and this read, so the App does not work through the engine's
    // answer and the icon keeps what the start gave it.
    const std::string busy = icon_pixels(name);
    EXPECT_NE(busy, idle);
    // It is the busy image, not the error one.
    app->set_tray_state(TrayIconState::Error);
    EXPECT_NE(icon_pixels(name), busy);
    app->set_tray_state(TrayIconState::Busy);
    EXPECT_EQ(icon_pixels(name), busy);
    app->set_idle_icon();
    EXPECT_EQ(icon_pixels(name), idle);
}

TEST_F(TranslationStartDesktop, AStartWhoseKeyIsOnlyStoredWaitsForTheKeyringAndThenSendsIt) {
    // Stored before the App exists, under the same service and user attributes that TearDown
    // clears.
    const auto stored = test::run_process({"secret-tool", "store", "--label=OpenAICompatible.Vellumary", "service",
                                           "Vellumary", "user", "OpenAICompatible"},
                                          "sk-from-keyring");
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    build();
    // Marked as stored while key_text stays empty: this is the state in which a start has to wait
    // for the keyring.
    app->view_state.settings.providers.rows[compatible].has_api_key = true;
    in_frame([&](toolkit::Context& context) { app->start_translation(context, false, true, false, false); });
    // The parked start keeps the row, the bypass flag, the improve flag and who is waiting, so it
    // can be repeated unchanged.
    EXPECT_EQ(app->pending_key_start, (PendingKeyStart{compatible, false, true, KeyWaiter::User}));

    std::vector<KeyStoreAnswer> answers = served_key_answers();
    ASSERT_EQ(test::shown(answers), std::vector<std::string>{"Key 8 'sk-from-keyring'"});
    {
        std::lock_guard lock(mutex);
        // The key has been read by now but not given to the App, so nothing may have been sent.
        EXPECT_TRUE(authorizations.empty());
    }
    // Refers into the answers, which must stay alive until the key has been moved out.
    auto& loaded = std::get<key_store::Key>(answers[0]);
    in_frame([&](toolkit::Context& context) { app->on_key_loaded(context, loaded.row, std::move(loaded.key)); });
    ASSERT_TRUE(wait_for_requests(1));
    std::lock_guard lock(mutex);
    EXPECT_EQ(authorizations, std::vector<std::string>{"Bearer sk-from-keyring"});
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody);
}

TEST_F(TranslationStartDesktop, AKeyInALockedKeyringIsAskedForOnceAndTheRequestGoesOutWithoutIt) {
    const test::LockedKeyring locked("OpenAICompatible", "sk-locked");
    // The helper reports trouble as text; an empty text means the locked keyring is in place.
    ASSERT_EQ(locked.error(), "");
    auto keyring = std::make_shared<CountedKeyring>(std::make_shared<platform::SecretServiceKeyring>());
    build(keyring);
    app->assistant_decided = true;  // no first-launch probe reads the keyring beside the start
    app->view_state.settings.providers.rows[compatible].has_api_key = true;
    in_frame([&](toolkit::Context& context) { app->start_translation(context, false, false, false, false); });

    // The frames take the keyring's answers as the window's do, until the request reaches the server.
    const auto take_answers = [&](toolkit::Context& context) { app->take_worker_replies(context); };
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The keyring answers on another thread, so frames are repeated with a short pause until its
    // reply has been taken and the request sent.
    while (request_count() == 0 && std::chrono::steady_clock::now() < deadline) {
        in_frame(take_answers);
        std::this_thread::sleep_for(1ms);
    }
    // Further frames give a wrongly repeated key request the chance to show itself. The flush
    // below then makes sure such a read would have been served before the count is checked.
    for (int i = 0; i < 5; ++i) in_frame(take_answers);
    EXPECT_TRUE(served_key_answers().empty());
    EXPECT_EQ(keyring->reads.load(), 1);
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody);
    {
        std::lock_guard lock(mutex);
        // One request with no Authorization header: the start goes on without the key.
        EXPECT_EQ(authorizations, std::vector<std::string>{""});
    }
    // Neither the read nor the start may have unlocked the keyring.
    EXPECT_TRUE(locked.locked());
}

}  // namespace
}  // namespace vellumary
