// The real program over a data folder of the former version: its settings carried over at the
// first start and written at once, its history carried over, its key file given up on this
// machine, and the start for the tray that leaves the key import until the window is first shown.
#include <gtest/gtest.h>

#include <random>

#include "core/base/base64.h"
#include "core/settings/settings.h"
#include "support/gdbus.h"
#include "support/process.h"
#include "support/program_rig.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_dir.h"
#include "x_wait.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the built program as a child process over a folder of files in the former format and judges
// it from outside, by exit codes, the files it writes and its log. SetUp lays down the old files
// before a start; a test then launches the program, polls saved() or the log with a time limit,
// and ends a lasting run through a second process with --quit. The way of starting decides whether
// the key import runs: at once, not at all, or after the tray item is activated.
constexpr std::string_view former_settings = R"({
  "defaultTargetLanguage": "de", "interfaceLanguage": "en", "themeVariant": "Dark",
  "hotkeyKeyCode": 84, "hotkeyModifiers": 3, "improveHotkeyKeyCode": 73, "improveHotkeyModifiers": 136,
  "windowWidth": 800, "windowHeight": 640, "settingsVersion": 2, "onboardingOffered": true,
  "providers": {"OpenAI": {"model": "gpt-4o", "isEnabled": true, "hasApiKey": true}, "Claude": {"isEnabled": false}}
})";

constexpr std::string_view former_history =
    R"([{"Id":"h-1","TimestampUtc":"2025-03-14T10:26:53Z","Provider":"OpenAI","DetectedLanguage":"en",)"
    R"("TargetLanguage":"de","SourceText":"Former hello","TranslatedText":"Hallo von früher"}])";

// Compared as literal text with level and module, so rewording the log message means changing this
// too.
constexpr std::string_view given_up_line =
    " WARN  [vellumary_core::legacy_secrets] API keys of 1.15 not imported (no key decrypts on this machine): they "
    "are to be entered again";

// A key file as the former version wrote it: each value the base64 text of a sealed blob that
// only the system it was made on opens.
std::string sealed_key_file() {
    // A fixed seed gives the same 230 bytes on each run. They are noise rather than a sealed key,
    // so decryption fails for both entries.
    std::mt19937 random(59);
    std::string blob(230, '\0');
    for (char& byte : blob) byte = static_cast<char>(random());
    const std::string value = base64::encode(blob);
    // The file begins with a UTF-8 byte order mark, which the reader has to cope with before the
    // JSON.
    return "\xEF\xBB\xBF{\"ApiKey:OpenAI\":\"" + value + "\",\"ApiKey:Gemini\":\"" + value + "\"}";
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class FormerVersionStart : public test::ProgramRun {
protected:
    void SetUp() override {
        ProgramRun::SetUp();
        fs::create_directories(folder());
        test::write_file(folder() / "settings.json", former_settings);
        test::write_file(folder() / "secure.dat", sealed_key_file());
        test::write_file(folder() / "history.json", former_history);
    }

    // A missing file and one that does not parse both give nullopt, so a polling test just tries
    // again.
    [[nodiscard]] std::optional<Settings> saved() const {
        std::error_code error;
        if (!fs::exists(folder() / "settings.v2.json", error)) return std::nullopt;
        auto settings = Settings::deserialize(test::read_file(folder() / "settings.v2.json"));
        if (!settings) return std::nullopt;
        return *settings;
    }
    // Empty while there is no log yet, which lets searches and failure messages use it without a
    // check.
    [[nodiscard]] std::string log_text() const {
        std::error_code error;
        if (!fs::exists(folder() / "logs-v2" / "Vellumary.log", error)) return {};
        return test::read_file(folder() / "logs-v2" / "Vellumary.log");
    }
    // True means that the import is finished, not that a key came over: it is also set when no key
    // could be decrypted.
    [[nodiscard]] bool keys_recorded() const {
        const auto settings = saved();
        return settings && settings->legacy_secrets_imported;
    }
    static void expect_converted(const Settings& settings) {
        EXPECT_EQ(settings.default_target_language, "de");
        EXPECT_EQ(settings.theme_variant, "Dark");
        // Key code 84 with modifiers 3 comes out as Ctrl+Shift+T, and 73 with 136 as Alt+I.
        EXPECT_EQ(settings.hotkey, "Ctrl+Shift+T");
        EXPECT_EQ(settings.improve_hotkey, "Alt+I");
        // The former file has no such member; the conversion fills it in.
        EXPECT_EQ(settings.bidirectional_secondary_language, "en");
        ASSERT_TRUE(settings.providers.contains("OpenAI"));
        EXPECT_EQ(settings.providers.at("OpenAI").model, "gpt-4o");
        EXPECT_TRUE(settings.providers.at("OpenAI").is_enabled);
    }
    // The exit code is that of the short second process. How the running program ended is checked
    // separately through its own wait().
    [[nodiscard]] static int quit_request() { return test::run_process({VELLUMARY_PROGRAM, "--quit"}).exit_code; }
};

TEST_F(FormerVersionStart, ANormalStartConvertsTheSettingsAtOnceAndGivesUpTheKeysForGood) {
    test::ChildProcess program({VELLUMARY_PROGRAM});
    ASSERT_TRUE(program.started());
    std::optional<Settings> first;
    // Keeps the very settings that met the condition, because the file is written again once the
    // keys are dealt with.
    ASSERT_TRUE(test::eventually([&] { return (first = saved()).has_value(); }, 30s)) << log_text();
    expect_converted(*first);
    ASSERT_TRUE(test::eventually([&] { return keys_recorded(); }, 30s)) << log_text();
    EXPECT_EQ(quit_request(), 0);
    EXPECT_EQ(program.wait(), 0);

    const auto recorded = saved();
    ASSERT_TRUE(recorded);
    expect_converted(*recorded);
    EXPECT_TRUE(recorded->legacy_claims_checked);
    EXPECT_EQ(recorded->legacy_secrets_attempts, 0U);
    // The former claim had no key in this keyring behind it.
    EXPECT_FALSE(recorded->providers.at("OpenAI").has_api_key);
    EXPECT_EQ(occurrences(log_text(), given_up_line), 1U) << log_text();
    // The old file is read but not rewritten; it must still hold the same bytes.
    EXPECT_EQ(test::read_file(folder() / "settings.json"), former_settings);

    // A second start finds both done. The history, read when first shown, comes over by its own store.
    test::ChildProcess again({VELLUMARY_PROGRAM});
    ASSERT_TRUE(again.started());
    const auto window = wait_for_window();
    ASSERT_TRUE(window);
    ASSERT_EQ(test::run_process({"xdotool", "key", "--window", std::to_string(*window), "ctrl+h"}).exit_code, 0);
    const auto history_file = folder() / "history.v2.json";
    EXPECT_TRUE(test::eventually([&] { return fs::exists(history_file); }, 30s)) << log_text();
    EXPECT_NE(test::read_file(history_file).find("Hallo von früher"), std::string::npos);
    EXPECT_EQ(quit_request(), 0);
    EXPECT_EQ(again.wait(), 0);
    const auto later = saved();
    ASSERT_TRUE(later);
    EXPECT_EQ(later->providers, recorded->providers);
    EXPECT_EQ(later->default_target_language, "de");
    EXPECT_TRUE(later->legacy_secrets_imported);
    // This shorter prefix matches the log lines of each module whose name begins with "legacy".
    // One match over both starts means that the second start logged nothing of the kind.
    EXPECT_EQ(occurrences(log_text(), "[vellumary_core::legacy"), 1U) << log_text();
}

TEST_F(FormerVersionStart, AStartForOneFrameImportsTheSettingsButNoKeys) {
    const auto run = test::run_process({VELLUMARY_PROGRAM, "--exit-after-first-frame"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The program has already ended here, so the file is read once, without polling.
    const auto settings = saved();
    ASSERT_TRUE(settings) << log_text();
    expect_converted(*settings);
    EXPECT_FALSE(settings->legacy_secrets_imported);
    EXPECT_FALSE(settings->legacy_claims_checked);
    // With no key import the former claim of a key is carried over unchecked; the normal start
    // above ends with it cleared.
    EXPECT_TRUE(settings->providers.at("OpenAI").has_api_key);
    EXPECT_EQ(log_text().find("[vellumary_core::legacy_secrets]"), std::string::npos) << log_text();
}

TEST_F(FormerVersionStart, AStartForTheTrayImportsTheKeysOnlyOnceTheWindowIsShown) {
    // The watcher has to be on the bus before the program starts, so that the tray item finds
    // something to register with.
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    test::ChildProcess program({VELLUMARY_PROGRAM, "--minimized"});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(watcher->wait_for_items(1, 30s));
    // The tray item is there but the window has not been shown: the settings must already be
    // converted while the keys still wait.
    const auto before = saved();
    ASSERT_TRUE(before) << log_text();
    expect_converted(*before);
    EXPECT_FALSE(before->legacy_secrets_imported);

    const std::string name = watcher->items().front();
    // Activate is what a tray host calls on a click, with a screen position as its two arguments;
    // here it brings up the window and with it the key import.
    ASSERT_EQ(
        test::gdbus_call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"10", "10"}).exit_code, 0);
    EXPECT_TRUE(test::eventually([&] { return keys_recorded(); }, 30s)) << log_text();
    EXPECT_EQ(quit_request(), 0);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(occurrences(log_text(), given_up_line), 1U) << log_text();
}

}  // namespace
}  // namespace vellumary
