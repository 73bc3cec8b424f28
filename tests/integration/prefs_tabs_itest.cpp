// The Prompt, Glossary and Backup tabs of the real App in a real window on the private display,
// driven through xdotool, with "settings.v2.json" read back once the writer has saved: the reset
// button and the tone, glossary rows added, typed and removed, the note over a prepared file,
// a folder answered by the dialog program, and the cache counted and cleared on disk.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/base/paths.h"
#include "core/cache/disk_cache.h"
#include "core/settings/settings_store.h"
#include "src/app/settings/preferences_view.h"
#include "src/app/state/app.h"
#include "src/screens/prefs_backup.h"
#include "support/fake_zenity.h"
#include "support/prefs_window.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using toolkit::AccessRole;

// Each test acts as a user would and then polls: view state changes only while frames are pumped,
// and the file only after the writer has saved, so a single read right after a click would be too
// early.
class PrefsTabsWindow : public test::PrefsWindow {
protected:
    // Opens the preferences on a settings file holding `settings` as the App read it at start.
    void open_with(const Settings& settings) {
        // The file has to be on disk before the window opens, because the callback below takes its
        // values from the store's snapshot. Only the prompts and backup groups are copied into the
        // start record; a test that prepares other settings must copy their group too.
        ASSERT_TRUE(SettingsStore::carried_over(folder.path() / "settings.v2.json", settings)->save().has_value());
        open_preferences([this](StartupRecord& start, AppServices&) {
            const Settings loaded = store->snapshot();
            start.view_state.settings.prompts = app::prompts_from_settings(loaded);
            start.view_state.settings.backup = app::backup_from_settings(loaded);
        });
    }
    // After open_with the App already exists, so its prepared window is kept; otherwise the
    // preferences open here with the defaults of the fixture.
    void open_on(std::string_view tab_label, PrefsTab tab) {
        if (!app) open_preferences();
        // A fatal assertion in a helper returns from that helper alone, so the failure has to be
        // checked before the window is used.
        if (HasFatalFailure()) return;
        show_tab(tab_label, tab);
        // Whatever the start wrote has settled before the first change.
        pump([] { return false; }, 1200ms);
    }
    void type(std::string_view text) { xdotool({"type", "--delay", "20", std::string(text)}); }
    bool shows(std::string_view text) {
        return pump([&] { return record(AccessRole::Label, text) != nullptr; });
    }
    // The file is read again on every poll. A condition that the old contents already meet passes
    // at once, so ask for something that only the new save can satisfy.
    bool on_disk_holds(const std::function<bool(const Settings&)>& holds) {
        return pump([&] { return holds(on_disk()); }, 5s);
    }
};

TEST_F(PrefsTabsWindow, PromptTabResetFollowsTheTextAndTheToneIsStoredByName) {
    open_on("Prompt", PrefsTab::Prompt);
    const std::string reset = "Translation Prompt: Reset to Default";
    ASSERT_TRUE(pump([&] { return record(AccessRole::Button, reset) != nullptr; }));
    EXPECT_FALSE(record(AccessRole::Button, reset)->enabled);

    click(AccessRole::MultilineTextInput, "Translation Prompt:");
    // The click leaves the caret wherever it landed in the text; without the jump to the end, the
    // sentence would be typed into the middle of the prompt.
    xdotool({"key", "ctrl+End"});
    type(" Keep it short.");
    const std::string typed = std::string(default_system_prompt) + " Keep it short.";
    EXPECT_TRUE(pump([&] { return record(AccessRole::Button, reset)->enabled; }));
    EXPECT_TRUE(on_disk_holds([&](const Settings& s) { return s.system_prompt == typed; }));

    click(AccessRole::Button, reset);
    EXPECT_TRUE(pump([&] { return !record(AccessRole::Button, reset)->enabled; }));
    // The wait above saw the typed text in the file, so finding the default again shows that the
    // reset itself was saved.
    EXPECT_TRUE(on_disk_holds([](const Settings& s) { return s.system_prompt == default_system_prompt; }));

    pick("Translation tone", "Literary");
    EXPECT_TRUE(on_disk_holds([](const Settings& s) { return s.translation_tone == "Literary"; }));
    // Editing and resetting the translation prompt must leave the other prompt alone.
    EXPECT_EQ(on_disk().improve_prompt, default_improve_prompt);
}

TEST_F(PrefsTabsWindow, GlossaryFileHoldsOnlyTheCompletePairsTrimmed) {
    open_on("Glossary", PrefsTab::Glossary);
    click(AccessRole::Button, "+ Add term");
    // An empty row is found by its position and the row count, so the first row is "1/1" now and
    // "1/2" once a second one exists.
    ASSERT_TRUE(pump([&] { return record(AccessRole::TextInput, "Source term \u2026 1/1") != nullptr; }));
    click(AccessRole::Button, "+ Add term");
    ASSERT_TRUE(pump([&] { return record(AccessRole::TextInput, "Source term \u2026 2/2") != nullptr; }));

    click(AccessRole::TextInput, "Source term \u2026 1/2");
    type(" cat ");
    // Once a source is typed, the row's other controls are named after it, trimmed: " cat " gives
    // "cat".
    click(AccessRole::TextInput, "Required translation cat");
    type("Katze");
    click(AccessRole::TextInput, "Source term \u2026 2/2");
    type(" dog ");
    using Entries = std::vector<GlossaryEntry>;
    EXPECT_TRUE(on_disk_holds([](const Settings& s) { return s.glossary_entries == Entries{{"cat", "Katze"}}; }))
        << "a row without a target stays out";
    click(AccessRole::TextInput, "Required translation dog");
    type("Hund ");
    EXPECT_TRUE(on_disk_holds(
        [](const Settings& s) { return s.glossary_entries == Entries{{"cat", "Katze"}, {"dog", "Hund"}}; }));

    click(AccessRole::Button, "Remove this term cat");
    EXPECT_TRUE(on_disk_holds([](const Settings& s) { return s.glossary_entries == Entries{{"dog", "Hund"}}; }));
    // The view state and the file differ on purpose: rows hold the raw text, while the saved
    // entries are trimmed and complete.
    const auto& rows = app->view_state.settings.prompts.rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].source_term, " dog ") << "the row keeps what was typed";
}

TEST_F(PrefsTabsWindow, AFileOf101CompletePairsShowsTheNote) {
    Settings settings;
    // Sources run from "term 0" to "term 100", one pair more than the 100 named in the note.
    for (int i = 0; i < 101; ++i) settings.glossary_entries.push_back({fmt::format("term {}", i), "Begriff"});
    open_with(settings);
    open_on("Glossary", PrefsTab::Glossary);
    EXPECT_TRUE(shows("Only the first 100 complete terms are sent to the provider."));
}

TEST_F(PrefsTabsWindow, BrowseTakesTheFolderTheDialogAnswersAndConfirmsTheRetention) {
    test::FakeZenity zenity;
    const test::TempDir chosen;
    // The answer must be set before the click that starts the dialog.
    zenity.answer(chosen.path());
    open_on("Backup", PrefsTab::Backup);
    // The flag starts out false, so finding it true later shows that choosing a folder confirmed
    // the retention.
    ASSERT_FALSE(on_disk().backup_retention_confirmed);
    click(AccessRole::Button, "Browse...");
    EXPECT_TRUE(shows(chosen.path().string()));
    EXPECT_TRUE(on_disk_holds([&](const Settings& s) {
        return s.backup_directory_path == chosen.path().string() && s.backup_retention_confirmed;
    }));
    EXPECT_EQ(zenity.runs(), 1);
}

// Builds a cache entry whose key is the number in hexadecimal, padded to 64 digits, so different
// numbers never share a key.
CachedTranslation entry(int i) {
    CachedTranslation entry;
    entry.key = fmt::format("{:064x}", i);
    entry.provider = "OpenAI";
    entry.model = "gpt-6-luna";
    entry.target_language = "de";
    entry.translated_text = std::string(3000, 'x');
    entry.created_utc = UtcTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 5));
    return entry;
}

TEST_F(PrefsTabsWindow, ThePreparedCacheIsCountedAndClearingEmptiesItsFolder) {
    const auto root = folder.path() / paths::cache_folder;
    CacheStats prepared;
    {
        // The inner scope destroys this cache before the App opens the same folder; only the
        // copied stats outlive it.
        DiskCache cache(root, DiskCache::default_max_entries, DiskCache::default_max_bytes, system_cache_clock());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache.put(fmt::format("{:032x}", i), entry(i)));
        prepared = cache.stats();
    }
    ASSERT_EQ(prepared.entries, 3u);
    open_on("Backup", PrefsTab::Backup);
    // The expected size comes from the bytes the cache itself counted, through the view's own
    // formatter, so a change in the file format does not break the check.
    EXPECT_TRUE(shows(fmt::format("3 translations in cache, {}", prefs_view::cache_size_text(prepared.bytes, "en"))));

    click(AccessRole::Button, "Clear cache");
    EXPECT_TRUE(shows("Cache cleared."));
    EXPECT_TRUE(shows("0 translations in cache, 0 KB"));
    std::size_t left = 0;
    // Any direct child counts, subfolders included. The iterator throws when the folder is
    // missing, so clearing must leave the folder itself in place.
    for ([[maybe_unused]] const auto& file : std::filesystem::directory_iterator(root)) ++left;
    EXPECT_EQ(left, 0u);
}

// Tabs and a drop-down clicked as quickly as a tap and as slowly as a careful hand: every click acts.
class HeldClicksOnTheTabs : public PrefsTabsWindow, public testing::WithParamInterface<int> {};

TEST_P(HeldClicksOnTheTabs, EachTabShowsAndTheLanguageListOpensAndPicks) {
    open_preferences();
    const std::chrono::milliseconds hold(GetParam());
    // General comes last because the language list picked from after the loop is on that tab.
    const std::pair<std::string_view, PrefsTab> tabs[] = {{"AI Providers", PrefsTab::Providers},
                                                          {"Prompt", PrefsTab::Prompt},
                                                          {"Glossary", PrefsTab::Glossary},
                                                          {"Backup", PrefsTab::Backup},
                                                          {"General", PrefsTab::General}};
    for (const auto& [label, tab] : tabs) {
        const auto* r = record(AccessRole::Button, label);
        ASSERT_NE(r, nullptr) << label;
        // The button is looked up anew for each tab and clicked at once, as pumping frames may
        // replace the records.
        click_at(r->rect.center(), hold);
        EXPECT_TRUE(pump([&] { return app->view_state.settings.prefs_tab == static_cast<uint8_t>(tab); })) << label;
    }
    pick("Interface language:", "Italiano", hold);
    EXPECT_TRUE(pump([&] { return on_disk().interface_language == "it"; })) << "the list opens and its row picks";
}

// The parameter is the time in milliseconds between press and release; the generator names the
// runs "5ms", "100ms" and "300ms".
INSTANTIATE_TEST_SUITE_P(Holds, HeldClicksOnTheTabs, testing::Values(5, 100, 300),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
}  // namespace vellumary
