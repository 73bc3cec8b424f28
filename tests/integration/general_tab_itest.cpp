// The General tab of the real App in a real window on the private display, driven through
// xdotool: each check box, drop-down and the stepper changes exactly its own member of
// "settings.v2.json"; Italiano redraws the tab in Italian in the frame of the pick and relabels the
// tray menu; Graphite switches the clear colour and stores the dark theme.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/i18n/i18n.h"
#include "core/settings/settings_store.h"
#include "src/app/state/app.h"
#include "src/display/widgets/palette.h"
#include "support/app_window.h"
#include "support/gdbus.h"
#include "support/process.h"
#include "support/status_notifier_watcher.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using toolkit::AccessRole;

constexpr int window_width = 1200;
constexpr int window_height = 1000;

class GeneralTabWindow : public testing::Test, protected test::WindowedApp {
protected:
    static void SetUpTestSuite() { dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE); }

    void SetUp() override {
        i18n::set_language("en");
        watcher = test::StatusNotifierWatcher::start();
        ASSERT_EQ(open_app(test::top_left_window(window_width, window_height)), "");
        pump([] { return false; }, 300ms);
        // Without a window manager the keys go to the window under the pointer.
        xdotool({"mousemove", "--window", id(), "600", "500"});
        xdotool({"key", "ctrl+comma"});
        ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Preferences; }));
        ASSERT_TRUE(pump([&] { return record(AccessRole::CheckBox, "Start with OS") != nullptr; }));
        // Whatever the start wrote has settled before the first change.
        pump([] { return false; }, 1200ms);
    }

    void TearDown() override {
        app.reset();
        window.reset();
        i18n::set_language("en");
    }

    std::string id() const { return std::to_string(window->native_id()); }

    void xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(test::run_process(args).exit_code, 0);
    }

    const toolkit::AccessRecord* record(AccessRole role, std::string_view label) const {
        for (const auto& r : window->context().access().records()) {
            if (r.role == role && r.label == label) return &r;
        }
        return nullptr;
    }
    const toolkit::AccessRecord* combo(std::string_view name) const {
        for (const auto& r : window->context().access().records()) {
            if (r.role == AccessRole::ComboBox && std::string_view(r.label).starts_with(name)) return &r;
        }
        return nullptr;
    }

    // The settings as the file holds them; the start's settings while there is none.
    Settings on_disk() const {
        const auto path = folder.path() / "settings.v2.json";
        if (!std::filesystem::exists(path)) return store->snapshot();
        return SettingsStore::load(path)->snapshot();
    }

    // Scrolls the body until the control lies wholly inside the window, below the tab row.
    toolkit::Rect reveal(const std::function<const toolkit::AccessRecord*()>& find) {
        for (int i = 0; i < 40; ++i) {
            pump([&] { return find() != nullptr; }, 1s);
            const auto* r = find();
            if (r == nullptr) break;
            if (r->rect.min.y >= 120 && r->rect.max.y <= window_height - 10) return r->rect;
            xdotool({"mousemove", "--window", id(), "600", "500", "click", r->rect.min.y < 120 ? "4" : "5"});
            pump([] { return false; }, 60ms);
        }
        ADD_FAILURE() << "not shown";
        return {};
    }
    void click_at(toolkit::Vec2 at) {
        xdotool({"mousemove", "--window", id(), std::to_string(int(at.x)), std::to_string(int(at.y)), "click", "1"});
    }
    void click(AccessRole role, std::string_view label) {
        click_at(reveal([&] { return record(role, label); }).center());
    }
    // Opens the drop-down named `name` and picks `item`, scrolling its list when the row is below.
    void pick(std::string_view name, std::string_view item) {
        const toolkit::Rect box = reveal([&] { return combo(name); });
        click_at(box.center());
        ASSERT_TRUE(pump([&] { return record(AccessRole::ListItem, item) != nullptr; }));
        const float list_bottom = box.max.y + 6 + 300;
        for (int i = 0; i < 20 && record(AccessRole::ListItem, item)->rect.max.y > list_bottom; ++i) {
            xdotool({"mousemove", "--window", id(), std::to_string(int(box.center().x)), std::to_string(int(box.max.y + 100)),
                     "click", "5"});
            pump([] { return false; }, 60ms);
        }
        click_at(record(AccessRole::ListItem, item)->rect.center());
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
