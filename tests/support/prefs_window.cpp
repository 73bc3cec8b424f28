/*
 * Drives the preferences of an App inside the test process with real X input: xdotool sends keys,
 * wheel steps and pointer moves, and pump waits until the App shows the effect. Positions come
 * from the window's accessibility records, which are looked up afresh after each scroll because
 * the controls have moved. open_preferences comes first; the other helpers need the window and App
 * it opens.
 */
#include "support/prefs_window.h"

#include "core/settings/settings_store.h"
#include "support/process.h"

namespace vellumary::test {

using namespace std::chrono_literals;
using toolkit::AccessRole;

// The language is shared by the whole process, so it is set back for the tests that follow.
void PrefsWindow::TearDown() {
    app.reset();
    window.reset();
    i18n::set_language("en");
}

void PrefsWindow::open_preferences(const Adjust& adjust) {
    i18n::set_language("en");
    ASSERT_EQ(open_app(top_left_window(window_width, window_height), adjust), "");
    // The condition is never true, so this pump simply runs for its 300 ms before input is sent.
    pump([] { return false; }, 300ms);
    // Without a window manager the keys go to the window under the pointer.
    xdotool({"mousemove", "--window", id(), "600", "500"});
    xdotool({"key", "ctrl+comma"});
    ASSERT_TRUE(pump([&] { return app->view_state.screen == Screen::Preferences; }));
}

std::string PrefsWindow::id() const { return std::to_string(window->native_id()); }

void PrefsWindow::xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(run_process(args).exit_code, 0);
}

const toolkit::AccessRecord* PrefsWindow::record(AccessRole role, std::string_view label) const {
    for (const auto& r : window->context().access().records()) {
        if (r.role == role && r.label == label) return &r;
    }
    return nullptr;
}

const toolkit::AccessRecord* PrefsWindow::combo(std::string_view name) const {
    for (const auto& r : window->context().access().records()) {
        if (r.role == AccessRole::ComboBox && std::string_view(r.label).starts_with(name)) return &r;
    }
    return nullptr;
}

// Loads the file through a second store, so a change that lives only in the App's own store does
// not show here.
Settings PrefsWindow::on_disk() const {
    const auto path = folder.path() / "settings.v2.json";
    if (!std::filesystem::exists(path)) return store->snapshot();
    return SettingsStore::load(path)->snapshot();
}

toolkit::Rect PrefsWindow::reveal(const std::function<const toolkit::AccessRecord*()>& find) {
    for (int i = 0; i < 40; ++i) {
        pump([&] { return find() != nullptr; }, 1s);
        const auto* r = find();
        if (r == nullptr) break;
        // A control counts as shown between y 120 and 990. One whose top is at 80 gets wheel
        // button 4 (up); one reaching from 1100 to 1130 gets button 5 (down). After 40 rounds the
        // test is marked as failed and an empty rectangle returned.
        if (r->rect.min.y >= 120 && r->rect.max.y <= window_height - 10) return r->rect;
        xdotool({"mousemove", "--window", id(), "600", "500", "click", r->rect.min.y < 120 ? "4" : "5"});
        pump([] { return false; }, 60ms);
    }
    ADD_FAILURE() << "not shown";
    return {};
}

void PrefsWindow::click_at(toolkit::Vec2 at, std::chrono::milliseconds hold) { WindowedApp::click(at, hold); }

void PrefsWindow::click(AccessRole role, std::string_view label) {
    click_at(reveal([&] { return record(role, label); }).center());
}

void PrefsWindow::pick(std::string_view name, std::string_view item, std::chrono::milliseconds hold) {
    const toolkit::Rect box = reveal([&] { return combo(name); });
    click_at(box.center(), hold);
    ASSERT_TRUE(pump([&] { return record(AccessRole::ListItem, item) != nullptr; }));
    // The list is taken to start 6 below the box and to be 300 high. For a box ending at 400 the
    // limit is 706, so a row ending at 730 is scrolled first. The wheel turns 100 below the box,
    // where the pointer is over the list and not the page.
    const float list_bottom = box.max.y + 6 + 300;
    for (int i = 0; i < 20 && record(AccessRole::ListItem, item)->rect.max.y > list_bottom; ++i) {
        xdotool({"mousemove", "--window", id(), std::to_string(int(box.center().x)), std::to_string(int(box.max.y + 100)),
                 "click", "5"});
        pump([] { return false; }, 60ms);
    }
    click_at(record(AccessRole::ListItem, item)->rect.center(), hold);
}

void PrefsWindow::show_tab(std::string_view label, PrefsTab tab) {
    const auto* r = record(AccessRole::Button, label);
    ASSERT_NE(r, nullptr) << label;
    click_at(r->rect.center());
    ASSERT_TRUE(pump([&] { return app->view_state.settings.prefs_tab == static_cast<uint8_t>(tab); }));
}

}  // namespace vellumary::test
