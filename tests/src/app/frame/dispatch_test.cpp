// The dispatcher's own handlers: links, window, appearance, language, preferences and providers,
// run inside a headless frame the way the window runs them.
#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "core/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/fake_keyring.h"
#include "support/key_store_worker_harness.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Keeps the label changes in the order they were made and ignores icon and tooltip, which these
// tests do not look at.
class RecordingTray : public platform::Tray {
public:
    void set_icon(std::shared_ptr<const tray::Icon>) override {}
    void set_tooltip(std::string) override {}
    void set_label(std::string_view id, std::string label) override { labels.emplace_back(id, std::move(label)); }
    std::vector<std::pair<std::string, std::string>> labels;
};

// Feeds messages to App::dispatch inside a headless frame and checks the traces they leave:
// commands in `services.sent`, links in `opened`, the App's own state and the frame's output.
class DispatchTest : public test::AppFixture {
protected:
    // Links are written to `opened` from here on, so no test starts a browser.
    DispatchTest() { services.open_links = &opened; }

    // With a keyring the App is put together by hand, because the key store has to be in the start
    // record before the App is constructed. Without one the fixture's usual build is enough.
    App& build_app(std::shared_ptr<KeyringBackend> keyring = nullptr) {
        if (keyring) {
            auto start = record();
            start.key_store = std::make_shared<KeyStore>(std::move(keyring));
            app.emplace(headless.context(), nullptr, std::move(start), services.make(folder.path()));
        } else {
            build();
        }
        // The language is shared by the whole process, so it is set again here in case an earlier
        // test left another one behind.
        i18n::set_language("en");
        headless.settle([](toolkit::Ui&) {});
        return *app;
    }

    // The key-store worker's answers, once it has served every request sent before.
    std::vector<std::string> key_answers() {
        // The worker answers on its own thread. Flushing first makes sure that every request sent
        // so far has been served, so a missing answer really means none was given.
        EXPECT_TRUE(flush_key_store_worker());
        return test::shown(app->take_key_answers());
    }

    // The whole list goes through one dispatch call in one frame, so the order of handling within
    // a batch can be tested, and the output shows the repaints and window commands it asked for.
    toolkit::FrameOutput run(std::vector<UiMessage> messages) {
        return headless.frame([&](toolkit::Ui&) { app->dispatch(headless.context(), std::move(messages)); });
    }

    std::vector<std::string> opened;
};

UiMessage message(UiMessage::Value value) { return UiMessage{std::move(value)}; }

TEST_F(DispatchTest, SourceEditsGoFirstAndTheRestKeepTheirOrder) {
    build_app();
    auto& providers = app->view_state.settings.providers;
    providers.provider_id = "Ollama";  // needs no key, so an edit warms the connection up
    app->view_state.settings.general.preconnect = true;
    // A running pull with request number 41, which the cancel command has to carry on to the
    // engine.
    providers.ollama_pull = OllamaPullState::Running{"m", std::nullopt, std::nullopt, 41};
    // The edit is sent second but handled first: its WarmUp comes out ahead of the cancel, while
    // the cancel and the site link keep their places behind it.
    run({message(UiMessage::OllamaPullCancel{}), message(UiMessage::SourceEdited{}), message(UiMessage::OpenSite{})});
    ASSERT_EQ(services.sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<EngineCommand::WarmUp>(services.sent[0].value));
    ASSERT_TRUE(std::holds_alternative<EngineCommand::CancelOllamaPull>(services.sent[1].value));
    EXPECT_EQ(std::get<EngineCommand::CancelOllamaPull>(services.sent[1].value).request, 41u);
    EXPECT_EQ(opened, std::vector<std::string>{"https://orbenfeld.com"});
}

TEST_F(DispatchTest, KeyPagesOpenOnlyForProvidersWithAnHttpsPage) {
    build_app();
    // Goes on to 10 so that indexes past the end of the provider table are tried as well; they
    // must be ignored, not used to read the table.
    for (uint64_t index = 0; index <= 10; ++index) {
        opened.clear();
        run({message(UiMessage::OpenKeyPage{index}), message(UiMessage::OnboardingOpenKeyPage{index})});
        // Rows 4 and 8 are in the table but open nothing, so being in range is not enough.
        const bool has_page = index < catalog::PROVIDERS.size() && index != 4 && index != 8;
        if (!has_page) {
            EXPECT_TRUE(opened.empty()) << index;
            continue;
        }
        const std::string page(*catalog::PROVIDERS[index].key_page);
        EXPECT_TRUE(page.starts_with("https://")) << index;
        // Both messages were sent, one from the preferences and one from the assistant, so the
        // same page is expected twice.
        EXPECT_EQ(opened, (std::vector<std::string>{page, page})) << index;
    }
}

TEST_F(DispatchTest, AnUpdateOfferOpensOnlyATrustedLinkAndGoesEitherWay) {
    build_app();
    const std::string trusted = "https://orbenfeld.com/download/vellumary-2.2.0.tar.gz";
    struct Case {
        std::optional<std::string> link;
        bool opens;
    };
    // The fourth link starts with the right host name but belongs to another host, so comparing
    // the beginning of the text would not be enough. The third differs from an accepted link in
    // its scheme.
    const Case cases[] = {{std::nullopt, false},
                          {trusted, true},
                          {"http://orbenfeld.com/download/v.tar.gz", false},
                          {"https://orbenfeld.com.example.net/v.tar.gz", false},
                          {"javascript:alert(1)", false}};
    for (const Case& c : cases) {
        opened.clear();
        app->view_state.update_notice = UpdateNotice{"2.2.0", "2.1.21", std::nullopt, c.link};
        const auto out = run({message(UiMessage::OpenUpdate{})});
        // The notice goes away even when its link is missing or refused, so the offer cannot stay
        // on screen with a button that does nothing.
        EXPECT_FALSE(app->view_state.update_notice.has_value());
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.link.value_or("none");
        EXPECT_EQ(out.repaint_after, 0.0);
    }
    const auto today = std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::month{12}, std::chrono::day{16}};
    // A fixed date makes the day of the dismissal predictable.
    app->clock_today = [today] { return today; };
    app->view_state.update_notice = UpdateNotice{"2.2.0", "2.1.21", std::nullopt, trusted};
    opened.clear();
    run({message(UiMessage::DismissUpdate{})});
    EXPECT_FALSE(app->view_state.update_notice.has_value());
    // Dismissing records the day, which opening the update does not need to do, and it opens no
    // link.
    EXPECT_EQ(app->update_dismissed_on, today);
    EXPECT_TRUE(opened.empty());
}

TEST_F(DispatchTest, TheThemeIsAppliedAtOnceAndWrittenToTheSettings) {
    // Has to be set before build_app, since the App is built with or without its settings bridge.
    with_bridge = true;
    build_app();
    run({message(UiMessage::SetTheme{ThemeValue::Light})});
    EXPECT_EQ(headless.context().theme_preference(), toolkit::ThemePreference::Light);
    run({message(UiMessage::SetTheme{ThemeValue::Dark})});
    EXPECT_EQ(headless.context().theme_preference(), toolkit::ThemePreference::Dark);
    // The bridge is shut down before the file is read, so that the last change has been written.
    // Of the two themes sent, the later one must be in the file.
    app->settings_bridge->shutdown();
    EXPECT_EQ(SettingsStore::load(folder.path() / "settings.v2.json")->snapshot().theme_variant, "Dark");
}

TEST_F(DispatchTest, ALanguageChangeRelabelsTheTrayItemsWhenThereIsATray) {
    build_app();
    EXPECT_EQ(run({message(UiMessage::SetLanguage{3})}).repaint_after, 0.0);  // no tray: only a repaint

    auto tray = std::make_unique<RecordingTray>();
    // The unique_ptr is moved into the TrayMenu below, but the tray object itself stays where it
    // is, so this reference remains good while `tray_icon` holds it.
    RecordingTray& seen = *tray;
    app->tray_icon = app::TrayMenu{std::move(tray), app::tray_menu_items()};
    // The language is switched before the message and the expected labels are read after it, so
    // both sides use the same translations.
    i18n::set_language("de");
    run({message(UiMessage::SetLanguage{3})});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"show", std::string(i18n::tr("TrayShow"))},
        {"preferences", std::string(i18n::tr("TrayPreferences"))},
        {"quit", std::string(i18n::tr("TrayQuit"))}};
    EXPECT_EQ(seen.labels, expected);
    // Guards the comparison above: if the translation fell back to English, the labels would match
    // without any relabelling being proved.
    EXPECT_NE(expected[0].second, "Show");
    i18n::set_language("en");
}

TEST_F(DispatchTest, OllamaMessagesCheckPullAndCancelOnlyWhatRuns) {
    build_app();
    // With no pull running there is no request number to cancel, so the message must send nothing.
    run({message(UiMessage::OllamaPullCancel{})});
    EXPECT_TRUE(services.sent.empty());  // nothing downloads

    run({message(UiMessage::OllamaCheck{})});
    // One check message gives two commands, the list of models first and the server check after
    // it.
    ASSERT_EQ(services.sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<EngineCommand::ListModels>(services.sent[0].value));  // the keyless test
    EXPECT_TRUE(std::holds_alternative<EngineCommand::CheckOllama>(services.sent[1].value));

    services.sent.clear();
    run({message(UiMessage::OllamaBanner{OllamaBannerAction::Retry}),
         message(UiMessage::OllamaBanner{OllamaBannerAction::Download}),
         message(UiMessage::OllamaBanner{OllamaBannerAction::Install})});
    // Three banner actions but two commands: Retry only checks the server, Install pulls the
    // model, and Download just opens a page.
    ASSERT_EQ(services.sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<EngineCommand::CheckOllama>(services.sent[0].value));
    EXPECT_TRUE(std::holds_alternative<EngineCommand::PullOllamaModel>(services.sent[1].value));
    EXPECT_EQ(opened, std::vector<std::string>{"https://ollama.com/download"});
}

TEST_F(DispatchTest, TheBannersPreferencesButtonShowsTheProvidersTabAndClosesThePicker) {
    build_app();
    // The preferences ask for cache figures only when there is a cache, so one is put in place
    // first.
    app->translation_cache = std::make_shared<MemoryCache>();
    app->cache_clearing = true;
    // All three picker fields are set, because closing must also drop the search focus and the
    // anchor; left behind, they would affect the next opening.
    app->view_state.model_picker.open = true;
    app->view_state.model_picker.focus_search = true;
    app->view_state.model_picker.anchor = toolkit::Rect{{1, 2}, {3, 4}};
    const auto out = run({message(UiMessage::OllamaBanner{OllamaBannerAction::Preferences})});
    EXPECT_EQ(app->view_state.screen, Screen::Preferences);
    EXPECT_EQ(app->view_state.settings.prefs_tab, static_cast<uint8_t>(PrefsTab::Providers));
    EXPECT_FALSE(app->view_state.model_picker.open);
    EXPECT_FALSE(app->view_state.model_picker.focus_search);
    EXPECT_FALSE(app->view_state.model_picker.anchor.has_value());
    EXPECT_FALSE(app->cache_clearing);
    ASSERT_EQ(services.sent.size(), 1u);
    const auto& stats = std::get<EngineCommand::ReportCacheStats>(services.sent[0].value);
    // The request carries the current cache generation, so its answer can be matched to the state
    // of the cache it was asked for.
    EXPECT_EQ(stats.request, app->cache_generation);
    EXPECT_EQ(out.repaint_after, 0.0);

    // Without the cache the preferences ask for no figures.
    app->translation_cache.reset();
    services.sent.clear();
    // Both ways of opening the preferences are tried, the plain one and the one that names a tab.
    run({message(UiMessage::OpenPreferences{}), message(UiMessage::OpenPreferencesAt{PrefsTab::Backup})});
    EXPECT_TRUE(services.sent.empty());
}

TEST_F(DispatchTest, OpeningThePreferencesResolvesTheDictationChoiceAgain) {
    build_app();
    app->dictation_note = "an earlier note";
    // An engine name that matches nothing forces the resolver to fall back, so the choice is
    // visibly worked out again and not just kept.
    app->view_state.settings.speech.stt.engine = "no such engine";
    run({message(UiMessage::OpenPreferences{})});
    const engines::Resolved expected = engines::resolve(app->view_state.settings.speech.stt, SpeechKind::Dictation);
    // The choice stores an index into the ENGINES table while the resolver gives a reference to a
    // row, so the two are compared by address.
    EXPECT_EQ(&engines::ENGINES[app->dictation_choice.engine], &expected.engine);
    EXPECT_EQ(app->dictation_choice.model, expected.model);
    EXPECT_FALSE(app->dictation_note.has_value());
}

TEST_F(DispatchTest, HidingMinimizesWithoutATrayAndQuitClosesEvenWhenHidden) {
    build_app();
    auto out = run({message(UiMessage::HideWindow{})});
    EXPECT_EQ(out.commands, std::vector<toolkit::ViewportCommand>{toolkit::ViewportCommand::Minimize});
    // A minimized window still counts as shown; only the real hiding below clears the flag.
    EXPECT_TRUE(app->window_shown->load());

    // Makes the App believe a tray exists. From then on hiding may remove the window completely,
    // because the tray offers a way to bring it back.
    app->tray_unavailable->store(false);
    out = run({message(UiMessage::HideWindow{})});
    EXPECT_EQ(out.commands, std::vector<toolkit::ViewportCommand>{toolkit::ViewportCommand::Hide});
    EXPECT_FALSE(app->window_shown->load());

    // The window is hidden at this point, and quitting must still ask for the close, not leave the
    // program running out of sight.
    out = run({message(UiMessage::Quit{})});
    EXPECT_TRUE(app->quit_requested);
    EXPECT_EQ(out.commands, std::vector<toolkit::ViewportCommand>{toolkit::ViewportCommand::Close});
}

TEST_F(DispatchTest, AutoSpeakAndAccessibilityTouchOnlyTheirOwnThings) {
    build_app();
    run({message(UiMessage::SetAutoSpeak{true}), message(UiMessage::OpenAccessibility{"settings://accessibility"})});
    EXPECT_TRUE(app->view_state.settings.general.auto_speak_after_translation);
    EXPECT_EQ(opened, std::vector<std::string>{"settings://accessibility"});
    // Neither message concerns the engine, so no command may have been sent.
    EXPECT_TRUE(services.sent.empty());
}

TEST_F(DispatchTest, LoadingKeysAsksForEveryProviderButTheLocalServer) {
    auto keyring = std::make_shared<test::FakeKeyring>();
    // Each provider gets a key made from its own id, so an answer that paired a row with the wrong
    // key would show.
    for (const ProviderInfo& entry : catalog::PROVIDERS) keyring->entries[std::string(entry.id)] = "key-" + std::string(entry.id);
    build_app(keyring);
    run({message(UiMessage::LoadKeys{})});
    std::vector<std::string> expected;
    // Row 4 is left out, as the local server has no key to load. The answers come in table order.
    for (const std::size_t row : {0, 1, 2, 3, 5, 6, 7, 8}) {
        expected.push_back("Key " + std::to_string(row) + " 'key-" + std::string(catalog::PROVIDERS[row].id) + "'");
    }
    EXPECT_EQ(key_answers(), expected);
}

TEST_F(DispatchTest, SavingAKeyStoresItTrimmedAndSpacesOnlyRemoveTheStoredOne) {
    auto keyring = std::make_shared<test::FakeKeyring>();
    keyring->entries["Claude"] = "old";
    build_app(keyring);
    auto& rows = app->view_state.settings.providers.rows;
    // Spaces and the tab are cut at both ends, so "sk-new" is what must reach the keyring.
    rows[0].key_text = SecretString("  sk-new \t");
    // Nothing is left of this text after trimming, which turns the save into a removal of the
    // stored "old".
    rows[1].key_text = SecretString("   ");
    // Row 9 gives no answer at all, so three messages lead to two answers.
    run({message(UiMessage::SaveKey{0}), message(UiMessage::SaveKey{1}), message(UiMessage::SaveKey{9})});
    const auto answers = key_answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].starts_with("Stored 0 ")) << answers[0];
    EXPECT_TRUE(answers[0].ends_with(" stored")) << answers[0];
    EXPECT_TRUE(answers[1].ends_with(" removed")) << answers[1];
    // The key-store worker uses the same map from its own thread, so the entries are read under
    // the keyring's lock.
    std::lock_guard lock(keyring->mutex);
    EXPECT_EQ(keyring->entries.at("OpenAI"), "sk-new");
    EXPECT_FALSE(keyring->entries.contains("Claude"));
}

TEST_F(DispatchTest, AKeyWhoseSaveCannotReachTheKeyStoreIsReportedAsNotSaved) {
    // Refuses every thread and is installed before the App is built, so the key-store worker never
    // comes up and the save has nowhere to go.
    services.spawn_thread = [](std::string, std::function<void()>) -> std::expected<std::thread, std::string> {
        return std::unexpected("Resource temporarily unavailable");
    };
    build_app(std::make_shared<test::FakeKeyring>());
    auto& row = app->view_state.settings.providers.rows[0];
    row.key_text = SecretString("sk-new");
    row.key_state = KeyState::Saving;  // as leaving the edited field leaves it
    const auto out = run({message(UiMessage::SaveKey{0})});
    // The row must leave Saving on its own, because no answer from a worker will ever change it.
    EXPECT_EQ(row.key_state, KeyState::Failed);
    EXPECT_EQ(row.key_text.view(), "sk-new");  // still used while the program runs
    EXPECT_FALSE(row.has_api_key);
    EXPECT_EQ(out.repaint_after, 0.0);
}

// One typing history. `edits` and `warms` run in parallel, so they need the same length.
struct WarmUpCase {
    const char* what;
    std::vector<std::chrono::seconds> edits;  // instants of the edits, from a fixed start
    std::vector<bool> warms;                  // whether each edit warms the connection up
};

TEST_F(DispatchTest, AnEditWarmsUpAfterQuietOrWhenTheLastWarmUpIsStale) {
    // An edit warms up when 30 s have passed since the previous edit or 60 s since the last
    // warm-up. In the second row the edit at 29 s is too early, while 59 s comes 30 s after it. In
    // the third the gaps are only 20 s, but 60 s is a full minute after the first warm-up. When
    // the clock goes back, the negative span must count as neither.
    const WarmUpCase cases[] = {
        {"first edit, then steady typing", {0s, 5s, 10s}, {true, false, false}},
        {"a quiet spell of 30 s", {0s, 29s, 59s}, {true, false, true}},
        {"steady typing past 60 s", {0s, 20s, 40s, 60s, 70s}, {true, false, false, true, false}},
        {"a clock that went back", {100s, 50s, 60s}, {true, false, false}},
    };
    for (const WarmUpCase& c : cases) {
        // A new App for each case, so the first edit has no earlier edit or warm-up to be measured
        // against.
        build_app();
        app->view_state.settings.providers.provider_id = "Ollama";
        app->view_state.settings.general.preconnect = true;
        const Clock::time_point start{std::chrono::hours(1)};
        for (std::size_t i = 0; i < c.edits.size(); ++i) {
            services.sent.clear();
            // The instants are passed in directly, so the minutes of typing take no real time.
            headless.frame([&](toolkit::Ui&) { app->on_source_edited(headless.context(), start + c.edits[i]); });
            // Counts commands for this one edit, as the list was cleared just before it.
            EXPECT_EQ(services.sent.size(), c.warms[i] ? 1u : 0u) << c.what << ", edit " << i;
        }
    }
}

TEST_F(DispatchTest, AnEditForgetsThePreviousSourceAndArmsTheTypingTimer) {
    build_app();
    auto& view = app->view_state;
    // Everything below is state that belongs to the old source. It is filled in first so that each
    // check proves a reset and not just a default value.
    view.import_name = "report.pdf";
    view.import_note = "(2 pages left out)";
    view.result_cached = true;
    app->image_thumbnail = ImagePreview{1, 1, {0, 0, 0, 255}};
    app->source_image = App::SourceImage{nullptr, 48, 48};
    view.settings.general.translate_while_typing = true;
    app->image_send_prompt = "send the image?";
    app->pdf_send_prompt = "send the pages?";
    app->image_job = App::ImageJob{.job_id = 7};
    // Read before the edit, to show that the edit moves the generation on by exactly one.
    const uint64_t generation = app->import_generation;
    const Clock::time_point now{std::chrono::hours(2)};
    const auto out = headless.frame([&](toolkit::Ui&) { app->on_source_edited(headless.context(), now); });
    EXPECT_FALSE(view.import_name.has_value());
    EXPECT_FALSE(view.import_note.has_value());
    EXPECT_FALSE(view.result_cached);
    EXPECT_FALSE(app->image_thumbnail || app->source_image);  // the attached image's preview goes
    EXPECT_FALSE(app->image_send_prompt.has_value());
    EXPECT_FALSE(app->pdf_send_prompt.has_value());
    EXPECT_FALSE(app->image_job.has_value());  // the image's reading is cancelled
    // The image's reading was a job of the engine, so dropping `image_job` must also send exactly
    // one cancel.
    EXPECT_EQ(sent_of<EngineCommand::CancelTranslation>().size(), 1u);
    EXPECT_EQ(app->import_generation, generation + 1);
    // Documents still being read belong to the old source as well, so their readers are told to
    // stop.
    EXPECT_TRUE(app->document_readers->stop.load());
    EXPECT_EQ(app->source_typing_mark, 2);
    // The deadline is counted from the instant handed in, 600 ms after the edit, so it can be
    // compared exactly.
    EXPECT_EQ(app->typing_deadline, now + 600ms);
    ASSERT_TRUE(out.repaint_after.has_value());
    EXPECT_EQ(*out.repaint_after, 0.0);  // the stopped image shows at once; the timer's repaint follows
}

TEST_F(DispatchTest, TheAssistantOpensAtItsStartAndIsNotOfferedAgain) {
    with_bridge = true;
    build_app();
    // Leaves the assistant in the middle of an earlier run, with a key test still going, so that
    // reopening has something to reset.
    app->view_state.assistant.step = 2;
    app->view_state.assistant.provider = 1;
    app->view_state.settings.providers.rows[0].test = KeyTestState::Testing{7};
    headless.frame([&](toolkit::Ui&) { app->open_onboarding(headless.context()); });
    EXPECT_EQ(app->view_state.screen, Screen::Assistant);
    EXPECT_EQ(app->view_state.assistant, AssistantState{});
    // The test result lives in the provider's row and not in the assistant's state, so resetting
    // the state alone would leave it behind.
    EXPECT_EQ(app->view_state.settings.providers.rows[0].test, KeyTestState::Value{KeyTestState::Untested{}});
    EXPECT_TRUE(app->assistant_offered);
    EXPECT_TRUE(app->assistant_seen);
    // Shutting the bridge down first gets the change into the file, where the next start of the
    // program would find that the assistant was already offered.
    app->settings_bridge->shutdown();
    EXPECT_TRUE(SettingsStore::load(folder.path() / "settings.v2.json")->snapshot().onboarding_offered);
}

}  // namespace
}  // namespace vellumary
