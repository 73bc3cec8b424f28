/*
 * Checks the way from a tray menu pick or an icon click to a numeric code, and from that code to
 * an application event in the queue. The first two tests gather codes through a recording callback
 * and the third starts from the codes, so together they tie 0 to showing the window, 1 to the
 * preferences and 2 to quitting. The last two cover helpers of the D-Bus tray: the icon's byte
 * order and the numbering of menu entries.
 */
#include "src/services/tray/events.h"

#include <gtest/gtest.h>

#include "src/platform/linux/tray_dbus.h"

namespace vellumary {
namespace {

using Event = platform::TrayIconEvent;

// The callback captures `this`, so a Recorded has to stay where it was built: a copy's callback
// would still push into the first object's codes.
struct Recorded {
    std::vector<uint8_t> codes;
    tray::TrayCallback callback = std::make_shared<const std::function<void(uint8_t)>>(
        [this](uint8_t code) { codes.push_back(code); });
};

TEST(TrayEvents, MenuItemsGiveTheirCodesAndOtherIdsNothing) {
    Recorded recorded;
    // Ids match exactly. The capital, the trailing space, the empty id and the unlisted "about"
    // add no code, so seven ids leave three codes.
    for (const auto* id : {"show", "preferences", "quit", "Quit", "quit ", "", "about"}) {
        tray::on_menu_event(id, recorded.callback);
    }
    EXPECT_EQ(recorded.codes, (std::vector<uint8_t>{0, 1, 2}));
}

TEST(TrayEvents, OnlyTheReleaseOfALeftClickShowsTheWindow) {
    struct Case {
        Event::Kind kind;
        Event::Button button;
        Event::ButtonState state;
        bool shows;
    };
    const Case cases[] = {
        {Event::Kind::Click, Event::Button::Left, Event::ButtonState::Released, true},
        {Event::Kind::Click, Event::Button::Left, Event::ButtonState::Pressed, false},
        {Event::Kind::Click, Event::Button::Right, Event::ButtonState::Released, false},
        {Event::Kind::Click, Event::Button::Middle, Event::ButtonState::Released, false},
        {Event::Kind::DoubleClick, Event::Button::Left, Event::ButtonState::Released, false},
        {Event::Kind::PointerEntered, Event::Button::Left, Event::ButtonState::Released, false},
        {Event::Kind::PointerMoved, Event::Button::Left, Event::ButtonState::Released, false},
        {Event::Kind::PointerLeft, Event::Button::Left, Event::ButtonState::Released, false},
    };
    for (const auto& c : cases) {
        // A fresh recorder per row keeps a code from one case out of the next.
        Recorded recorded;
        tray::on_icon_event({c.kind, c.button, c.state, "vellumary", 5, 5}, recorded.callback);
        EXPECT_EQ(recorded.codes, c.shows ? std::vector<uint8_t>{0} : std::vector<uint8_t>{})
            << static_cast<int>(c.kind) << " " << static_cast<int>(c.button) << " " << static_cast<int>(c.state);
    }
}

TEST(TrayEvents, CodesBecomeEventsAndAPendingShowIsNotRepeated) {
    // Counts posts, not stored events: five posts wake five times, yet three events drain, because
    // the second show and the second quit equal ones still pending.
    int wakes = 0;
    EventQueue queue([&](const AppEvent&) { ++wakes; });
    app::post_tray_event(queue, 0);
    app::post_tray_event(queue, 0);  // a second release while the first is pending
    app::post_tray_event(queue, 1);
    app::post_tray_event(queue, 2);
    app::post_tray_event(queue, 7);  // any other code quits too, and equals the pending quit
    EXPECT_EQ(wakes, 5);
    EXPECT_EQ(queue.drain(), (std::vector<AppEvent>{AppEvent::ShowWindow{}, AppEvent::OpenPreferences{}, AppEvent::Quit{}}));
}

TEST(TrayEvents, TheIconTravelsAsArgbInNetworkOrder) {
    // Two RGBA pixels, whose alpha moves to the front: 11 22 33 44 becomes 44 11 22 33.
    const tray::Icon icon{2, 1, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD}};
    EXPECT_EQ(platform::tray_dbus::argb_pixels(icon),
              (std::vector<uint8_t>{0x44, 0x11, 0x22, 0x33, 0xDD, 0xAA, 0xBB, 0xCC}));
    // Two by two pixels need 2 * 2 * 4 = 16 bytes; with four the result is empty, not a partial
    // picture.
    const tray::Icon wrong_size{2, 2, {1, 2, 3, 4}};
    EXPECT_TRUE(platform::tray_dbus::argb_pixels(wrong_size).empty());
}

TEST(TrayEvents, MenuEntriesAreNumberedFromOne) {
    EXPECT_EQ(platform::tray_dbus::item_index(1, 3), 0U);
    EXPECT_EQ(platform::tray_dbus::item_index(3, 3), 2U);
    EXPECT_EQ(platform::tray_dbus::item_index(0, 3), std::nullopt);
    EXPECT_EQ(platform::tray_dbus::item_index(4, 3), std::nullopt);
    EXPECT_EQ(platform::tray_dbus::item_index(-1, 3), std::nullopt);
}

}  // namespace
}  // namespace vellumary
