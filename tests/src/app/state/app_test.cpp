// The application object without a window: what its construction leaves, and the requests it
// sends to the engine (read from a command sink standing in for the engine).
#include "src/app/state/app.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/settings/settings_store.h"
#include "core/translate/interface_texts.h"
#include "src/display/toolkit/headless.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// These are places in catalog::PROVIDERS and, in the same order, in the rows of the provider
// preferences. The tests use 9 as a row that does not exist.
constexpr std::size_t openai = 0;
constexpr std::size_t ollama = 4;
constexpr std::size_t compatible = 8;

using AppTest = test::AppFixture;

TEST_F(AppTest, ConstructionLeavesTheStartValues) {
    // Starts before the App is built, because the tray's message is logged during construction.
    test::CapturedLog log;
    App& a = build();
    EXPECT_EQ(a.view_state.version_text, "2.1.21");
    EXPECT_EQ(a.seen_selection.provider_id, a.view_state.settings.providers.provider_id);
    EXPECT_TRUE(a.window_shown->load());
    EXPECT_FALSE(a.tray_available());
    EXPECT_FALSE(a.update_cancel.has_value());
    // The check for updates has begun, although `update_cancel` above is still empty.
    EXPECT_EQ(services.update_starts, 1);
    EXPECT_FALSE(a.engine_handle);  // made on first need only
    EXPECT_EQ(a.listed_prices_path, folder.path() / "listed_prices.v2.json");
    EXPECT_TRUE(a.close_to_tray);
    EXPECT_FALSE(a.quit_requested);
    EXPECT_EQ(App::auto_save_interval(), 30s);
    EXPECT_TRUE(App::persist_ui_memory());
    // The hot-key thread did not start: the preferences warn that shortcuts are unavailable.
    ASSERT_EQ(a.hotkey_state.problems.size(), 1u);
    EXPECT_EQ(a.hotkey_state.problems[0].kind, app::HotkeyProblem::Kind::Unavailable);
    EXPECT_EQ(log.messages("Vellumary::tray"), std::vector<std::string>{"no tray icon (no notification area on the bus (test))"});
    // A normal start leaves no event behind; only the minimized start without a tray asks for its
    // window.
    EXPECT_TRUE(queue->drain().empty());
}

TEST_F(AppTest, AMinimizedStartWithoutATrayShowsItsWindow) {
    App& a = build(true);
    EXPECT_FALSE(a.window_shown->load());
    EXPECT_TRUE(a.started_minimized);
    // Without a tray icon a hidden window could not be brought back, so the App asks for it
    // itself. The request is only queued, which is why `window_shown` is still false above.
    EXPECT_EQ(queue->drain(), std::vector<AppEvent>{AppEvent{AppEvent::ShowWindow{}}});
}

TEST_F(AppTest, AFirstFrameRunMakesNoTrayAndWritesNoSettingsButChecksForUpdates) {
    // Has to be set before build(), which decides there whether the App gets a settings bridge.
    with_bridge = true;
    App& a = build(false, true);
    EXPECT_EQ(services.tray_starts, 0);
    EXPECT_FALSE(a.tray_icon.has_value());
    EXPECT_EQ(services.update_starts, 1);
    ASSERT_TRUE(a.settings_bridge.has_value());
    // The bridge exists, but its writer was not started, and so no settings file appears in the
    // folder.
    EXPECT_FALSE(a.settings_bridge->writer_running());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "settings.v2.json"));
}

// One stored key with the host noted beside it, and whether it may be sent to the row's current
// address.
struct KeyCase {
    std::size_t row;
    const char* key;
    std::optional<std::string> recorded_host;  // "same": the origin of the current address
    bool usable;
};

TEST_F(AppTest, AKeyLeavesOnlyForTheHostItWasStoredFor) {
    build();
    auto& providers = app->view_state.settings.providers;
    providers.ollama_server_url = "http://127.0.0.1:11434";
    // The blanks around the address must not count: the cases marked "same" take their host from
    // this text and still have to match.
    row(compatible).base_url_text = " https://llm.example.org:8443/v1 ";
    const KeyCase cases[] = {
        {openai, "sk-1", std::nullopt, true},
        {openai, "sk-1", "same", true},
        {openai, "sk-1", "https://other.example", false},
        {openai, "  \t ", std::nullopt, false},
        {ollama, "k", std::nullopt, false},
        {ollama, "k", "same", true},
        {ollama, "k", "http://127.0.0.1:9999", false},
        {ollama, " ", "same", false},
        {compatible, "k", std::nullopt, false},
        {compatible, "k", "same", true},
        {compatible, "k", "https://llm.example.org", false},
        {9, "k", std::nullopt, false},
    };
    for (const KeyCase& c : cases) {
        // Row 9 has nothing to fill in; its case only checks that usable_key copes with an index
        // past the end.
        if (c.row < providers.rows.size()) {
            row(c.row).key_text = SecretString(c.key);
            // Clears the host left by the case before, as several cases share a row.
            row(c.row).key_host.reset();
            if (c.recorded_host == "same") {
                const auto config = App::provider_row(providers.rows, c.row);
                // Taken from the current settings, so the cases do not depend on how an origin is
                // written.
                row(c.row).key_host = catalog::key_host(catalog::PROVIDERS[c.row], config.base_url, providers.ollama_server_url);
                ASSERT_TRUE(row(c.row).key_host) << c.row;
            } else if (c.recorded_host) {
                row(c.row).key_host = c.recorded_host;
            }
        }
        const auto key = app->usable_key(c.row);
        EXPECT_EQ(key.has_value(), c.usable) << "row " << c.row << " key '" << c.key << "' host "
                                             << c.recorded_host.value_or("none");
        if (key) {
            // The key is handed out without the blanks around it.
            EXPECT_EQ(key->view(), std::string(unicode::trim(c.key)));
        }
    }
}

TEST_F(AppTest, TheActiveProviderIsKnownAndHasAKeyWhenItNeedsOne) {
    build();
    auto& providers = app->view_state.settings.providers;
    struct Case {
        const char* id;
        bool has_key;
        std::optional<std::size_t> index;
    };
    // Ids compare exactly, so "openai" finds nothing even with a key. Ollama and the compatible
    // server count as active without a key; OpenAI does not.
    const Case cases[] = {{"OpenAI", true, 0}, {"OpenAI", false, std::nullopt}, {"openai", true, std::nullopt},
                          {"Ollama", false, 4}, {"OpenAICompatible", false, 8}, {"Claude", true, 1}, {"", true, std::nullopt}};
    for (const Case& c : cases) {
        providers.provider_id = c.id;
        // All rows get the same flag, so the result depends only on the id and on whether that
        // provider needs a key.
        for (auto& r : providers.rows) r.has_api_key = c.has_key;
        const auto active = app->active_provider();
        EXPECT_EQ(active ? std::optional(active->first) : std::nullopt, c.index) << c.id;
        if (active) {
            EXPECT_EQ(active->second.id, c.id);
        }
    }
}

TEST_F(AppTest, RequestSettingsCarryTheWindowsChoices) {
    with_bridge = true;
    build();
    // This entry exists only in the store. Its host in the request shows that the request starts
    // from the stored settings and that the window's rows are laid over them.
    ASSERT_TRUE(store->update([](Settings& s) {
        ProviderConfig kept;
        kept.key_host = "https://kept.example";
        s.providers["OpenAICompatible"] = kept;
    }));
    auto& view = app->view_state;
    // 0 is detection and becomes "auto". The list of target languages has no such entry, so 29 is
    // directly a row of LANGUAGES, the one with the code "en".
    view.source_choice = 0;
    view.target_choice = 29;
    view.settings.providers.ollama_server_url = "http://localhost:11500";
    row(compatible).base_url_text = "  https://llm.example.org/v1  ";
    row(compatible).model = "m-1";
    row(compatible).has_api_key = true;
    view.settings.prompts.tone = 3;
    // The first row goes in without its blanks. The second has a blank translation and is left
    // out, which leaves one entry.
    view.settings.prompts.rows = {{" a ", " b ", 0}, {"c", " ", 1}};
    const Settings s = app->request_settings(compatible, "OpenAICompatible");
    EXPECT_EQ(s.default_provider, "OpenAICompatible");
    EXPECT_EQ(s.default_source_language, "auto");
    EXPECT_EQ(s.default_target_language, "en");
    EXPECT_EQ(s.ollama_server_url, "http://localhost:11500");
    const ProviderConfig& entry = s.providers.at("OpenAICompatible");
    EXPECT_EQ(entry.base_url, "https://llm.example.org/v1");
    EXPECT_EQ(entry.model, "m-1");
    EXPECT_TRUE(entry.has_api_key);
    EXPECT_FALSE(entry.is_enabled);                    // kept as stored
    EXPECT_EQ(entry.key_host, "https://kept.example");  // kept as stored
    EXPECT_EQ(s.translation_tone, "Technical");
    ASSERT_EQ(s.glossary_entries.size(), 1u);
    EXPECT_EQ(s.glossary_entries[0].source_term, "a");

    // The two lists differ by one: source choice 4 is LANGUAGES[3], while target choice 8 is
    // LANGUAGES[8].
    view.source_choice = 4;  // row 3 of the languages
    view.target_choice = 8;
    // The store has no entry for OpenAI, so this call also covers an entry that has to be made
    // new.
    const Settings chosen = app->request_settings(openai, "OpenAI");
    EXPECT_EQ(chosen.default_source_language, std::string(main::LANGUAGES[3].code));
    EXPECT_EQ(chosen.default_target_language, std::string(main::LANGUAGES[8].code));
    // A missing entry is made with no texts and both flags off, then filled from the row.
    EXPECT_FALSE(chosen.providers.at("OpenAI").is_enabled);
}

TEST_F(AppTest, AKeyTestNamesTheTargetLanguageInEnglishAndAKeylessOneListsModels) {
    build();
    // The prompt needs the language's English name, so "de" has to appear as "German".
    app->view_state.settings.general.target_language = "de";
    row(openai).key_text = SecretString("sk-test");
    app->test_provider(openai);
    const auto tests = sent_of<EngineCommand::TestKey>();
    ASSERT_EQ(tests.size(), 1u);
    const KeyTestRequest& request = *tests[0]->request;
    EXPECT_EQ(request.api_key.view(), "sk-test");
    EXPECT_EQ(request.system_prompt.find("{TARGET_LANGUAGE}"), std::string::npos);
    // The prompt names the language in more than one place; two of them are checked, and no
    // placeholder may be left over.
    EXPECT_NE(request.system_prompt.find("into German. Preserve"), std::string::npos) << request.system_prompt;
    EXPECT_NE(request.system_prompt.find("already in German,"), std::string::npos);
    // The row keeps the number of the request it is waiting for, the same one that went to the
    // engine.
    EXPECT_EQ(row(openai).test, KeyTestState::Value(KeyTestState::Testing{request.request}));

    // Forgets the first test's commands, so the checks below see only what Ollama's row sends.
    services.sent.clear();
    app->test_provider(ollama);
    EXPECT_TRUE(sent_of<EngineCommand::TestKey>().empty());
    // With no key to test, the list of models serves as the test. One command covers both, so the
    // test state and the model list hold the same request number.
    const auto lists = sent_of<EngineCommand::ListModels>();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_FALSE(lists[0]->request->api_key.has_value());
    EXPECT_EQ(row(ollama).test, KeyTestState::Value(KeyTestState::Testing{lists[0]->request->request}));
    EXPECT_EQ(row(ollama).model_list, ModelListState::Value(ModelListState::Loading{lists[0]->request->request}));

    services.sent.clear();
    // A row past the end sends nothing.
    app->test_provider(9);
    EXPECT_TRUE(services.sent.empty());
}

TEST_F(AppTest, EachRequestRaisesTheCounterAndDownloadsRunOneAtATime) {
    build();
    auto& providers = app->view_state.settings.providers;
    // The counter may already have moved during construction, so the numbers are checked relative
    // to it: the check gets before + 1 and the download before + 2.
    const uint64_t before = providers.request_counter;
    app->check_ollama();
    EXPECT_EQ(providers.ollama_check.value, OllamaCheckState::Value(OllamaCheckState::Checking{before + 1}));
    app->pull_ollama_model();
    // Nothing answers the first download, so it is still running here and the second call must
    // send nothing.
    app->pull_ollama_model();
    const auto pulls = sent_of<EngineCommand::PullOllamaModel>();
    ASSERT_EQ(pulls.size(), 1u);
    EXPECT_EQ(pulls[0]->request, before + 2);
    EXPECT_EQ(pulls[0]->model, app->chosen_model());
    EXPECT_EQ(sent_of<EngineCommand::CheckOllama>().size(), 1u);
}

TEST_F(AppTest, AWarmUpGoesOnlyWhereItCanBeUsed) {
    build();
    auto& view = app->view_state;
    auto& providers = view.settings.providers;
    struct Case {
        bool setting;
        const char* id;
        bool has_key;
        bool sent;
    };
    // A warm-up needs the setting, a known provider and, for OpenAI, a key; each of the first
    // three cases lacks one of these. Ollama needs no key, so it is warmed up without one.
    const Case cases[] = {{false, "OpenAI", true, false}, {true, "Nobody", true, false}, {true, "OpenAI", false, false},
                          {true, "OpenAI", true, true},   {true, "Ollama", false, true}};
    for (const Case& c : cases) {
        services.sent.clear();
        view.settings.general.preconnect = c.setting;
        providers.provider_id = c.id;
        for (auto& r : providers.rows) r.has_api_key = c.has_key;
        const uint64_t counter = providers.request_counter;
        app->preconnect(true);
        EXPECT_EQ(sent_of<EngineCommand::WarmUp>().size(), c.sent ? 1u : 0u) << c.id << " " << c.setting;
        // A warm-up takes no request number, whether it is sent or not.
        EXPECT_EQ(providers.request_counter, counter);
    }
}

TEST_F(AppTest, CancellingSendsOneCancelPerRunningJob) {
    build();
    // With no job running there is nothing to cancel, and nothing is sent.
    app->cancel_text_job();
    EXPECT_TRUE(services.sent.empty());
    app->text_job = App::TextJob{.job_id = 7};
    app->image_job = App::ImageJob{.job_id = 8};
    app->page_job = App::PageJob{.job_id = 9};
    app->cancel_text_job();
    // The second call must add nothing: three jobs give three cancels, not six. The jobs stay in
    // place after the first call, so the App has to remember which of them it has already
    // cancelled.
    app->cancel_text_job();
    const auto cancels = sent_of<EngineCommand::CancelTranslation>();
    ASSERT_EQ(cancels.size(), 3u);
    // The order is fixed: the pages first, then the image, then the text.
    EXPECT_EQ(cancels[0]->job_id, 9u);
    EXPECT_EQ(cancels[1]->job_id, 8u);
    EXPECT_EQ(cancels[2]->job_id, 7u);
    EXPECT_TRUE(app->text_job.has_value());  // its outcome comes from the engine's events
}

TEST_F(AppTest, SpeechRunsWhenItsProviderHasAKeyOrNeedsNone) {
    build();
    auto& speech = app->view_state.settings.speech;
    auto& providers = app->view_state.settings.providers;
    struct Case {
        SpeechKind kind;
        const char* engine;
        bool openai_key;
        const char* server;
        bool available;
    };
    // OpenAI's engine depends only on the key, whatever the server address is. The local one
    // depends only on the address, and a blank address counts as none. The unknown engine is
    // available here because the first row is OpenAI's and its key is there.
    const Case cases[] = {
        {SpeechKind::Dictation, "openai", true, "", true},
        {SpeechKind::Dictation, "openai", false, "http://127.0.0.1:11434", false},
        {SpeechKind::ReadAloud, "no-such-engine", true, "", true},  // an unknown engine is the first row
        {SpeechKind::ReadAloud, "ollama", false, "http://127.0.0.1:11434", true},
        {SpeechKind::ReadAloud, "ollama", false, "  ", false},
    };
    for (const Case& c : cases) {
        VoiceChoice& choice = c.kind == SpeechKind::Dictation ? speech.stt : speech.tts;
        // Starts again from the default, so the tier set for a local case does not carry over into
        // the next one.
        choice = VoiceChoice::default_for(c.kind);
        choice.engine = c.engine;
        // The local server's engine is the free tier's.
        if (std::string_view(c.engine) == "ollama") choice.tier = VoiceTier::Free;
        row(openai).has_api_key = c.openai_key;
        providers.ollama_server_url = c.server;
        EXPECT_EQ(app->speech_available(c.kind), c.available) << c.engine << " '" << c.server << "'";
    }
}

TEST_F(AppTest, AFailedJobShowsItsErrorAndDropsTheTextUnlessItWasCut) {
    i18n::set_language("en");
    build();
    auto& view = app->view_state;
    // Puts the view into the state of a job that was interrupted: half a text, a detected language
    // and the marks for a cached and saved result.
    const auto fill = [&] {
        view.result_paragraphs = {"half a"};
        view.result_full_text = "half a";
        view.result_cached = true;
        view.result.job_model = "m";
        view.result.detected_language = "de";
        view.result.result_saved = true;
        view.result.job_state = JobState::Translating;
    };
    fill();
    view.import_note = "(2 pages left out)";
    // The given notice supplies the kind. Its empty text is replaced by the error's own, and the
    // import note follows after a space.
    app->show_job_error(TranslateError::NoProvider{}, StatusNotice{1, "", ""}, headless.context());
    const std::string no_provider = errors::translate_error_text(TranslateError::NoProvider{}, errors::interface_texts());
    ASSERT_TRUE(view.result.notice.has_value());
    EXPECT_EQ(view.result.notice->kind, 1);
    EXPECT_EQ(view.result.notice->text, no_provider + " (2 pages left out)");
    EXPECT_EQ(view.result.job_state, JobState::Failed);
    // The model stays, while everything that describes the dropped text is cleared.
    EXPECT_EQ(view.result.job_model, "m");
    EXPECT_FALSE(view.result.detected_language.has_value());
    EXPECT_FALSE(view.result.result_saved);
    EXPECT_FALSE(view.result_cached);
    EXPECT_TRUE(view.result_paragraphs.empty());
    EXPECT_FALSE(view.result_full_text.has_value());

    // The first error has emptied the view, so it is filled again. Otherwise a kept text could not
    // be told from a missing one.
    fill();
    view.import_note.reset();
    // A cut translation is still worth reading, so this error leaves the half text in place.
    app->show_job_error(TranslateError::TranslationTruncated{"OpenAI"}, StatusNotice{3, "", ""}, headless.context());
    EXPECT_EQ(view.result_paragraphs, std::vector<std::string>{"half a"});
    EXPECT_EQ(view.result_full_text, "half a");
}

TEST_F(AppTest, AnImageErrorIsAHintWhenThePreferencesSettleIt) {
    i18n::set_language("en");
    build();
    auto& view = app->view_state;
    view.result.job_model = "vision-1";
    // A missing provider can be settled in the preferences, so this is kind 1, a hint; an image
    // without text is kind 3, a failure.
    app->show_image_error(headless.context(), ImageError::NoProvider{});
    EXPECT_EQ(view.result.notice->kind, 1);
    EXPECT_EQ(view.result.job_state, JobState::Failed);
    EXPECT_FALSE(view.result.job_model.has_value());  // no result text: the model goes too

    // Now there is a result to keep. The failed image leaves the text alone, and with it the model
    // that belongs to it.
    view.result_full_text = "earlier text";
    view.result.job_model = "vision-1";
    app->show_image_error(headless.context(), ImageError::NoText{});
    EXPECT_EQ(view.result.notice->kind, 3);
    EXPECT_EQ(view.result.job_model, "vision-1");
    EXPECT_EQ(view.result_full_text, "earlier text");
}

TEST_F(AppTest, ASpeechHintTellsWhatIsMissingUnlessQuiet) {
    i18n::set_language("en");
    build();
    auto& view = app->view_state;
    // The first flag picks the speaker's text or the microphone's, the second keeps the hint
    // quiet. The quiet call comes first, while there is no notice yet that could hide a mistake.
    app->show_speech_hint(headless.context(), true, true);
    EXPECT_FALSE(view.result.notice.has_value());
    // The state must still be Done after the hint: unlike a job's error, a hint does not turn the
    // result into a failed one.
    view.result.job_state = JobState::Done;
    app->show_speech_hint(headless.context(), true, false);
    ASSERT_TRUE(view.result.notice.has_value());
    EXPECT_EQ(view.result.notice->kind, 1);
    EXPECT_EQ(view.result.notice->text, std::string(i18n::tr("SpeakerBtnTooltip")));
    EXPECT_EQ(view.result.job_state, JobState::Done);
    app->show_speech_hint(headless.context(), false, false);
    EXPECT_EQ(view.result.notice->text, std::string(i18n::tr("MicBtnTooltip")));
}

TEST_F(AppTest, ASecondFailedSaveRemembersTheNoticeFromBeforeTheFirst) {
    i18n::set_language("en");
    build();
    auto& view = app->view_state;
    view.result.notice = StatusNotice{1, "a hint", ""};
    view.result.result_saved = true;
    // Only the error's first line is shown, so the text ends before the line break and "errno 28"
    // is dropped.
    app->show_save_error(headless.context(), "disk full\r\nerrno 28");
    ASSERT_TRUE(view.result.notice.has_value());
    EXPECT_EQ(view.result.notice->kind, 3);
    EXPECT_EQ(view.result.notice->text, "The file could not be saved: disk full");
    EXPECT_FALSE(view.result.result_saved);
    ASSERT_TRUE(app->save_stash.has_value());
    EXPECT_EQ(app->save_stash->notice, (StatusNotice{1, "a hint", ""}));

    // The result has not changed since the first failure, so the stash keeps the hint. Taking the
    // current notice instead would bring back the first failure's text later.
    app->show_save_error(headless.context(), "read-only folder");
    EXPECT_EQ(view.result.notice->text, "The file could not be saved: read-only folder");
    EXPECT_EQ(app->save_stash->notice, (StatusNotice{1, "a hint", ""}));

    // Once the result changed, the failure notice itself is what a new failure replaces.
    view.result.job_state = JobState::Done;
    app->show_save_error(headless.context(), "again");
    EXPECT_EQ(app->save_stash->notice->text, "The file could not be saved: read-only folder");
}

TEST_F(AppTest, TheSpeechContextCarriesTheEnginesProviderSettings) {
    build();
    auto& providers = app->view_state.settings.providers;
    providers.ollama_server_url = "http://127.0.0.1:11434";
    row(openai).model = "gpt-x";
    row(openai).has_api_key = true;
    // The call gathers what a worker needs from several places: the choice and the key as they
    // were passed in, the server address and the provider's entry from the preferences.
    const auto cloud = app->speech_engine(SpeechKind::Dictation, VoiceChoice::default_for(SpeechKind::Dictation),
                                          SecretString("sk-1"));
    EXPECT_EQ(cloud.choice, VoiceChoice::default_for(SpeechKind::Dictation));
    EXPECT_EQ(cloud.server_url, "http://127.0.0.1:11434");
    EXPECT_EQ(cloud.provider.model, "gpt-x");
    EXPECT_TRUE(cloud.provider.has_api_key);
    EXPECT_TRUE(cloud.provider.is_enabled);
    ASSERT_TRUE(cloud.key.has_value());
    EXPECT_EQ(cloud.key->view(), "sk-1");

    VoiceChoice local = VoiceChoice::default_for(SpeechKind::ReadAloud);
    // The free tier alone leads to Ollama's row: model and key flag come from there, not from
    // OpenAI's row, which was given a key above.
    local.tier = VoiceTier::Free;
    const auto ollama_side = app->speech_engine(SpeechKind::ReadAloud, local, std::nullopt);
    EXPECT_FALSE(ollama_side.provider.has_api_key);
    EXPECT_FALSE(ollama_side.key.has_value());
    EXPECT_EQ(ollama_side.provider.model, row(ollama).model);
}

TEST(AppNames, TheShownNameOfAProviderIdComparesExactly) {
    EXPECT_EQ(app::provider_display_name("OllamaCloud"), "Ollama Cloud");
    EXPECT_EQ(app::provider_display_name("HuggingFace"), "Hugging Face");
    EXPECT_EQ(app::provider_display_name("OpenAICompatible"), "Compatible OpenAI");
    // An id in another case gives an empty name, not the id itself.
    EXPECT_EQ(app::provider_display_name("ollama"), "");
}

}  // namespace
}  // namespace vellumary
