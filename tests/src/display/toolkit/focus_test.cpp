// Keyboard focus by widget id: the focused widget's id, a requested focus that starts a text
// edit's editing with its cursor where it was, a cancelled Tab move, and the keys added for chords.
#include <gtest/gtest.h>

#include "src/display/toolkit/headless.h"
#include "src/display/toolkit/text_edit.h"

namespace vellumary::toolkit {
namespace {

class Focus : public testing::Test {
protected:
    // Two edits and a button, top to bottom.
    void frame(std::vector<InputEvent> events = {}, const std::function<void(Ui&)>& after = {}) {
        headless.frame(
            [&](Ui& ui) {
                TextEditOptions options;
                options.min_size = {300, 20};
                (void)text_edit(ui, first_id, first, options);
                (void)text_edit(ui, second_id, second, options);
                button = ui.allocate_exact_size({80, 30}, Sense::click_and_focus());
                if (after) after(ui);
            },
            std::move(events));
    }
    Context& ctx() { return headless.context(); }

    Headless headless;
    const Id first_id = Id::make("first");
    const Id second_id = Id::make("second");
    std::string first = "abc";
    std::string second;
    Response button;
};

TEST_F(Focus, ARequestedEditIsEditedAtOnceAndTypingLandsInIt) {
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(ctx().focused_id(), Id{});
    frame({}, [&](Ui& ui) { ui.ctx().request_focus(second_id); });
    EXPECT_TRUE(ctx().has_focus(second_id)) << "from the request on";
    EXPECT_EQ(ctx().focused_id(), second_id);
    frame();
    frame({TextEvent{"xy"}});
    frame();
    EXPECT_EQ(second, "xy");
    EXPECT_EQ(first, "abc");
    EXPECT_EQ(ctx().focused_id(), second_id);
    EXPECT_FALSE(ctx().has_focus(first_id));
}

TEST_F(Focus, FocusGivenBackFindsTheCursorWhereItWas) {
    // Each request lands at the edit's next drawing, so the typing waits a frame.
    frame();
    frame({}, [&](Ui& ui) { ui.ctx().request_focus(first_id); });
    frame();
    frame({TextEvent{"d"}});
    frame({}, [&](Ui& ui) { ui.ctx().request_focus(second_id); });
    frame();
    frame({TextEvent{"z"}});
    frame({}, [&](Ui& ui) { ui.ctx().request_focus(first_id); });
    frame();
    frame({TextEvent{"e"}});
    frame();
    EXPECT_EQ(first, "abcde");
    EXPECT_EQ(second, "z");
}

TEST_F(Focus, ARequestNoEditTookIsForgottenAfterTheNextFrame) {
    frame();
    headless.frame([&](Ui& ui) { ui.ctx().request_focus(first_id); });
    EXPECT_TRUE(ctx().has_focus(first_id));
    headless.frame([](Ui&) {});
    headless.frame([](Ui&) {});
    // Drawn again later, the edit does not take the stale request.
    frame();
    frame({TextEvent{"x"}});
    frame();
    EXPECT_EQ(first, "abc");
}

TEST_F(Focus, ACancelledTabMoveLeavesTheFocusInTheEdit) {
    frame();
    frame({}, [&](Ui& ui) { ui.ctx().request_focus(first_id); });
    for (int i = 0; i < 2; ++i) frame();
    ASSERT_EQ(ctx().focused_id(), first_id);
    frame({KeyEvent{Key::Tab, {}, true, false}}, [](Ui& ui) {
        (void)ui.ctx().input().consume_key(Key::Tab, {}, false);
        ui.ctx().cancel_focus_move();
    });
    frame({KeyEvent{Key::Tab, {}, false, false}});
    for (int i = 0; i < 2; ++i) frame();
    EXPECT_EQ(ctx().focused_id(), first_id);
    // Without the cancel the same Tab moves on.
    frame({KeyEvent{Key::Tab, {}, true, false}});
    frame({KeyEvent{Key::Tab, {}, false, false}});
    for (int i = 0; i < 2; ++i) frame();
    EXPECT_NE(ctx().focused_id(), first_id);
}

TEST_F(Focus, TheFocusedButtonsId) {
    frame();
    frame({}, [&](Ui& ui) { ui.ctx().request_focus(button.id); });
    frame();
    frame();
    EXPECT_TRUE(button.has_focus);
    EXPECT_EQ(ctx().focused_id(), button.id);
}

TEST(ToolkitKeys, TheNamesOfTheAddedKeysAndTheirNeighbours) {
    EXPECT_EQ(key_name(Key::F12), "F12");
    EXPECT_EQ(key_name(Key::F13), "F13");
    EXPECT_EQ(key_name(Key::F24), "F24");
    EXPECT_EQ(key_name(Key::Tab), "Tab");
    EXPECT_EQ(key_name(Key::Equals), "Equals");
    EXPECT_EQ(key_name(Key::Plus), "Plus");
    EXPECT_EQ(key_name(Key::Slash), "Slash");
    EXPECT_EQ(key_name(Key::Cut), "Cut");
}

}  // namespace
}  // namespace vellumary::toolkit
