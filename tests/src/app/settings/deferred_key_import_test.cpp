// A start for the tray holds the former version's key import back: the App starts it once, at the
// first of bringing the window forward, a key-store request and a translate-and-replace request,
// and never while the window only waits in the tray.
#include <gtest/gtest.h>

#include <functional>

#include "core/i18n/i18n.h"
#include "support/app_fixture.h"
#include "support/fake_keyring.h"

namespace vellumary {
namespace {

constexpr std::size_t openai = 0;

class DeferredKeyImport : public test::AppFixture {
public:  // the rows of the table name their steps through member pointers
    // A fresh App started for the tray, with a key for the active provider.
    void start_for_the_tray() {
        i18n::set_language("en");
        threads.clear();
        imports = 0;
        // Threads are only recorded; the import's body runs at once, so its flag is raised on return.
        services.spawn_thread = [this](std::string name,
                                       std::function<void()> body) -> std::expected<std::thread, std::string> {
            threads.push_back(name);
            if (name == "legacy-secrets") body();
            return std::thread([] {});
        };
        with_bridge = true;
        StartupRecord start = record(true);
        start.key_store = std::make_shared<KeyStore>(std::make_shared<test::FakeKeyring>());
        // As the start-up does for "--minimized": no former key file here, the import held back.
        start.settings_bridge->defer_import({std::nullopt, start.key_store,
                                             [this](KeyStore&, SettingsStore&, const auto&) { ++imports; }});
        app.emplace(headless.context(), nullptr, std::move(start), services.make(folder.path()));
        // No tray in these tests: the start asked for its window, which a tray would have kept hidden.
        (void)queue->drain();
        app->view_state.settings.providers.provider_id = "OpenAI";
        row(openai).key_text = SecretString("sk-test");
        row(openai).has_api_key = true;
        run_frames();
    }

    // The App's whole frame, logic and drawing, until it wants no frame at once.
    void run_frames() {
        headless.settle([this](toolkit::Ui& ui) { app->update(ui.ctx()); });
    }

    void post(AppEvent event) {
        queue->post(std::move(event));
        run_frames();
    }

    void bring_to_front() { post(AppEvent{AppEvent::ShowWindow{}}); }
    void need_a_key() {
        headless.frame([&](toolkit::Ui& ui) { (void)app->run_key_store(ui.ctx(), key_store::LoadKey{openai}); });
    }
    void replace() { post(AppEvent{AppEvent::RunAction{HotkeyAction::TranslateAndReplace}}); }
    void translate() { post(AppEvent{AppEvent::RunAction{HotkeyAction::Translate}}); }
    void wait_in_the_tray() {
        for (int i = 0; i < 5; ++i) run_frames();
    }

    [[nodiscard]] bool import_done() const { return app->settings_bridge->import_done()->load(); }

    std::vector<std::string> threads;
    int imports = 0;
};

TEST_F(DeferredKeyImport, StartsOnceAtTheFirstOfItsThreeTriggersAndNeverWhileTheWindowWaits) {
    using Step = void (DeferredKeyImport::*)();
    const struct {
        std::string_view what;
        Step step;
        bool starts_import;
        bool shows_window;
    } rows[] = {
        {"the window brought to the front", &DeferredKeyImport::bring_to_front, true, true},
        {"a key asked of the key store", &DeferredKeyImport::need_a_key, true, false},
        {"a translate-and-replace request", &DeferredKeyImport::replace, true, false},
        {"nothing but frames", &DeferredKeyImport::wait_in_the_tray, false, false},
        {"a translate request, which only reads the selection", &DeferredKeyImport::translate, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        start_for_the_tray();
        EXPECT_FALSE(import_done());
        (this->*row.step)();
        EXPECT_EQ(import_done(), row.starts_import);
        EXPECT_EQ(imports, row.starts_import ? 1 : 0);
        // The window's own road does not stand in for the trigger.
        EXPECT_EQ(app->window_shown->load(), row.shows_window);
        if (!row.starts_import) continue;

        bring_to_front();
        need_a_key();
        replace();
        EXPECT_EQ(imports, 1);
        EXPECT_EQ(std::ranges::count(threads, "legacy-secrets"), 1);
    }
}

}  // namespace
}  // namespace vellumary
