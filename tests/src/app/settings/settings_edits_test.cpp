/*
 * Checks that each settings edit in a table changes the members it should and leaves the rest of
 * the record alone. For each row, a base record is written to a fresh file, loaded into a store
 * and given to a bridge, which takes the edit and is then shut down so that the change reaches the
 * disk. The row's second function makes the same change by hand on a copy of the base, and the
 * record read back must equal it. A separate test covers the view a bridge builds when it starts.
 */
#include "src/app/settings/settings_edits.h"

#include <gtest/gtest.h>

#include <functional>

#include "src/app/settings/preferences_view.h"
#include "src/app/settings/settings_bridge.h"
#include "src/services/startup_view.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using std::chrono::year_month_day;

constexpr auto never = std::chrono::hours(1);  // only the shut-down ends the quiet period

// A record whose members differ from the defaults, so that an edit that writes too much shows.
Settings distinct_settings() {
    Settings s;
    s.theme_variant = "Auto";
    s.interface_language = "it";
    s.default_source_language = "de";
    s.default_target_language = "es";
    s.hotkey = "Ctrl+Shift+T";
    s.improve_hotkey = "Ctrl+Shift+I";
    s.replace_hotkey = "Ctrl+Shift+R";
    s.bidirectional_secondary_language = "pt";
    s.clipboard_max_size_kb = 77;
    s.auto_backup_translations = true;
    s.backup_directory_path = "/srv/backups";
    s.backup_retention_days = 5;
    s.system_prompt = "Translate carefully.";
    s.improve_prompt = "Polish it.";
    s.translation_tone = "Formal";
    s.glossary_entries = {{"vellum", "vélin"}};
    s.window_x = 5.0;
    s.window_y = 6.0;
    s.window_width = 610.0;
    s.window_height = 480.0;
    s.default_provider = "Gemini";
    // The entry carries a model and an address, so the case that updates Claude would fail if its
    // entry were built anew.
    s.providers["Claude"] = ProviderConfig{"claude-model", true, false, std::nullopt, "https://api.anthropic.com"};
    s.speech.stt.model = "whisper-x";
    return s;
}

// Every member edit_general writes, changed from the record above.
PreferencesView flipped(const Settings& base) {
    PreferencesView view = app::state_from_settings(base);
    view.source_language = "auto";
    view.target_language = "ja";
    view.hotkey = "F8";
    view.improve_hotkey = "";
    view.replace_hotkey = "Ctrl+Alt+R";
    // The base holds "pt", so this checks that a set value can be cleared, not just replaced.
    view.secondary_language = std::nullopt;
    view.clipboard_max_size_kb = 300;
    view.auto_start_with_os = !view.auto_start_with_os;
    view.start_minimized = !view.start_minimized;
    view.auto_translate_on_clipboard = !view.auto_translate_on_clipboard;
    view.strip_html_xml_tags = !view.strip_html_xml_tags;
    view.auto_copy_translation = !view.auto_copy_translation;
    view.auto_copy_on_hotkey = !view.auto_copy_on_hotkey;
    view.auto_speak_after_translation = !view.auto_speak_after_translation;
    view.preconnect = !view.preconnect;
    view.translate_while_typing = !view.translate_while_typing;
    return view;
}

// One row of the table. The expected effect is spelled out in plain assignments, so it does not
// lean on the edit functions under test.
struct EditCase {
    const char* name;
    std::function<SettingsChange()> edit;
    std::function<void(Settings&)> expected;  // what the edit does to the record; nothing else changes
    // Rows that leave this out start from the distinct record; a row gives its own base when the
    // edit must meet an absent position or an empty provider list.
    std::function<Settings()> base = distinct_settings;
};

// A refused edit is written as an empty expected function: the record on disk must then equal the
// base exactly.
const EditCase edit_cases[] = {
    {"theme 0 is dark", [] { return app::edit_theme(0); }, [](Settings& s) { s.theme_variant = "Dark"; }},
    {"theme 1 is light", [] { return app::edit_theme(1); }, [](Settings& s) { s.theme_variant = "Light"; }},
    {"theme 2 is light", [] { return app::edit_theme(2); }, [](Settings& s) { s.theme_variant = "Light"; }},
    {"interface language", [] { return app::edit_interface_language("de"); },
     [](Settings& s) { s.interface_language = "de"; }},
    {"backup", [] { return app::edit_backup({false, "/home/u/saved", 90, true}); },
     [](Settings& s) {
         s.auto_backup_translations = false;
         s.backup_directory_path = "/home/u/saved";
         s.backup_retention_days = 90;
         s.backup_retention_confirmed = true;
     }},
    {"prompts", [] { return app::edit_prompts({"System.", "Improve.", "Casual", {{"a", "b"}}}); },
     [](Settings& s) {
         s.system_prompt = "System.";
         s.improve_prompt = "Improve.";
         s.translation_tone = "Casual";
         // The list is replaced, not extended: the base pair for "vellum" must be gone.
         s.glossary_entries = {{"a", "b"}};
     }},
    {"prompts from the editor", [] {
         // Goes through the editor's own view first, to cover the clean-up between typed rows and
         // stored pairs. The two untouched prompts must come back as they were.
         PromptsView editor = app::prompts_from_settings(distinct_settings());
         // Spaces around both halves are trimmed, so this row is stored as {"a", "b"}, after the
         // pair already there.
         editor.rows.push_back({"  a ", " b", editor.next_row++});
         // The second half is blank once trimmed, so the whole row is dropped.
         editor.rows.push_back({"kept out", "  ", editor.next_row++});
         // Index 9 is stored as "Default"; the base's "Formal" does not stay.
         editor.tone = 9;
         return app::edit_prompts(app::prompts_to_settings(editor));
     },
     [](Settings& s) {
         s.translation_tone = "Default";
         s.glossary_entries = {{"vellum", "vélin"}, {"a", "b"}};
     }},
    {"speech", [] {
         SpeechSettings speech;
         speech.tts.voice = "alloy";
         speech.stt.tier = VoiceTier::Free;
         return app::edit_speech(speech);
     },
     [](Settings& s) {
         // The edit replaces the whole speech block, so it is reset first: the base's "whisper-x"
         // must not survive.
         s.speech = SpeechSettings{};
         s.speech.tts.voice = "alloy";
         s.speech.stt.tier = VoiceTier::Free;
     }},
    {"general", [] { return app::edit_general(flipped(distinct_settings())); },
     [](Settings& s) {
         s.default_source_language = "auto";
         s.default_target_language = "ja";
         s.hotkey = "F8";
         s.improve_hotkey = "";
         s.replace_hotkey = "Ctrl+Alt+R";
         s.bidirectional_secondary_language = std::nullopt;
         s.clipboard_max_size_kb = 300;
         s.auto_start_with_os = !s.auto_start_with_os;
         s.start_minimized = !s.start_minimized;
         s.auto_translate_on_clipboard = !s.auto_translate_on_clipboard;
         s.strip_html_xml_tags = !s.strip_html_xml_tags;
         s.auto_copy_translation = !s.auto_copy_translation;
         s.auto_copy_on_hotkey = !s.auto_copy_on_hotkey;
         s.auto_speak_after_translation = !s.auto_speak_after_translation;
         s.preconnect = !s.preconnect;
         s.translate_while_typing = !s.translate_while_typing;
     }},
    {"geometry with a position", [] { return app::edit_window_geometry({700.5f, 600}, main::WindowPoint{12.25f, -40}); },
     [](Settings& s) {
         // 700.5 and 12.25 have exact binary forms, so widening them from float to double leaves
         // no rounding difference for the comparison to trip on.
         s.window_width = 700.5;
         s.window_height = 600;
         s.window_x = 12.25;
         s.window_y = -40;
     }},
    {"geometry without a position keeps x and y", [] { return app::edit_window_geometry({700, 600}, std::nullopt); },
     [](Settings& s) {
         // The base position of 5 and 6 must stay, as no new one was given.
         s.window_width = 700;
         s.window_height = 600;
     }},
    {"geometry without a position keeps x and y absent",
     [] { return app::edit_window_geometry({700, 600}, std::nullopt); },
     [](Settings& s) {
         s.window_width = 700;
         s.window_height = 600;
     },
     [] {
         // With no stored position either, the edit must leave both members empty and not fill in
         // a zero.
         Settings s = distinct_settings();
         s.window_x.reset();
         s.window_y.reset();
         return s;
     }},
    {"update prompt day", [] { return app::edit_update_prompt_day(year_month_day{std::chrono::year(2026), std::chrono::May, std::chrono::day(17)}); },
     [](Settings& s) { s.update_prompt_last_shown_on = year_month_day{std::chrono::year(2026), std::chrono::May, std::chrono::day(17)}; }},
    {"keyless provider Ollama", [] { return app::edit_keyless_provider("Ollama"); },
     [](Settings& s) { s.default_provider = "Ollama"; }},
    {"keyless provider OpenAICompatible", [] { return app::edit_keyless_provider("OpenAICompatible"); },
     [](Settings& s) { s.default_provider = "OpenAICompatible"; }},
    {"keyless provider refuses one with a key", [] { return app::edit_keyless_provider("OpenAI"); }, [](Settings&) {}},
    {"keyless provider refuses an unknown id", [] { return app::edit_keyless_provider("ollama"); }, [](Settings&) {}},
    {"assistant provider Ollama", [] { return app::edit_assistant_provider("Ollama"); }, [](Settings&) {}},
    {"assistant provider OpenAICompatible", [] { return app::edit_assistant_provider("OpenAICompatible"); },
     [](Settings&) {}},
    {"assistant provider of another case", [] { return app::edit_assistant_provider("claude"); }, [](Settings&) {}},
    {"assistant provider Claude updates its entry", [] { return app::edit_assistant_provider("Claude"); },
     [](Settings& s) {
         s.default_provider = "Claude";
         s.providers["Claude"].has_api_key = true;
     }},
    {"assistant provider Claude creates its entry", [] { return app::edit_assistant_provider("Claude"); },
     [](Settings& s) {
         s.default_provider = "Claude";
         // With no entry to update, a new one appears with the key flag set and no model or
         // address.
         s.providers["Claude"] = ProviderConfig{std::nullopt, false, true, std::nullopt, std::nullopt};
     },
     [] {
         Settings s = distinct_settings();
         s.providers.clear();
         return s;
     }},
    {"image send acknowledged", [] { return app::edit_image_send_acknowledged(); },
     [](Settings& s) { s.image_send_acknowledged = true; }},
    {"first start", [] { return main::edit_first_start("nl", "nl", "Light", {800, 640}); },
     [](Settings& s) {
         s.default_target_language = "nl";
         s.interface_language = "nl";
         s.theme_variant = "Light";
         s.window_width = 800;
         s.window_height = 640;
     }},
};

TEST(SettingsEdits, EachEditWritesOnlyItsMembersThroughTheWriter) {
    for (const auto& c : edit_cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / "settings.v2.json";
        const Settings base = c.base();
        test::write_file(file, Settings::serialize(base));
        auto store = SettingsStore::load(file);
        // Shows that the base survives saving and loading before any edit is made. Without this, a
        // member lost in serialization would look like the fault of the edit.
        ASSERT_EQ(store->snapshot(), base);
        auto bridge = SettingsBridge::start(store, store->snapshot(), never);
        bridge.send_change(c.edit());
        // The quiet period is an hour, so the change is still waiting here; shutting down is what
        // writes it. Reading the file before this call would find the base record.
        bridge.shutdown();

        Settings expected = base;
        c.expected(expected);
        const auto on_disk = Settings::deserialize(test::read_file(file));
        ASSERT_TRUE(on_disk.has_value());
        EXPECT_EQ(*on_disk, expected);
    }
}

TEST(SettingsEdits, TheBridgeKeepsTheGeneralSettingsView) {
    const Settings settings = distinct_settings();
    // The store has no file and was not given these settings, so the view can only match if it is
    // built from the second argument.
    auto bridge = SettingsBridge::start(SettingsStore::without_file(), settings, never);
    EXPECT_EQ(bridge.view, app::state_from_settings(settings));
    // Two literal values back up the comparison above, which alone would still pass if
    // state_from_settings lost both of them.
    EXPECT_EQ(bridge.view.hotkey, "Ctrl+Shift+T");
    EXPECT_EQ(bridge.view.secondary_language, "pt");
}

}  // namespace
}  // namespace vellumary
