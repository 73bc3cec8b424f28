// The workers' answers as the frame takes them: the key store's, the one check of the stored
// keys, the first-launch probe, the dialogs and the clipboard, each inside a headless frame.
#include <gtest/gtest.h>

#include <thread>

#include "core/i18n/i18n.h"
#include "core/providers/catalog.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"
#include "support/fake_keyring.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t openai = 0;
constexpr std::size_t claude = 1;
constexpr std::size_t gemini = 2;
constexpr std::string_view app_target = "Vellumary::app";

class WorkerRepliesTest : public test::AppFixture {
protected:
    App& build_app(std::optional<threads::Spawner> spawner = std::nullopt, bool minimized = false) {
        AppServices made = services.make(folder.path());
        if (spawner) made.spawn_thread = *spawner;
        app.emplace(headless.context(), nullptr, record(minimized), std::move(made));
        i18n::set_language("en");
        headless.settle([](toolkit::Ui&) {});
        return *app;
    }

    void take() {
        headless.frame([&](toolkit::Ui&) { app->take_worker_replies(headless.context()); });
    }

    // Frames until `done` holds; the workers answer on threads of their own.
    bool take_until(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            take();
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void use_keyring() { app->key_store = std::make_shared<KeyStore>(keyring); }

    std::shared_ptr<test::FakeKeyring> keyring = std::make_shared<test::FakeKeyring>();
};

// --- Key-store answers

TEST_F(WorkerRepliesTest, ALoadedKeyReachesItsRow) {
    build_app();
    app->key_answers->push(key_store::Key{openai, SecretString("sk-loaded")});
    take();
    EXPECT_TRUE(row(openai).has_api_key);
    EXPECT_EQ(row(openai).key_text.view(), "sk-loaded");
    EXPECT_TRUE(app->key_answers->take().empty());
}

TEST_F(WorkerRepliesTest, AMissingKeyClearsOnlyARowThatClaimedOneAndSavesThat) {
    with_bridge = true;
    build_app();
    struct Case {
        const char* name;
        bool has_key;
        std::optional<std::string> host;
        bool missing;
        bool saved;
    };
    const Case cases[] = {
        {"claims a key", true, std::nullopt, false, true},
        {"has a host", false, "https://api.anthropic.com", false, true},
        {"marked missing", false, std::nullopt, true, false},
        {"claims nothing", false, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        row(claude).has_api_key = c.has_key;
        row(claude).key_host = c.host;
        row(claude).key_missing = c.missing;
        // The claim as the settings already hold it.
        app->settings_bridge->save_if_changed(app::providers_record(app->view_state.settings.providers));
        const ProviderView sent_before = app->settings_bridge->last_sent();
        app->key_answers->push(key_store::Missing{claude});
        take();
        EXPECT_FALSE(row(claude).has_api_key) << c.name;
        EXPECT_FALSE(row(claude).key_missing) << c.name;
        EXPECT_EQ(row(claude).key_host, std::nullopt) << c.name;
        const ProviderView& sent = app->settings_bridge->last_sent();
        // Only a change of the saved members is saved: a missing mark is not one of them.
        EXPECT_EQ(sent != sent_before, c.saved) << c.name;
        ASSERT_GT(sent.rows.size(), claude);
        EXPECT_FALSE(sent.rows[claude].has_api_key) << c.name;
        EXPECT_EQ(sent.rows[claude].key_host, std::nullopt) << c.name;
    }
}

TEST_F(WorkerRepliesTest, AMissingKeyPastTheRowsStillEndsAWaitingStart) {
    build_app();
    app->pending_key_start = PendingKeyStart{99, false, false, KeyWaiter::User};
    app->key_answers->push(key_store::Missing{99});
    take();
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody);
}

TEST_F(WorkerRepliesTest, AStoredKeyOutsideTheAssistantMarksTheCard) {
    build_app();
    struct Case {
        const char* name;
        bool from_assistant;
        std::expected<bool, std::string> result;
        std::string host;
        KeyState state;
        bool has_key;
        std::optional<std::string> recorded_host;
    };
    const Case cases[] = {
        {"stored", false, true, "https://api.openai.com", KeyState::Stored, true, "https://api.openai.com"},
        {"stored without host", false, true, "", KeyState::Stored, true, std::nullopt},
        {"removed", false, false, "https://api.openai.com", KeyState::None, false, std::nullopt},
        {"failed", false, std::unexpected(std::string("locked")), "https://api.openai.com", KeyState::Failed, true,
         "https://old.example"},
        // The assistant is not open: its answer counts like the preferences' one.
        {"assistant closed", true, true, "https://api.openai.com", KeyState::Stored, true, "https://api.openai.com"},
    };
    for (const Case& c : cases) {
        row(openai).has_api_key = true;
        row(openai).key_host = "https://old.example";
        row(openai).key_state = KeyState::Saving;
        app->key_answers->push(key_store::Stored{openai, c.host, c.from_assistant, c.result});
        take();
        EXPECT_EQ(row(openai).key_state, c.state) << c.name;
        EXPECT_EQ(row(openai).has_api_key, c.has_key) << c.name;
        EXPECT_EQ(row(openai).key_host, c.recorded_host) << c.name;
        EXPECT_EQ(app->view_state.screen, Screen::Main) << c.name;
    }
}

TEST_F(WorkerRepliesTest, TheAssistantsKeyThatWasNotStoredKeepsTheAssistantOpen) {
    build_app();
    const std::string not_stored(i18n::tr("OnboardingKeyNotStored"));
    struct Case {
        const char* name;
        std::expected<bool, std::string> result;
        bool has_key_after;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"failure", std::unexpected(std::string("the keyring is locked")), true,
         {"the first-launch assistant's key could not be saved (the keyring is locked)"}},
        {"emptied", false, false, {}},
    };
    for (const Case& c : cases) {
        test::CapturedLog log;
        app->view_state.screen = Screen::Assistant;
        app->view_state.assistant.saving = true;
        app->view_state.assistant.provider = gemini;
        app->view_state.settings.providers.provider_id = "OpenAI";
        row(gemini).has_api_key = true;
        row(gemini).key_state = KeyState::None;
        app->key_answers->push(key_store::Stored{gemini, "https://generativelanguage.googleapis.com", true, c.result});
        take();
        EXPECT_FALSE(app->view_state.assistant.saving) << c.name;
        EXPECT_EQ(app->view_state.assistant.message, not_stored) << c.name;
        EXPECT_EQ(app->view_state.screen, Screen::Assistant) << c.name;
        EXPECT_EQ(row(gemini).has_api_key, c.has_key_after) << c.name;
        EXPECT_EQ(row(gemini).key_state, KeyState::None) << c.name;
        EXPECT_EQ(app->view_state.settings.providers.provider_id, "OpenAI") << c.name;
        EXPECT_EQ(log.messages(app_target), c.warnings) << c.name;
    }
}

TEST_F(WorkerRepliesTest, TheAssistantsStoredKeyMakesItsProviderTheDefaultAndClosesIt) {
    with_bridge = true;
    build_app();
    app->view_state.screen = Screen::Assistant;
    app->view_state.assistant.saving = true;
    app->view_state.assistant.provider = claude;
    app->view_state.assistant.key = SecretString("sk-ant-1");
    app->view_state.assistant.step = 2;
    row(claude).key_text = SecretString("sk-ant-1");
    app->key_answers->push(key_store::Stored{claude, "https://api.anthropic.com", true, true});
    take();

    EXPECT_EQ(app->view_state.screen, Screen::Main);
    EXPECT_FALSE(app->view_state.assistant.saving);
    EXPECT_EQ(app->view_state.assistant.step, 0);
    EXPECT_TRUE(app->view_state.assistant.key.empty());
    EXPECT_EQ(app->view_state.settings.providers.provider_id, "Claude");
    EXPECT_TRUE(row(claude).has_api_key);
    EXPECT_EQ(row(claude).key_state, KeyState::Stored);
    EXPECT_EQ(row(claude).key_host, "https://api.anthropic.com");
    EXPECT_EQ(row(claude).key_text.view(), "sk-ant-1");  // stored: the card keeps it

    app->settings_bridge->shutdown();
    const Settings saved = store->snapshot();
    EXPECT_EQ(saved.default_provider, "Claude");
    ASSERT_TRUE(saved.providers.contains("Claude"));
    EXPECT_TRUE(saved.providers.at("Claude").has_api_key);
}

// --- The one check of the stored keys

TEST_F(WorkerRepliesTest, TheStoredKeysAreCheckedOnceAfterTheImportWhileTheWorkerRuns) {
    with_bridge = true;
    build_app();
    use_keyring();
    app->assistant_decided = true;  // no first-launch probe reads the keyring meanwhile
    keyring->entries["OpenAI"] = "sk-still-there";
    row(openai).has_api_key = true;
    row(gemini).has_api_key = true;
    row(gemini).key_host = "https://generativelanguage.googleapis.com";

    take();  // the former keys' import has not ended
    EXPECT_FALSE(app->keys_verified);
    ASSERT_TRUE(app->start_key_store_worker(headless.context()));
    app->settings_bridge->import_done()->store(true);

    ASSERT_TRUE(take_until([&] { return !row(gemini).has_api_key; }));
    EXPECT_TRUE(app->keys_verified);
    EXPECT_TRUE(row(openai).has_api_key);
    EXPECT_EQ(row(gemini).key_host, std::nullopt);
    const int calls = keyring->calls;
    EXPECT_EQ(calls, 2);

    // Once per run: a key claimed again later is not checked again.
    row(gemini).has_api_key = true;
    for (int i = 0; i < 5; ++i) take();
    EXPECT_EQ(keyring->calls, calls);
    EXPECT_TRUE(row(gemini).has_api_key);
}

TEST_F(WorkerRepliesTest, NoKeysAreCheckedInARunWhoseWorkerWasNotRunningInTime) {
    with_bridge = true;
    build_app();
    use_keyring();
    app->assistant_decided = true;
    row(gemini).has_api_key = true;
    app->settings_bridge->import_done()->store(true);
    take();
    EXPECT_TRUE(app->keys_verified);
    EXPECT_FALSE(app->key_requests.has_value());
    ASSERT_TRUE(app->start_key_store_worker(headless.context()));
    for (int i = 0; i < 5; ++i) take();
    EXPECT_EQ(keyring->calls, 0);
    EXPECT_TRUE(row(gemini).has_api_key);
}

// --- The first-launch probe

struct CountingSpawner {
    std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
    threads::Spawner spawn = [names = names](std::string name, std::function<void()> body) {
        names->push_back(name);
        return threads::system_spawner()(std::move(name), std::move(body));
    };
};

TEST_F(WorkerRepliesTest, NoKeyStoredOpensTheAssistantOnceTheWindowIsShown) {
    CountingSpawner spawner;
    build_app(spawner.spawn, true);
    use_keyring();
    for (int i = 0; i < 3; ++i) take();
    EXPECT_TRUE(spawner.names->empty()) << "no probe while the window is hidden";
    EXPECT_EQ(app->key_probe_result, App::no_probe_answer);

    app->window_shown->store(true);
    ASSERT_TRUE(take_until([&] { return app->assistant_decided; }));
    EXPECT_EQ(*spawner.names, std::vector<std::string>{"vlm-onboarding"});
    EXPECT_EQ(app->key_probe_result, 0);
    EXPECT_EQ(app->view_state.screen, Screen::Assistant);
    EXPECT_TRUE(app->assistant_offered);
    EXPECT_FALSE(app->onboarding_probe.has_value());
}

TEST_F(WorkerRepliesTest, TheProbeDecidesOnceAndOnlyForAUserWithoutKeys) {
    struct Case {
        const char* name;
        std::optional<std::string> stored_key;  // for OpenRouter
        std::optional<KeyStoreError> failure;
        uint8_t result;
    };
    const Case cases[] = {
        {"a key", "sk-or-1", std::nullopt, 1},
        {"a blank key", " \t", std::nullopt, 0},
        {"an unreadable keyring", std::nullopt, KeyStoreError::keyring_locked("the collection is locked"), 2},
    };
    for (const Case& c : cases) {
        build_app();
        keyring = std::make_shared<test::FakeKeyring>();
        if (c.stored_key) keyring->entries["OpenRouter"] = *c.stored_key;
        keyring->failure = c.failure;
        use_keyring();
        ASSERT_TRUE(take_until([&] { return app->assistant_decided; })) << c.name;
        EXPECT_EQ(app->key_probe_result, c.result) << c.name;
        EXPECT_EQ(app->view_state.screen, c.result == 0 ? Screen::Assistant : Screen::Main) << c.name;
        // Decided: closing the assistant never brings it back by itself in this run.
        app->view_state.screen = Screen::Main;
        const int calls = keyring->calls;
        for (int i = 0; i < 3; ++i) take();
        EXPECT_EQ(app->view_state.screen, Screen::Main) << c.name;
        EXPECT_EQ(keyring->calls, calls) << c.name;
    }
}

TEST_F(WorkerRepliesTest, AKeyRecordedInTheSettingsNeedsNoProbe) {
    with_bridge = true;
    CountingSpawner spawner;
    {
        // The settings file of an earlier run records a stored key.
        auto earlier = SettingsStore::load(folder.path() / "settings.v2.json");
        ASSERT_TRUE(earlier->update([](Settings& settings) { settings.providers["Grok"].has_api_key = true; }));
    }
    build_app(spawner.spawn);
    use_keyring();
    take();
    EXPECT_EQ(app->key_probe_result, 1);
    EXPECT_TRUE(app->assistant_decided);
    EXPECT_EQ(app->view_state.screen, Screen::Main);
    EXPECT_TRUE(std::ranges::find(*spawner.names, "vlm-onboarding") == spawner.names->end());
}

TEST_F(WorkerRepliesTest, AProbeThatCannotStartGivesTheDecisionUp) {
    threads::Spawner refuse = [](std::string, std::function<void()>) -> std::expected<std::thread, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
    };
    build_app(refuse);
    use_keyring();
    test::CapturedLog log;
    take();
    EXPECT_TRUE(app->assistant_decided);
    EXPECT_FALSE(app->onboarding_probe.has_value());
    EXPECT_EQ(app->key_probe_result, App::no_probe_answer);
    EXPECT_EQ(log.messages(app_target), std::vector<std::string>{"the key probe of the first-launch assistant could "
                                                                 "not start (Resource temporarily unavailable)"});
    for (int i = 0; i < 3; ++i) take();
    EXPECT_EQ(log.messages(app_target).size(), 1u);
    EXPECT_EQ(app->view_state.screen, Screen::Main);
}

TEST_F(WorkerRepliesTest, AProbeThatEndsWithoutAnsweringCountsAsUnreadable) {
    // The thread starts but its body never runs: the answer's sender is dropped unanswered.
    threads::Spawner vanish = [](std::string, std::function<void()> body) -> std::expected<std::thread, std::string> {
        body = nullptr;
        return std::thread([] {});
    };
    build_app(vanish);
    use_keyring();
    take();
    EXPECT_TRUE(app->assistant_decided);
    EXPECT_EQ(app->key_probe_result, 2);
    EXPECT_EQ(app->view_state.screen, Screen::Main);
}

// --- Dialogs

TEST_F(WorkerRepliesTest, AChosenFolderBecomesTheBackupFolderAndConfirmsItsRetention) {
    build_app();
    auto& backup = app->view_state.settings.backup;
    backup.backup_directory_path = "/old";

    std::promise<std::optional<std::string>> pending;
    app->folder_reply.emplace(pending.get_future());
    take();
    EXPECT_TRUE(app->folder_reply.has_value()) << "still open";

    pending.set_value(std::nullopt);
    take();
    EXPECT_FALSE(app->folder_reply.has_value());
    EXPECT_EQ(backup.backup_directory_path, "/old");
    EXPECT_FALSE(backup.backup_retention_confirmed);

    app->folder_reply.emplace(std::promise<std::optional<std::string>>().get_future());  // its worker is gone
    take();
    EXPECT_FALSE(app->folder_reply.has_value());
    EXPECT_EQ(backup.backup_directory_path, "/old");

    std::promise<std::optional<std::string>> chosen;
    app->folder_reply.emplace(chosen.get_future());
    chosen.set_value("/home/u/Backups");
    take();
    EXPECT_FALSE(app->folder_reply.has_value());
    EXPECT_EQ(backup.backup_directory_path, "/home/u/Backups");
    EXPECT_TRUE(backup.backup_retention_confirmed);
}

TEST_F(WorkerRepliesTest, AChosenFileGoesToTheExaminationAndACancelledOneNowhere) {
    build_app();
    const uint64_t examinations = app->examination_generation;
    std::promise<std::optional<std::filesystem::path>> cancelled;
    app->file_reply.emplace(cancelled.get_future());
    cancelled.set_value(std::nullopt);
    take();
    EXPECT_FALSE(app->file_reply.has_value());
    EXPECT_EQ(app->examination_generation, examinations);
    EXPECT_EQ(app->view_state.import_name, std::nullopt);

    std::promise<std::optional<std::filesystem::path>> chosen;
    app->file_reply.emplace(chosen.get_future());
    chosen.set_value("/home/u/report.pdf");
    take();
    EXPECT_FALSE(app->file_reply.has_value());
    EXPECT_EQ(app->examination_generation, examinations + 1);
}

enum class Answer { Saved, Cancelled, Failed, Gone };

struct SaveCase {
    const char* name;
    Answer answer;
    bool same_result = true;   // the result shown is the one that was saved
    bool same_text = true;     // the saved text is the one shown
    bool failure_shown = false;  // a save failure's notice is shown
    bool stash_matches = false;  // the notice it replaced was kept for this result
    bool import_note = false;
    // Expected:
    bool saved_mark = false;
    std::optional<std::string> notice;  // "failure": the save-failure text with the reason
};

TEST_F(WorkerRepliesTest, ASaveAnswerCountsOnlyForTheResultThatWasSaved) {
    build_app();
    const std::string failure_text = i18n::tr_args("ErrSaveFailed", {"disk full"});
    const SaveCase cases[] = {
        {"saved", Answer::Saved, true, true, false, false, false, true, "earlier"},
        {"saved, shown text changed", Answer::Saved, true, false, false, false, false, false, "earlier"},
        {"saved, another result shown", Answer::Saved, false, true, false, false, false, false, "earlier"},
        {"saved after a failure", Answer::Saved, true, true, true, true, false, true, "kept"},
        {"saved after a failure, stash of another", Answer::Saved, true, true, true, false, true, true, "import"},
        {"saved after a failure, nothing kept", Answer::Saved, true, true, true, false, false, true, std::nullopt},
        {"cancelled", Answer::Cancelled, true, true, false, false, false, false, "earlier"},
        {"worker gone", Answer::Gone, true, true, false, false, false, false, "earlier"},
        {"failed", Answer::Failed, true, true, false, false, false, false, "failure"},
        {"failed, another result shown", Answer::Failed, false, true, false, false, false, false, "earlier"},
    };
    for (const SaveCase& c : cases) {
        app->save_stash.reset();
        app->view_state.saving = true;
        app->view_state.import_note = c.import_note ? std::optional<std::string>("import warning") : std::nullopt;
        app->view_state.result_full_text.reset();
        app->view_state.result_paragraphs = {"first line", "second line"};
        ResultState& result = app->view_state.result;
        result = ResultState{};
        result.notice = StatusNotice{3, c.failure_shown ? failure_text : "earlier", {}};

        App::SaveJob job;
        job.text = c.same_text ? "first line\nsecond line" : "first line";
        job.status = result;
        if (c.failure_shown) {
            app->save_stash = App::SaveStash{c.stash_matches ? result : ResultState{}, StatusNotice{2, "kept", "x"}};
        }
        std::promise<SaveAnswer> promise;
        job.answer = promise.get_future();
        switch (c.answer) {
            case Answer::Saved: promise.set_value(SaveAnswer{SaveAnswer::Saved{}}); break;
            case Answer::Cancelled: promise.set_value(SaveAnswer{SaveAnswer::Cancelled{}}); break;
            case Answer::Failed: promise.set_value(SaveAnswer{SaveAnswer::Failed{"disk full"}}); break;
            case Answer::Gone: promise = std::promise<SaveAnswer>(); break;
        }
        app->save_job.emplace(std::move(job));
        if (!c.same_result) result.job_state = JobState::Translating;
        take();

        EXPECT_FALSE(app->save_job.has_value()) << c.name;
        EXPECT_FALSE(app->view_state.saving) << c.name;
        EXPECT_EQ(result.result_saved, c.saved_mark) << c.name;
        std::optional<std::string> shown;
        if (result.notice) shown = result.notice->text;
        if (c.notice == "failure") {
            EXPECT_EQ(shown, failure_text) << c.name;
        } else if (c.notice == "import") {
            EXPECT_EQ(shown, "import warning") << c.name;
            EXPECT_EQ(result.notice->kind, 3) << c.name;
        } else {
            EXPECT_EQ(shown, c.notice) << c.name;
        }
    }
}

TEST_F(WorkerRepliesTest, ASaveStillUnderWayIsLeftAlone) {
    build_app();
    std::promise<SaveAnswer> promise;
    App::SaveJob job;
    job.status = app->view_state.result;
    job.answer = promise.get_future();
    app->save_job.emplace(std::move(job));
    app->view_state.saving = true;
    take();
    EXPECT_TRUE(app->save_job.has_value());
    EXPECT_TRUE(app->view_state.saving);
}

// --- Clipboard

TEST_F(WorkerRepliesTest, CopiedFilesGoToTheExaminationElseThePastedTextWaitsForThePane) {
    build_app();
    take();  // no clipboard worker: nothing to take
    const uint64_t examinations = app->examination_generation;
    app->clipboard_answers = std::make_shared<app::AnswerList<FileListAnswer>>();
    app->clipboard_answers->push(FileListAnswer{"file:///a.txt", {"/a.txt", "/b.docx"}});
    take();
    EXPECT_EQ(app->examination_generation, examinations + 1);
    EXPECT_EQ(app->pending_paste, std::nullopt);

    app->clipboard_answers->push(FileListAnswer{"  pasted\n", {}});
    app->clipboard_answers->push(FileListAnswer{"", {}});
    take();
    EXPECT_EQ(app->pending_paste, "  pasted\n");

    app->clipboard_answers->push(FileListAnswer{"older", {}});
    app->clipboard_answers->push(FileListAnswer{"newer", {}});
    take();
    EXPECT_EQ(app->pending_paste, "newer");
    EXPECT_EQ(app->examination_generation, examinations + 1);
}

}  // namespace
}  // namespace vellumary
