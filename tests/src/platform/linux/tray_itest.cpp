// The notification-area icon against a real session bus, read and driven with gdbus.
#include <gtest/gtest.h>

#include "src/app/frame/tray_menu.h"
#include "src/services/tray/events.h"
#include "src/platform/tray_icon.h"
#include "support/gdbus.h"
#include "support/process.h"
#include "support/status_notifier_watcher.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

using test::gdbus_call;

std::string item_property(const std::string& name, const std::string& property) {
    const auto result = gdbus_call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                                   {"org.kde.StatusNotifierItem", property});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
}

class TrayOnTheBus : public testing::Test {
protected:
    std::shared_ptr<EventQueue> queue = std::make_shared<EventQueue>(nullptr);
};

TEST_F(TrayOnTheBus, WithoutAWatcherTheIconIsRefused) {
    const auto tray = app::build_tray(queue);
    ASSERT_FALSE(tray.has_value());
    EXPECT_TRUE(tray.error().starts_with("no notification area on the bus (")) << tray.error();
}

TEST_F(TrayOnTheBus, TheItemRegistersAndAnswersTheHost) {
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    auto tray = app::build_tray(queue);
    ASSERT_TRUE(tray.has_value()) << tray.error();
    ASSERT_TRUE(watcher->wait_for_items(1, 10s));
    const std::string name = watcher->items().front();
    EXPECT_TRUE(name.starts_with("org.kde.StatusNotifierItem-")) << name;

    EXPECT_EQ(item_property(name, "Title"), "(<'Vellumary'>,)\n");
    EXPECT_EQ(item_property(name, "Status"), "(<'Active'>,)\n");
    EXPECT_EQ(item_property(name, "Menu"), "(<objectpath '/MenuBar'>,)\n");
    const auto pixmaps = item_property(name, "IconPixmap");
    EXPECT_TRUE(pixmaps.starts_with("(<[(32, 32, [byte 0x00,")) << pixmaps.substr(0, 60);
    EXPECT_EQ(pixmaps.find("(32, 32", 10), std::string::npos);  // one image

    const auto layout = gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "int32 -1", "@as []"});
    ASSERT_EQ(layout.exit_code, 0) << layout.err;
    for (const auto* label : {"'Show'", "'Preferences'", "'Quit'"}) {
        EXPECT_NE(layout.out.find(label), std::string::npos) << layout.out;
    }
    EXPECT_LT(layout.out.find("'Show'"), layout.out.find("'Quit'"));

    // Nothing is posted by a pointer that only hovers, a right click or an unknown entry.
    EXPECT_EQ(gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {"3", "hovered", "<int32 0>", "0"}).exit_code, 0);
    EXPECT_EQ(gdbus_call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", {"4", "4"}).exit_code, 0);
    EXPECT_NE(gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {"9", "clicked", "<int32 0>", "0"}).exit_code, 0);
    EXPECT_TRUE(queue->drain().empty());

    // gdbus returns once the item has answered, after the event was posted.
    ASSERT_EQ(gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {"4", "clicked", "<int32 0>", "0"}).exit_code, 0);
    EXPECT_EQ(queue->drain(), std::vector<AppEvent>{AppEvent::Quit{}});
    ASSERT_EQ(gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {"2", "clicked", "<int32 0>", "0"}).exit_code, 0);
    EXPECT_EQ(queue->drain(), std::vector<AppEvent>{AppEvent::OpenPreferences{}});
    ASSERT_EQ(gdbus_call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"10", "10"}).exit_code, 0);
    EXPECT_EQ(queue->drain(), std::vector<AppEvent>{AppEvent::ShowWindow{}});

    // A new image is what the host reads next.
    const auto busy = tray::icon(TrayIconState::Busy);
    ASSERT_TRUE(busy.has_value());
    tray->icon->set_icon(*busy);
    EXPECT_NE(item_property(name, "IconPixmap"), pixmaps);

    tray->icon.reset();
    EXPECT_NE(gdbus_call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                         {"org.kde.StatusNotifierItem", "Title"})
                  .exit_code,
              0);
}

platform::TraySpec menu_with_separator(std::vector<std::string>& chosen) {
    platform::TraySpec spec;
    spec.id = "vellumary";
    spec.title = "Vellumary";
    spec.icon = *tray::icon(TrayIconState::Idle);
    spec.items = {{"show", "Show"}, {"preferences", "Preferences"}, {"", "", true}, {"quit", "Quit"}};
    spec.handlers.menu = [&chosen](std::string id) { chosen.push_back(std::move(id)); };
    return spec;
}

TEST_F(TrayOnTheBus, ASeparatorIsShownButNeverChosenAndLabelsChange) {
    const auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    std::vector<std::string> chosen;
    auto tray = platform::start_tray(menu_with_separator(chosen));
    ASSERT_TRUE(tray.has_value()) << tray.error().text;
    ASSERT_TRUE(watcher->wait_for_items(1, 10s));
    const std::string name = watcher->items().front();

    const auto layout = gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "int32 -1", "@as []"});
    ASSERT_EQ(layout.exit_code, 0) << layout.err;
    const auto separator = layout.out.find("'type': <'separator'>");
    ASSERT_NE(separator, std::string::npos) << layout.out;
    EXPECT_LT(layout.out.find("'Preferences'"), separator);
    EXPECT_LT(separator, layout.out.find("'Quit'"));

    ASSERT_EQ(gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {"3", "clicked", "<int32 0>", "0"}).exit_code, 0);
    ASSERT_EQ(gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.Event", {"4", "clicked", "<int32 0>", "0"}).exit_code, 0);
    EXPECT_EQ(chosen, std::vector<std::string>{"quit"});

    (*tray)->set_label("show", "Anzeigen");
    const auto relabelled = gdbus_call(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", {"0", "int32 -1", "@as []"});
    EXPECT_NE(relabelled.out.find("'Anzeigen'"), std::string::npos) << relabelled.out;
    EXPECT_EQ(relabelled.out.find("'Show'"), std::string::npos) << relabelled.out;
    EXPECT_NE(relabelled.out.find("'Quit'"), std::string::npos) << relabelled.out;
    // A new revision tells the host to read the layout again.
    const auto revision = [](const std::string& out) { return out.substr(0, out.find(',')); };
    EXPECT_NE(revision(relabelled.out), revision(layout.out)) << relabelled.out.substr(0, 20);
}

TEST_F(TrayOnTheBus, APanelThatRestartsGetsTheIconAgain) {
    auto watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    auto tray = app::build_tray(queue);
    ASSERT_TRUE(tray.has_value()) << tray.error();
    ASSERT_TRUE(watcher->wait_for_items(1, 10s));
    const std::string name = watcher->items().front();

    watcher.reset();
    watcher = test::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->wait_for_items(1, 10s));
    EXPECT_EQ(watcher->items(), std::vector<std::string>{name});
}

}  // namespace
}  // namespace vellumary
