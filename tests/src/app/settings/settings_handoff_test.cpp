// The frame's settings hand-off: one change for each changed part, none for an unchanged one.
#include "src/app/settings/settings_handoff.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using app::SettingsPart;

// Plays the part of the state a frame works on. The tests compare it with the copies last sent,
// which they keep in a SentSettings.
struct Working {
    std::size_t language = 5;
    PreferencesView general;
    BackupView backup;
    PromptsView prompts;
    SpeechSettings speech;
    bool on_preferences = true;

    app::WorkingSettings view() const {
        // Away from the preferences the prompts are passed as null, and a null is not compared at
        // all. The pointer refers into this object, so the view must not outlive it.
        return {language, general, backup, on_preferences ? &prompts : nullptr, speech};
    }
};

app::SentSettings matching(const Working& w) {
    // Starts the sent copies equal to the working state, so whatever a test edits afterwards is
    // the only difference. The prompts are kept in their stored form, not as editor rows.
    return {w.language, w.general, w.backup, app::prompts_to_settings(w.prompts), w.speech};
}

std::vector<SettingsPart> parts_of(const std::vector<app::PartChange>& changes) {
    std::vector<SettingsPart> parts;
    for (const auto& change : changes) parts.push_back(change.part);
    return parts;
}

TEST(SettingsHandOff, OneChangePerChangedPartInOrder) {
    struct Case {
        const char* what;
        std::function<void(Working&)> edit;
        std::vector<SettingsPart> sent;
    };
    // Parts come out in a fixed order: interface language, general, backup, prompts, speech. Index
    // 28 is sent and 29 is not, which puts the language table at 29 rows.
    const Case cases[] = {
        {"nothing changed", [](Working&) {}, {}},
        {"the interface language", [](Working& w) { w.language = 3; }, {SettingsPart::InterfaceLanguage}},
        {"index 28, the last row", [](Working& w) { w.language = 28; }, {SettingsPart::InterfaceLanguage}},
        {"index 29 sends nothing", [](Working& w) { w.language = 29; }, {}},
        {"a flag", [](Working& w) { w.general.preconnect = !w.general.preconnect; }, {SettingsPart::PerSetting}},
        {"the second language appears", [](Working& w) { w.general.secondary_language = "de"; }, {SettingsPart::PerSetting}},
        {"the clipboard limit", [](Working& w) { w.general.clipboard_max_size_kb += 1; }, {SettingsPart::PerSetting}},
        {"the backup folder", [](Working& w) { w.backup.backup_directory_path = "/tmp/b"; }, {SettingsPart::Backup}},
        {"the system prompt", [](Working& w) { w.prompts.system_prompt = "Be brief."; }, {SettingsPart::Prompts}},
        {"a glossary pair", [](Working& w) { w.prompts.rows.push_back({"cat", "Katze", 0}); }, {SettingsPart::Prompts}},
        {"the prompts away from the preferences",
         [](Working& w) {
             // The prompts do differ here, yet nothing is sent, because the view carries no
             // prompts.
             w.prompts.system_prompt = "Be brief.";
             w.on_preferences = false;
         },
         {}},
        {"the read-aloud voice", [](Working& w) { w.speech.tts.voice = "alloy"; }, {SettingsPart::Speech}},
        {"everything",
         [](Working& w) {
             w.language = 0;
             w.general.hotkey = "Ctrl+Alt+T";
             w.backup.backup_retention_days = 9;
             w.prompts.tone = 2;
             w.speech.stt.model = "whisper";
         },
         {SettingsPart::InterfaceLanguage, SettingsPart::PerSetting, SettingsPart::Backup, SettingsPart::Prompts,
          SettingsPart::Speech}},
    };
    for (const Case& c : cases) {
        Working working;
        // Must be taken before the edit; taken after it, the copies would already match and no
        // case would report a change.
        app::SentSettings sent = matching(working);
        c.edit(working);
        EXPECT_EQ(parts_of(app::changed_parts(sent, working.view())), c.sent) << c.what;
        // The copies follow, so the same difference is not sent again.
        EXPECT_TRUE(app::changed_parts(sent, working.view()).empty()) << c.what;
    }
}

TEST(SettingsHandOff, EachChangeWritesItsOwnMembers) {
    Working working;
    app::SentSettings sent = matching(working);
    working.language = 7;  // a row of the table
    working.general.auto_start_with_os = true;
    working.backup.auto_backup_translations = true;
    working.prompts.improve_prompt = "Polish it.";
    working.prompts.tone = 4;
    working.speech.tts.model = "voice-2";
    Settings settings;
    settings.window_width = 1234;
    // Each returned change holds a function that writes into a record. Applying them all to one
    // record shows that they do not undo each other.
    for (auto& change : app::changed_parts(sent, working.view())) change.change(settings);
    // Language and tone are indexes in the working state but text in the record: row 7 becomes its
    // code, tone 4 becomes "Literary".
    EXPECT_EQ(settings.interface_language, std::string(main::LANGUAGES[7].code));
    EXPECT_TRUE(settings.auto_start_with_os);
    EXPECT_TRUE(settings.auto_backup_translations);
    EXPECT_EQ(settings.improve_prompt, "Polish it.");
    EXPECT_EQ(settings.translation_tone, "Literary");
    EXPECT_EQ(settings.speech.tts.model, "voice-2");
    EXPECT_EQ(settings.window_width, 1234);  // not a member of any part
}

TEST(SettingsHandOff, AnIndexPastTheTableIsRememberedSoComingBackSendsAgain) {
    Working working;
    app::SentSettings sent = matching(working);
    working.language = 40;
    EXPECT_TRUE(app::changed_parts(sent, working.view()).empty());
    // The copy moves to 40 though nothing was sent. If it had stayed at 5, going back to 5 would
    // look unchanged and the last check would fail.
    EXPECT_EQ(sent.language, 40u);
    working.language = 5;
    EXPECT_EQ(parts_of(app::changed_parts(sent, working.view())), std::vector{SettingsPart::InterfaceLanguage});
}

}  // namespace
}  // namespace vellumary
