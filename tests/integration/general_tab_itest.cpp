// The General tab of the real App in a real window on the private display, driven through
// xdotool: each check box, drop-down and the stepper changes exactly its own member of
// "settings.v2.json"; Italiano redraws the tab in Italian in the frame of the pick and relabels the
// tray menu; Graphite switches the clear colour and stores the dark theme.
#include <gtest/gtest.h>

#include <functional>

#include "core/i18n/i18n.h"
#include "core/settings/settings_store.h"
#include "src/app/state/app.h"
#include "src/display/widgets/palette.h"
#include "support/gdbus.h"
#include "support/prefs_window.h"
#include "support/status_notifier_watcher.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using toolkit::AccessRole;

class GeneralTabWindow : public test::PrefsWindow {
protected:
    void SetUp() override {
        watcher = test::StatusNotifierWatcher::start();
        open_preferences();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(pump([&] { return record(AccessRole::CheckBox, "Start with OS") != nullptr; }));
        // Whatever the start wrote has settled before the first change.
        pump([] { return false; }, 1200ms);
    }

    // Does the action, then waits until the file holds `changed` and checks it holds nothing else new.
    void changes_only(const std::function<void()>& action, const std::function<void(Settings&)>& change,
                      const std::string& what) {
        Settings expected = on_disk();
        change(expected);
        action();
        const bool written = pump([&] { return on_disk() == expected; }, 5s);
        EXPECT_TRUE(written) << what;
    }

    std::unique_ptr<test::StatusNotifierWatcher> watcher;
};

TEST_F(GeneralTabWindow, EachCheckBoxDropDownAndTheStepperChangeExactlyTheirMember) {
    const std::vector<std::pair<std::string, bool Settings::*>> boxes{
        {"Start with OS", &Settings::auto_start_with_os},
        {"Start minimized (tray only)", &Settings::start_minimized},
        {"Translate right away what the hotkey copies", &Settings::auto_translate_on_clipboard},
        {"Strip HTML/XML tags", &Settings::strip_html_xml_tags},
        {"Copy the translation to the clipboard automatically", &Settings::auto_copy_translation},
        {"Copy the selected text when the shortcut is pressed", &Settings::auto_copy_on_hotkey},
        {"Connect to the provider in advance and keep a local Ollama model loaded (faster first translation)",
         &Settings::preconnect},
        {"Translate while typing", &Settings::translate_while_typing},
    };
    for (const auto& [label, member] : boxes) {
        changes_only([&] { click(AccessRole::CheckBox, label); }, [&](Settings& s) { s.*member = !(s.*member); }, label);
    }
    changes_only([&] { pick("Default source language:", "Deutsch"); },
                 [](Settings& s) { s.default_source_language = "de"; }, "source");
    changes_only([&] { pick("Default target language:", "Dansk"); },
                 [](Settings& s) { s.default_target_language = "da"; }, "target");
    changes_only([&] { pick("Secondary language", "Čeština"); },
                 [](Settings& s) { s.bidirectional_secondary_language = "cs"; }, "secondary");
    changes_only([&] { click(AccessRole::Button, "Raise the limit"); },
                 [](Settings& s) { s.clipboard_max_size_kb += 50; }, "stepper");
}

TEST_F(GeneralTabWindow, EscapeInAnOpenDropDownClosesTheListAndOnlyTheNextOneLeaves) {
    // Each list with one of its rows.
    const std::pair<std::string_view, std::string_view> lists[] = {{"Interface language:", "Italiano"},
                                                                   {"Default target language:", "Dansk"}};
    for (const auto& [name, row] : lists) {
        click_at(reveal([&] { return combo(name); }).center());
        ASSERT_TRUE(pump([&] { return record(AccessRole::ListItem, row) != nullptr; })) << name;
        xdotool({"key", "--window", id(), "Escape"});
        ASSERT_TRUE(pump([&] { return record(AccessRole::ListItem, row) == nullptr; })) << name;
        pump([] { return false; }, 300ms);
        EXPECT_EQ(app->view_state.screen, Screen::Preferences) << name;
    }
    xdotool({"key", "--window", id(), "Escape"});
    EXPECT_TRUE(pump([&] { return app->view_state.screen == Screen::Main; }));
}

TEST_F(GeneralTabWindow, ItalianoRedrawsTheTabInItalianAtOnceAndRelabelsTheTray) {
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->wait_for_items(1, 10s));
    pick("Interface language:", "Italiano");
    ASSERT_TRUE(pump([&] { return app->view_state.interface_choice == 13; }));
    // The frame of the pick drew the cards after the drop-down in Italian already.
    const std::string_view italian = i18n::tr("StartWithOS");
    EXPECT_NE(italian, "Start with OS");
    EXPECT_NE(record(AccessRole::CheckBox, italian), nullptr);
    EXPECT_TRUE(pump([&] { return on_disk().interface_language == "it"; }));

    const std::string name = watcher->items().front();
    std::string layout;
    EXPECT_TRUE(pump(
        [&] {
            layout = test::gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "int32 -1", "@as []"}).out;
            return layout.find("'Preferenze'") != std::string::npos;
        },
        5s))
        << layout;
}

TEST_F(GeneralTabWindow, GraphiteSwitchesTheClearColourAndStoresTheDarkTheme) {
    const auto graphite = widgets::clear_colour(window->context().style_of(toolkit::Theme::Dark));
    ASSERT_NE(app->clear_colour(window->context().style()), graphite);
    click(AccessRole::Button, "Graphite");
    EXPECT_TRUE(pump([&] { return app->clear_colour(window->context().style()) == graphite; }));
    EXPECT_TRUE(pump([&] { return on_disk().theme_variant == "Dark"; }, 5s));
    EXPECT_EQ(record(AccessRole::Button, "Graphite")->selected, std::optional<bool>(true));
}

}  // namespace
}  // namespace vellumary
