// The former settings carried into the current record, and the start-up step around it over
// former data folders built in a temporary configuration folder.
#include "core/legacy/legacy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "core/base/paths.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the plain conversion, with no files involved. A failed import marks the test as failed and
// yields default settings, so the caller's checks go on instead of dereferencing an error.
Settings imported(std::string_view text) {
    auto settings = legacy::import_settings(text);
    EXPECT_TRUE(settings) << text << ": " << settings.error().text();
    return settings.value_or(Settings{});
}

// What an empty former document turns into. It differs from a fresh Settings in one member, so
// comparing with Settings{} would fail.
Settings imported_defaults() {
    Settings settings;
    // The import fills an absent second language: "fr" if the target language is English, "en"
    // otherwise.
    settings.bidirectional_secondary_language = "en";
    return settings;
}

// The three empty forms of the former document must convert alike, down to the derived members.
TEST(FormerSettingsConversion, NullOrAnEmptyObjectImportsAsTheDefaults) {
    for (std::string_view text : {"null", "{}", "[]"}) {
        const Settings settings = imported(text);
        EXPECT_EQ(settings, imported_defaults()) << text;
        // Comes from the former default key code 120, translated into the hotkey text of the
        // current settings; the two other hotkeys have code 0 and become empty.
        EXPECT_EQ(settings.hotkey, "F9");
        EXPECT_EQ(settings.improve_hotkey, "");
        EXPECT_EQ(settings.replace_hotkey, "");
        EXPECT_TRUE(settings.auto_translate_on_clipboard);
        // None of the former record's 38 members holds a source language, so the current default
        // stays.
        EXPECT_EQ(settings.default_source_language, "auto");
        // The former default position is NaN, which the current settings express as no position.
        EXPECT_EQ(settings.window_x, std::nullopt);
    }
}

// A byte order mark is removed once, at the very first byte. The parser itself does not know it,
// so in another place it is an ordinary syntax error.
TEST(FormerSettingsConversion, ByteOrderMarkIsSkippedOnlyAtTheStart) {
    const std::string text = R"({"defaultTargetLanguage":"de","settingsVersion":2})";
    EXPECT_EQ(imported("\xEF\xBB\xBF" + text), imported(text));
    // With a space in front, the mark is no longer at the start and stays in the text.
    EXPECT_FALSE(legacy::import_settings(" \xEF\xBB\xBF" + text));
    // Only one mark is taken off; the second one reaches the parser and fails.
    EXPECT_FALSE(legacy::import_settings("\xEF\xBB\xBF\xEF\xBB\xBF" + text));
}

// The import hands the parser's failure on unchanged, with its position, and does not fall back to
// defaults for a damaged document.
TEST(FormerSettingsConversion, DamagedDocumentsAreParseErrors) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // In the third case the text ends inside a literal: 18 bytes come before the t, so the error
    // stands at the last byte present, column 20, and is an invalid literal rather than an EOF.
    for (const Case& c : {Case{"", "EOF while parsing a value at line 1 column 0"},
                          Case{"{} {}", "trailing characters at line 1 column 4"},
                          Case{"{\"startMinimized\":tr", "invalid literal at line 1 column 20"},
                          Case{"\"text\"", "invalid type: string \"text\", expected struct Legacy at line 1 column 6"},
                          Case{"12", "invalid type: integer `12`, expected struct Legacy at line 1 column 2"}}) {
        auto settings = legacy::import_settings(c.text);
        ASSERT_FALSE(settings) << c.text;
        EXPECT_EQ(settings.error().text(), c.error);
    }
}

// Gives the scalar members values that mostly differ from their defaults, so a member that is
// dropped or lands in the wrong place breaks the comparison. The version is 1 because at 0 the
// import would turn autoTranslateOnClipboard back to true.
TEST(FormerSettingsConversion, EveryMemberFindsItsPlace) {
    const Settings settings = imported(R"({
        "autoStartWithOs": true, "startMinimized": true, "defaultTargetLanguage": "de",
        "defaultProvider": "", "systemPrompt": "sp", "stripHtmlXmlTags": false,
        "autoTranslateOnClipboard": false, "autoBackupTranslations": true, "backupDirectoryPath": "/b",
        "backupRetentionDays": 5000, "clipboardMaxSizeKb": 0, "doubleCopyThresholdMs": 750,
        "hotkeyKeyCode": 84, "hotkeyModifiers": 3, "improveHotkeyKeyCode": 73, "improveHotkeyModifiers": 136,
        "replaceHotkeyKeyCode": 11, "replaceHotkeyModifiers": 2, "autoCopyOnHotkey": false,
        "interfaceLanguage": "xx", "ollamaServerUrl": "http://o:1", "windowX": 10.5, "windowY": -20,
        "windowWidth": 900, "windowHeight": 700, "improvePrompt": "ip", "autoSpeakAfterTranslation": true,
        "themeVariant": "Sepia", "translationTone": "Casual", "bidirectionalSecondaryLanguage": "",
        "autoCopyTranslation": false, "settingsVersion": 1, "updatePromptLastShownOn": "2024-02-29",
        "onboardingOffered": true, "ollamaVisionModel": "llava", "imageSendAcknowledged": true})");
    // Starts from the current defaults, so members the text does not name, such as the providers,
    // the glossary and the source language, are checked to be left alone.
    Settings expected;
    expected.auto_start_with_os = true;
    expected.start_minimized = true;
    expected.default_target_language = "de";
    expected.default_provider = "";
    expected.system_prompt = "sp";
    expected.strip_html_xml_tags = false;
    expected.auto_translate_on_clipboard = false;
    expected.auto_backup_translations = true;
    expected.backup_directory_path = "/b";
    // Large counts are not cut down and the zero below is not replaced; only negative counts take
    // the default.
    expected.backup_retention_days = 5000;
    expected.clipboard_max_size_kb = 0;
    expected.double_copy_threshold_ms = 750;
    expected.hotkey = "Ctrl+Shift+T";
    expected.improve_hotkey = "Alt+I";
    // Key code 11 gives no hotkey text, so the result is empty even though a modifier was stored;
    // the modifier alone does not survive.
    expected.replace_hotkey = "";
    expected.auto_copy_on_hotkey = false;
    // Unknown names for language and theme pass through as they are; the import does not check
    // them against a list.
    expected.interface_language = "xx";
    expected.ollama_server_url = "http://o:1";
    expected.window_x = 10.5;
    expected.window_y = -20.0;
    expected.window_width = 900.0;
    expected.window_height = 700.0;
    expected.improve_prompt = "ip";
    expected.auto_speak_after_translation = true;
    expected.theme_variant = "Sepia";
    expected.translation_tone = "Casual";
    // The empty text was given, so the second-language rule does not replace it with "en".
    expected.bidirectional_secondary_language = "";
    expected.auto_copy_translation = false;
    // The former file keeps the day as text, the current settings as a calendar date. 29 February
    // is valid here because 2024 is a leap year.
    expected.update_prompt_last_shown_on = std::chrono::year_month_day(2024y, std::chrono::February, 29d);
    expected.onboarding_offered = true;
    expected.ollama_vision_model = "llava";
    expected.image_send_acknowledged = true;
    EXPECT_EQ(settings, expected);
    // The former version number only steers the conversion. The 1 in the text is not carried over,
    // since the current settings count their own versions.
    EXPECT_EQ(settings.settings_version, 0U);
}

// One conversion rule as a former document and the checks on the settings it gives. A case looks
// only at the members its rule touches.
struct RuleCase {
    std::string_view text;
    std::function<void(const Settings&)> check;
};

// Needs no files or folders: these rules concern the conversion alone.
class FormerSettingsRule : public testing::TestWithParam<RuleCase> {};

TEST_P(FormerSettingsRule, Holds) {
    SCOPED_TRACE(GetParam().text);
    // If the text does not parse, imported() reports it and the check runs on default settings;
    // the trace above names the document in both failures.
    GetParam().check(imported(GetParam().text));
}

// Builds an expected provider for whole-record comparison. An empty optional as the model means
// that none is chosen, which is not the same as an empty text.
ProviderConfig provider(std::optional<std::string> model, bool enabled, bool has_key) {
    ProviderConfig config;
    config.model = std::move(model);
    config.is_enabled = enabled;
    config.has_api_key = has_key;
    return config;
}

// Returns a copy, so it may be called on settings about to go away. at() throws if the key was
// dropped, which fails the test instead of creating an entry.
std::optional<std::string> gemini_model(const Settings& settings) { return settings.providers.at("Gemini").model; }

// Versions below 1 always turn the clipboard translation on. Versions below 2 drop the model
// "gemini-2.0-flash" under the key "Gemini" and keep the entry's flags. Both texts must match
// exactly: the -exp model, another letter case or the key "gemini" stays as stored, and so does
// the same model in version 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormerSettingsRule,
    testing::Values(
        // The version rules.
        RuleCase{R"({"settingsVersion":0,"autoTranslateOnClipboard":false})",
                 [](const Settings& s) { EXPECT_TRUE(s.auto_translate_on_clipboard); }},
        RuleCase{R"({"settingsVersion":-7,"autoTranslateOnClipboard":false})",
                 [](const Settings& s) { EXPECT_TRUE(s.auto_translate_on_clipboard); }},
        RuleCase{R"({"settingsVersion":1,"autoTranslateOnClipboard":false})",
                 [](const Settings& s) { EXPECT_FALSE(s.auto_translate_on_clipboard); }},
        RuleCase{R"({"settingsVersion":1,"providers":{"Gemini":{"model":"gemini-2.0-flash","isEnabled":true}}})",
                 [](const Settings& s) { EXPECT_EQ(s.providers.at("Gemini"), provider(std::nullopt, true, false)); }},
        RuleCase{R"({"providers":{"Gemini":{"model":"gemini-2.0-flash","hasApiKey":true}}})",
                 [](const Settings& s) { EXPECT_EQ(s.providers.at("Gemini"), provider(std::nullopt, false, true)); }},
        RuleCase{R"({"settingsVersion":1,"providers":{"Gemini":{"model":"gemini-2.0-flash-exp"}}})",
                 [](const Settings& s) { EXPECT_EQ(gemini_model(s), "gemini-2.0-flash-exp"); }},
        RuleCase{R"({"settingsVersion":1,"providers":{"Gemini":{"model":"Gemini-2.0-Flash"}}})",
                 [](const Settings& s) { EXPECT_EQ(gemini_model(s), "Gemini-2.0-Flash"); }},
        RuleCase{R"({"settingsVersion":1,"providers":{"gemini":{"model":"gemini-2.0-flash"}}})",
                 [](const Settings& s) { EXPECT_EQ(s.providers.at("gemini").model, "gemini-2.0-flash"); }},
        RuleCase{R"({"settingsVersion":2,"providers":{"Gemini":{"model":"gemini-2.0-flash"}}})",
                 [](const Settings& s) { EXPECT_EQ(gemini_model(s), "gemini-2.0-flash"); }},
        RuleCase{R"({"settingsVersion":1,"providers":{"Gemini":null}})",
                 [](const Settings& s) { EXPECT_TRUE(s.providers.empty()); }},
        // The provider rule: keys as stored, entries without data left out.
        RuleCase{R"({"providers":{"Nobody":null,"OpenAI":{"isEnabled":true},"custom x":["m",false,true]}})",
                 [](const Settings& s) {
                     // The whole map is compared, which shows that the null entry "Nobody" is gone
                     // and not just empty. The array form ["m",false,true] reads as model,
                     // enabled, has key, and a key with a space in it is kept.
                     EXPECT_EQ(s.providers, (std::map<std::string, ProviderConfig>{
                                                {"OpenAI", provider(std::nullopt, true, false)},
                                                {"custom x", provider("m", false, true)}}));
                 }},
        // The second-language rule.
        RuleCase{R"({"defaultTargetLanguage":"EN"})",
                 [](const Settings& s) { EXPECT_EQ(s.bidirectional_secondary_language, "fr"); }},
        RuleCase{R"({"defaultTargetLanguage":"eN"})",
                 [](const Settings& s) { EXPECT_EQ(s.bidirectional_secondary_language, "fr"); }},
        RuleCase{R"({"defaultTargetLanguage":"de"})",
                 [](const Settings& s) { EXPECT_EQ(s.bidirectional_secondary_language, "en"); }},
        RuleCase{R"({"defaultTargetLanguage":"en-US"})",
                 [](const Settings& s) { EXPECT_EQ(s.bidirectional_secondary_language, "en"); }},
        RuleCase{R"({"defaultTargetLanguage":"EN","bidirectionalSecondaryLanguage":""})",
                 [](const Settings& s) { EXPECT_EQ(s.bidirectional_secondary_language, ""); }},
        RuleCase{R"({"bidirectionalSecondaryLanguage":"ja"})",
                 [](const Settings& s) { EXPECT_EQ(s.bidirectional_secondary_language, "ja"); }},
        // Counts: negative ones take the default.
        RuleCase{R"({"backupRetentionDays":-1,"clipboardMaxSizeKb":-1,"doubleCopyThresholdMs":-2147483648})",
                 [](const Settings& s) {
                     // The former counts are signed and the current ones are not. Converted
                     // directly, -1 would become a huge number, so a negative count is replaced by
                     // the default of its member.
                     EXPECT_EQ(s.backup_retention_days, 30U);
                     EXPECT_EQ(s.clipboard_max_size_kb, 200U);
                     EXPECT_EQ(s.double_copy_threshold_ms, 500U);
                 }},
        RuleCase{R"({"backupRetentionDays":0,"clipboardMaxSizeKb":2147483647})",
                 [](const Settings& s) {
                     // Zero is a valid count and not a sign for "not set", and the highest i32
                     // fits the unsigned member unchanged.
                     EXPECT_EQ(s.backup_retention_days, 0U);
                     EXPECT_EQ(s.clipboard_max_size_kb, 2147483647U);
                 }},
        // The window: only finite numbers.
        RuleCase{R"({"windowX":"NaN","windowY":"Infinity","windowWidth":"-Infinity","windowHeight":100})",
                 [](const Settings& s) {
                     // A position that is not finite becomes "no position", while the width below
                     // falls back to its default of 560. Each member is judged by itself: the
                     // finite height of 100 stays.
                     EXPECT_EQ(s.window_x, std::nullopt);
                     EXPECT_EQ(s.window_y, std::nullopt);
                     EXPECT_EQ(s.window_width, 560.0);
                     EXPECT_EQ(s.window_height, 100.0);
                 }},
        RuleCase{R"({"windowX":-32000,"windowWidth":1e300})",
                 [](const Settings& s) {
                     // Being finite is the only condition: a position far off any screen and an
                     // absurd width are imported as stored.
                     EXPECT_EQ(s.window_x, -32000.0);
                     EXPECT_EQ(s.window_width, 1e300);
                 }},
        // The day of the update prompt.
        RuleCase{R"({"updatePromptLastShownOn":"2025-12-31"})",
                 [](const Settings& s) {
                     // Only a real day written as year-month-day is taken. The following cases
                     // give no date and no error: another order, a word, and 2025-02-30, which has
                     // the right form but is not in the calendar.
                     EXPECT_EQ(s.update_prompt_last_shown_on,
                               std::chrono::year_month_day(2025y, std::chrono::December, 31d));
                 }},
        RuleCase{R"({"updatePromptLastShownOn":"31.12.2025"})",
                 [](const Settings& s) { EXPECT_EQ(s.update_prompt_last_shown_on, std::nullopt); }},
        RuleCase{R"({"updatePromptLastShownOn":"yesterday"})",
                 [](const Settings& s) { EXPECT_EQ(s.update_prompt_last_shown_on, std::nullopt); }},
        RuleCase{R"({"updatePromptLastShownOn":"2025-02-30"})",
                 [](const Settings& s) { EXPECT_EQ(s.update_prompt_last_shown_on, std::nullopt); }},
        // The glossary: elements without data left out, missing terms empty, no limit.
        RuleCase{R"({"glossaryEntries":[null,{"sourceTerm":"chat"},{"sourceTerm":"","targetTerm":""},["a","b"]]})",
                 [](const Settings& s) {
                     // Four elements become three: the null is left out, the absent target term of
                     // "chat" turns into an empty text, and the entry with two empty terms stays
                     // because it was given.
                     EXPECT_EQ(s.glossary_entries,
                               (std::vector<GlossaryEntry>{{"chat", ""}, {"", ""}, {"a", "b"}}));
                 }},
        // Texts: an empty one counts as given.
        RuleCase{R"({"defaultProvider":"","themeVariant":"whatever","ollamaVisionModel":""})",
                 [](const Settings& s) {
                     // None of these falls back to its default: only an absent or null text would
                     // count as not given.
                     EXPECT_EQ(s.default_provider, "");
                     EXPECT_EQ(s.theme_variant, "whatever");
                     EXPECT_EQ(s.ollama_vision_model, "");
                 }}));

// What the import produces must survive the settings file, or the first start would show other
// settings than the second.
TEST(FormerSettingsConversion, TheResultIsWrittenAndReadBackUnchanged) {
    // Picks values that are awkward to write as JSON: a NUL inside a term, a provider key outside
    // ASCII, a model with outer spaces and a hotkey with the modifiers 255. The NaN has become an
    // empty position, so the equality below can hold.
    const Settings settings = imported(R"({"windowX":"NaN","glossaryEntries":[{"sourceTerm":"a\u0000b"}],
        "providers":{"\u00e9":{"model":" m "}},"hotkeyKeyCode":46,"hotkeyModifiers":255})");
    auto again = Settings::deserialize(Settings::serialize(settings));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, settings);
}

// Real file calls; a read can be made to fail with an error number, the renames of a save too.
struct FakeCalls : files::FileSystemCalls {
    // Both error numbers are off at 0 and stay in force until a test resets them, so one setting
    // covers each later call.
    int read_error = 0;
    int rename_error = 0;
    // Lets a test show that no read took place at all, which the result of the import alone could
    // not tell.
    int reads = 0;

    std::expected<std::string, IoError> read_at_most(const fs::path& path, uint64_t max_bytes) override {
        // Counts the call before the error is looked at, so a read made to fail is counted too.
        ++reads;
        if (read_error != 0) return std::unexpected(IoError::from_errno(read_error));
        return FileSystemCalls::read_at_most(path, max_bytes);
    }
    std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
        // Returns before the real rename, so the target path stays as it was, just as after a
        // failed rename on disk.
        if (rename_error != 0) return std::unexpected(IoError::from_errno(rename_error));
        return FileSystemCalls::rename(from, to);
    }
    // Returns at once, so waits requested through these calls cost the tests no time.
    void sleep(std::chrono::milliseconds) override {}
};

// Gives each test its own configuration folder, file calls and log. Tests put a former file in
// place, run the import and look at the store, the two files and the log.
class FormerSettingsAtStart : public testing::Test {
protected:
    // The temporary folder starts without the application's folder, which has to exist before a
    // test can write a former file into it.
    void SetUp() override { fs::create_directories(folder()); }

    [[nodiscard]] fs::path folder() const { return home.path() / "Vellumary"; }
    [[nodiscard]] fs::path current() const { return folder() / paths::settings_file; }
    [[nodiscard]] fs::path former() const { return folder() / paths::former_settings_file; }
    void write_former(std::string_view text) const { test::write_file(former(), text); }

    // Runs the start-up step on the fake calls. An empty pointer means that nothing was imported
    // and the normal load is to follow.
    [[nodiscard]] std::shared_ptr<SettingsStore> import() { return legacy::import_at_start(current(), calls); }

    test::TempDir home;
    // Uses home in its initialiser, so home must be declared first. Members are destroyed in
    // reverse order, so the variable is restored before the folder goes.
    test::ScopedEnv config{"XDG_CONFIG_HOME", home.path().string()};
    // The store goes on using these calls after the import, so they must outlive it; a store local
    // to a test is gone before the fixture.
    FakeCalls calls;
    // Captures from Info up, because the message of a successful import has that level.
    test::CapturedLog log{log::Level::Info};
};

// The normal way through the step: read the former file, convert it, write the current file within
// the same call and return a store that holds the result.
TEST_F(FormerSettingsAtStart, ConvertsTheFormerFileAndWritesItAtOnce) {
    const std::string text = R"({"defaultTargetLanguage":"ja","hotkeyKeyCode":81,"hotkeyModifiers":2,"settingsVersion":2})";
    write_former(text);
    const auto store = import();
    ASSERT_TRUE(store);
    // The store must hold exactly what the plain conversion gives; the step around it adds no
    // change of its own.
    EXPECT_EQ(store->snapshot(), imported(text));
    EXPECT_EQ(store->path(), current());
    EXPECT_TRUE(store->may_write());
    ASSERT_TRUE(fs::exists(current()));
    // Compares the bytes on disk, so the file is complete as soon as the import returns and does
    // not wait for a first change.
    EXPECT_EQ(test::read_file(current()), Settings::serialize(imported(text)));
    // The former file is only read.
    EXPECT_EQ(test::read_file(former()), text);
    EXPECT_EQ(log.tagged(), (std::vector<std::string>{"info vellumary_core::legacy settings of 1.15 imported"}));
    // Once the current file exists, the import never runs again.
    EXPECT_FALSE(import());
}

// What counts is whether something exists at the current path, not whether it can be read. A
// damaged current file is left to the normal load, since importing over it would destroy what is
// left of it.
TEST_F(FormerSettingsAtStart, AnyCurrentFileEvenEmptyOrDamagedOrADanglingLinkMeansNoImport) {
    write_former(R"({"defaultTargetLanguage":"ja"})");
    for (std::string_view current_text : {"", "{broken", "{}"}) {
        test::write_file(current(), current_text);
        EXPECT_FALSE(import()) << current_text;
        EXPECT_EQ(test::read_file(current()), current_text);
    }
    fs::remove(current());
    // A link to nowhere looks absent to a check that follows links, such as fs::exists. The import
    // must look at the link itself and neither replace it nor create its target.
    fs::create_symlink(folder() / "nowhere.json", current());
    EXPECT_FALSE(import());
    EXPECT_FALSE(fs::exists(folder() / "nowhere.json"));
    // The decision falls before the former file is opened, so in none of the four situations was
    // it read.
    EXPECT_EQ(calls.reads, 0);
    EXPECT_TRUE(log.tagged().empty());
}

// Having nothing to import is the usual case for a new user, so it must not leave a line in the
// log.
TEST_F(FormerSettingsAtStart, NoFormerFileOrAFolderInItsPlaceMeansNoImportAndNoWord) {
    EXPECT_FALSE(import());
    // A folder under the former name counts as no former file, unlike the FIFO of a later test,
    // which is reported.
    fs::create_directory(former());
    EXPECT_FALSE(import());
    fs::remove(former());
    // The former history alone is no reason to import: only the former settings file starts the
    // step.
    test::write_file(folder() / paths::former_history_file, "[]");
    // Following this link never reaches a file and fails with an error instead of a plain "not
    // found"; the import treats both alike.
    fs::create_symlink(former(), former());  // a link to itself
    EXPECT_FALSE(import());
    EXPECT_FALSE(fs::exists(current()));
    EXPECT_TRUE(log.tagged().empty());
}

// The file is there when the step looks for it, and the read then reports ENOENT, as if it had
// been deleted in between. That is treated like an absent file and not logged as unreadable.
TEST_F(FormerSettingsAtStart, AFileGoneBetweenTheCheckAndTheReadIsSilent) {
    write_former("{}");
    calls.read_error = ENOENT;
    EXPECT_FALSE(import());
    EXPECT_TRUE(log.tagged().empty());
}

TEST_F(FormerSettingsAtStart, UnreadableFilesAreReportedWithTheirReason) {
    struct Case {
        // Changes the former file or the fake calls just before the import. The cases run in order
        // on the same fixture, so each must undo what the one before it left behind.
        std::function<void()> prepare;
        std::string_view reason;
    };
    const Case cases[] = {
        {[&] { calls.read_error = EACCES; }, "Permission denied"},
        {[&] {
             // Clears the error of the first case, which would otherwise hide the reason expected
             // here.
             calls.read_error = 0;
             fs::remove(former());
             // Opening a FIFO for reading normally waits for a writer, and there is none. The
             // import has to notice the kind of file and refuse it without hanging the start.
             ASSERT_EQ(::mkfifo(former().c_str(), 0600), 0);
         },
         "not a regular file"},
        {[&] {
             // The FIFO must go first: writing to that path would block for want of a reader. The
             // new file is one byte over the limit, so a file of exactly the limit is not what is
             // refused.
             fs::remove(former());
             write_former(std::string(legacy::max_former_settings_bytes + 1, ' '));
         },
         "file larger than 16777216 bytes"},
    };
    write_former("{}");
    for (const Case& c : cases) {
        c.prepare();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(import());
        // A generous bound meant for the FIFO case: an import that waited on it for long and then
        // gave up would still fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        // The log collects the messages of all cases, so the last one belongs to the import just
        // made.
        EXPECT_EQ(log.messages(legacy::log_target).back(),
                  fmt::format("settings of 1.15 not readable ({}), not imported", c.reason));
        // A failed import must not leave a current file, because that would keep the next start
        // from trying again.
        EXPECT_FALSE(fs::exists(current()));
    }
}

// Damage is reported with the parser's text and yields no store, and no file with defaults is
// written in its place.
TEST_F(FormerSettingsAtStart, UnparsableFilesAreReportedAndLeaveTheDefaultsToTheLoad) {
    struct Case {
        std::string text;
        std::string_view reason;
    };
    // Columns count bytes, not characters. In the raw DEL and C1 case the opening quote is byte
    // 12, DEL takes one byte, the two C1 characters two each and [2J three, which puts the closing
    // quote at 21. For the nested arrays 11 bytes come before the first bracket, so column 139 is
    // the 128th bracket.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"settingsVersion\":1}\n}", "trailing characters at line 2 column 1"},
        {"\"settings\"", "invalid type: string \"settings\", expected struct Legacy at line 1 column 10"},
        {R"({"windowX":nan})", "invalid literal at line 1 column 13"},
        {R"({"windowX":"nan"})", "not a number: \"nan\" at line 1 column 16"},
        // DEL and C1 written raw in the file reach the log escaped.
        {"{\"windowX\":\"\x7f\xc2\x85\xc2\x9b[2J\"}", "not a number: \"\\u{7f}\\u{85}\\u{9b}[2J\" at line 1 column 21"},
        {"{\"hotkeyKeyCode\":\"\xc2\x9b\"}", "invalid type: string \"\\u{9b}\", expected u16 at line 1 column 21"},
        {R"({"autoStartWithOs":true,"autoStartWithOs":true})", "duplicate field `autoStartWithOs` at line 1 column 41"},
        {R"({"unknown":)" + std::string(10'000, '[') + std::string(10'000, ']') + "}",
         "recursion limit exceeded at line 1 column 139"},
        // The array form reads its first member as a flag and meets a list before the limit.
        {std::string(10'000, '[') + std::string(10'000, ']'), "invalid type: sequence, expected a boolean at line 1 column 2"},
    };
    // Each round overwrites the former file. That no current file appears matters to the next
    // round too, since its import would otherwise not run.
    for (const Case& c : cases) {
        write_former(c.text);
        EXPECT_FALSE(import());
        EXPECT_EQ(log.messages(legacy::log_target).back(),
                  fmt::format("settings of 1.15 unparsable ({}), not imported", c.reason));
        EXPECT_FALSE(fs::exists(current()));
    }
}

// The glossary has no limit on its number of entries; only the size of the file is bounded.
TEST_F(FormerSettingsAtStart, AHundredThousandGlossaryPairsUnderTheCapAreImported) {
    std::string text = R"({"glossaryEntries":[)";
    // The comma goes before each pair but the first, so the list has no trailing one. A pair takes
    // at most 46 bytes with its comma, which makes about 4.6 million bytes, well below the limit.
    for (int i = 0; i < 100'000; ++i) text += fmt::format(R"({}{{"sourceTerm":"s{}","targetTerm":"t{}"}})", i == 0 ? "" : ",", i, i);
    text += "]}";
    ASSERT_LT(text.size(), legacy::max_former_settings_bytes);
    write_former(text);
    const auto store = import();
    ASSERT_TRUE(store);
    const Settings settings = store->snapshot();
    ASSERT_EQ(settings.glossary_entries.size(), 100'000U);
    // The last pair shows that the list was neither cut short nor reordered.
    EXPECT_EQ(settings.glossary_entries.back(), (GlossaryEntry{"s99999", "t99999"}));
}

// A failed write must not cost the user the import: the store is returned all the same and keeps
// the settings in memory.
TEST_F(FormerSettingsAtStart, AFailedSaveKeepsTheImportAndWritesItAtTheNextChange) {
    write_former(R"({"defaultTargetLanguage":"ko"})");
    // The save fails at its rename, the step that would put the finished file in place, so no
    // current file appears.
    calls.rename_error = EIO;
    const auto store = import();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->snapshot().default_target_language, "ko");
    EXPECT_FALSE(fs::exists(current()));
    // Logged under the target of the settings store, not that of the import, because the reading
    // and the conversion succeeded.
    EXPECT_EQ(log.messages(settings_log_target),
              (std::vector<std::string>{"imported settings not written (Input/output error), retried at the next change"}));

    // The store still uses these calls, so clearing the error lets its next save go through.
    calls.rename_error = 0;
    // Changes an unrelated member on purpose: the save it causes must write the whole record,
    // imported values included.
    ASSERT_TRUE(store->update([](Settings& settings) { settings.start_minimized = true; }));
    auto written = Settings::deserialize(test::read_file(current()));
    ASSERT_TRUE(written);
    // The imported language was not part of the update, so finding it in the file shows that the
    // failed write has been made up for.
    EXPECT_EQ(written->default_target_language, "ko");
    EXPECT_TRUE(written->start_minimized);
}

}  // namespace
}  // namespace vellumary
