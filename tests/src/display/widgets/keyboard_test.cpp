// The shared widgets from the keyboard alone: Tab and Shift+Tab move the focus with its ring,
// Space and Enter activate, and an open list answers the arrows, Enter and Escape.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "widget_fixture.h"
#include "src/display/widgets/widgets.h"

namespace vellumary::widgets {
namespace {

using toolkit::Key;
using toolkit::KeyEvent;
using toolkit::Modifiers;
using toolkit::Ui;

// One of each focusable widget, top to bottom, and what each reported in the last frame.
struct Gallery {
    std::vector<std::string> choices{"English", "Deutsch", "Français"};
    std::uint64_t current = 0;
    bool ticked = false;
    int button_clicks = 0;
    int voice_clicks = 0;
    int logo_clicks = 0;
    std::vector<int> steps;
    std::optional<std::size_t> picked;
    std::string text;
    // The stepper and the drop-down hand back no response, so they have no entry here and their
    // focus is visible only through the access records.
    std::vector<toolkit::Response> focus;  // button, check box, voice, logo, field

    // Runs once per frame. Clicks and steps add up across frames, so one key press that activated
    // twice would show as 2, while focus and picked hold only the latest frame. The order of the
    // calls is the Tab order the tests expect.
    void draw(Ui& ui) {
        focus.clear();
        auto r = button(ui, "Copy", "Copy", ButtonStyle::Secondary, 0, 16);
        button_clicks += r.clicked ? 1 : 0;
        focus.push_back(r);
        focus.push_back(checkbox(ui, ticked, "Start with the desktop"));
        r = voice_icon_button(ui, "Dictate", VoiceKind::Microphone, false, 0);
        voice_clicks += r.clicked ? 1 : 0;
        focus.push_back(r);
        r = logo(ui, std::nullopt, "Site");
        logo_clicks += r.clicked ? 1 : 0;
        focus.push_back(r);
        if (auto s = stepper(ui, "30", "365", "Fewer days", "More days")) steps.push_back(*s);
        picked = dropdown(ui, "Language", current, choices, 200);
        if (picked) current = *picked;
        focus.push_back(text_field(ui, 240, text_input_id("keyboard-field"), text, "Search", "Search", false, false));
    }
};

struct KeyboardFixture : test::WidgetFixture {
    Gallery gallery;
    std::function<void(Ui&)> body = [this](Ui& ui) { gallery.draw(ui); };

    // Key down, key up and an empty frame. The last one lets a focus move or an opened list show
    // in the records before the test reads them. It also overwrites gallery.picked, which is why
    // the tests look at gallery.current instead.
    void press(Key key, Modifiers modifiers = {}) {
        frame(body, {KeyEvent{key, modifiers, true, false}});
        frame(body, {KeyEvent{key, modifiers, false, false}});
        frame(body);
    }
    [[nodiscard]] bool list_open() {
        for (const auto& r : headless.context().access().records()) {
            if (r.role == toolkit::AccessRole::ListItem) return true;
        }
        return false;
    }
    // Which access record holds the focus (the label), or "" when none does.
    std::string focused_label() {
        for (const auto& r : headless.context().access().records()) {
            if (headless.context().has_focus(r.id)) return r.label;
        }
        return "";
    }
};

const Modifiers shift{.shift = true};

TEST_F(KeyboardFixture, TabAndShiftTabMoveTheFocusWithItsRing) {
    headless.settle(body);
    EXPECT_EQ(focused_label(), "");
    // The stepper takes two stops, one per button, so seven widgets make eight stops and the ninth
    // Tab wraps to the first.
    const std::vector<std::string> order{"Copy",       "Start with the desktop", "Dictate",           "Site",
                                         "Fewer days", "More days",              "Language: English", "Search"};
    for (const auto& expected : order) {
        press(Key::Tab);
        EXPECT_EQ(focused_label(), expected);
    }
    press(Key::Tab);
    EXPECT_EQ(focused_label(), "Copy") << "Tab wraps round";
    // The focus is on "Copy" here, so the first Shift+Tab wraps backwards to "Search" and the
    // eighth ends on "Copy" again.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        press(Key::Tab, shift);
        EXPECT_EQ(focused_label(), *it) << "Shift+Tab";
    }
    int rings = 0;
    // The walk must end on a widget that has an entry in gallery.focus. "Copy" has one; on a
    // stepper button or the drop-down the sum would be 0.
    for (const auto& r : gallery.focus) rings += r.has_focus ? 1 : 0;
    EXPECT_EQ(rings, 1) << "the widgets draw their ring from the same focus";
}

TEST_F(KeyboardFixture, SpaceAndEnterActivateTheFocusedWidget) {
    headless.settle(body);
    for (Key key : {Key::Space, Key::Enter}) {
        const std::string name(toolkit::key_name(key));
        // Resets the counters, the tick and the steps for each key, but not the focus, which lives
        // in the context. The body reads gallery through this, so it draws the fresh one.
        gallery = Gallery{};
        // The first round needs one Tab. The second starts on the drop-down, where Escape left the
        // focus, and needs two, past "Search". The limit of 10 exceeds the eight stops, so a
        // missing button ends the loop and fails the assertion below.
        for (int i = 0; i < 10 && focused_label() != "Copy"; ++i) press(Key::Tab);
        ASSERT_EQ(focused_label(), "Copy") << name;
        press(key);
        EXPECT_EQ(gallery.button_clicks, 1) << name;
        press(Key::Tab);  // the check box
        press(key);
        EXPECT_TRUE(gallery.ticked) << name;
        press(key);
        EXPECT_FALSE(gallery.ticked) << name << " toggles back";
        press(Key::Tab);
        press(key);
        EXPECT_EQ(gallery.voice_clicks, 1) << name;
        press(Key::Tab);
        press(key);
        EXPECT_EQ(gallery.logo_clicks, 1) << name;
        press(Key::Tab);
        press(key);
        press(Key::Tab);
        press(key);
        // The stepper reports only a direction, -1 for fewer and 1 for more, and its shown bounds
        // stay as they are.
        EXPECT_EQ(gallery.steps, (std::vector<int>{-1, 1})) << name;
        press(Key::Tab);
        press(key);
        EXPECT_TRUE(list_open()) << name << " opens the drop-down";
        press(Key::Escape);
        EXPECT_FALSE(list_open());
        EXPECT_EQ(focused_label(), "Language: English") << name;
    }
}

TEST_F(KeyboardFixture, AnOpenListFollowsTheArrowsEnterPicksAndEscapeGivesTheFocusBack) {
    headless.settle(body);
    // Seven Tabs reach the drop-down: four single widgets, the two stepper buttons, then the
    // button of the list.
    for (int i = 0; i < 7; ++i) press(Key::Tab);
    ASSERT_EQ(focused_label(), "Language: English");
    press(Key::Enter);
    ASSERT_TRUE(list_open());
    EXPECT_EQ(focused_label(), "English") << "the current choice takes the focus";
    // Arrows move only the focus among the rows; gallery.current stays 0 until Enter. Down, Down,
    // Up goes Deutsch, Français, Deutsch, so Enter picks index 1.
    press(Key::ArrowDown);
    EXPECT_EQ(focused_label(), "Deutsch");
    press(Key::ArrowDown);
    press(Key::ArrowUp);
    EXPECT_EQ(focused_label(), "Deutsch");
    press(Key::Enter);
    EXPECT_EQ(gallery.current, 1u);
    EXPECT_FALSE(list_open()) << "a pick closes the list";
    EXPECT_EQ(focused_label(), "Language: Deutsch") << "and gives the focus back to the button";

    // Reopening starts from the new choice, not from the first row or the row last visited, so one
    // Down reaches Français. Escape then drops that move and current stays 1.
    press(Key::Space);
    ASSERT_TRUE(list_open());
    EXPECT_EQ(focused_label(), "Deutsch");
    press(Key::ArrowDown);
    EXPECT_EQ(focused_label(), "Français");
    press(Key::Escape);
    EXPECT_FALSE(list_open());
    EXPECT_EQ(gallery.current, 1u) << "Escape picks nothing";
    EXPECT_EQ(focused_label(), "Language: Deutsch");
    press(Key::Enter);
    EXPECT_TRUE(list_open()) << "the button still answers the keyboard";
}

}  // namespace
}  // namespace vellumary::widgets
