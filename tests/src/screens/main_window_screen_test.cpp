// The main screen as a user meets it: the keyboard waits in the source editor whenever the screen
// appears, and the body scrolls only when its content is taller than the body.
#include <gtest/gtest.h>

#include "src/app/state/app.h"
#include "src/display/toolkit/access.h"
#include "src/screens/ui.h"
#include "src/display/widgets/text_field.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

const toolkit::Id source = widgets::text_input_id("source");

class MainScreen : public test::AppFixture {
protected:
    std::vector<UiMessage> pass(std::vector<toolkit::InputEvent> events = {}) {
        std::vector<UiMessage> messages;
        headless.frame([&](toolkit::Ui& ui) { messages = ui::show(ui, *app); }, std::move(events));
        return messages;
    }
    void settle() {
        for (int i = 0; i < 4; ++i) (void)pass();
    }
    [[nodiscard]] bool source_focused() { return headless.context().has_focus(source); }
    // A click on the background between the header and the cards leaves no widget focused.
    void click_background() {
        const toolkit::Vec2 at{400, 58};
        (void)pass({toolkit::PointerMovedEvent{at}});
        (void)pass({toolkit::PointerButtonEvent{at, toolkit::PointerButton::Primary, true, {}}});
        (void)pass({toolkit::PointerButtonEvent{at, toolkit::PointerButton::Primary, false, {}}});
        (void)pass();
    }
    // The source editor's rectangle, as the frame reported it.
    [[nodiscard]] std::optional<toolkit::Rect> editor_rect() {
        for (const auto& r : headless.context().access().records()) {
            if (r.role == toolkit::AccessRole::MultilineTextInput && r.id == source) return r.rect;
        }
        return std::nullopt;
    }
};

TEST_F(MainScreen, TheKeyboardIsInTheSourceEditorWheneverTheScreenAppears) {
    build();
    settle();
    EXPECT_TRUE(source_focused()) << "at the start";
    (void)pass({toolkit::TextEvent{"Hallo"}});
    (void)pass();
    EXPECT_EQ(app->view_state.source_text, "Hallo") << "typing needs no click";

    // Hidden to the tray and shown again.
    click_background();
    ASSERT_FALSE(source_focused());
    app->window_shown->store(false);
    settle();
    app->window_shown->store(true);
    settle();
    EXPECT_TRUE(source_focused()) << "after a show from the tray";

    // Back from the assistant.
    click_background();
    app->view_state.screen = Screen::Assistant;
    settle();
    app->view_state.screen = Screen::Main;
    settle();
    EXPECT_TRUE(source_focused()) << "after the assistant";

    // Shown on every frame, the screen does not take the keyboard back from a click elsewhere.
    click_background();
    settle();
    EXPECT_FALSE(source_focused());
}

TEST_F(MainScreen, TheBodyScrollsOnlyWhenTheCardsDoNotFit) {
    struct Case {
        const char* what;
        toolkit::Vec2 window;
        float moved;  // how far a wheel turn over the body moves the cards up
    };
    // 800 × 640 without notices: the cards fill the body exactly. 800 × 300: the 194 px cards
    // overflow a 170 px body by 24 px.
    const Case cases[] = {{"cards that fit", {800, 640}, 0}, {"cards taller than the body", {800, 300}, 24}};
    for (const Case& c : cases) {
        headless.set_screen_size(c.window);
        build();
        settle();
        const auto before = editor_rect();
        ASSERT_TRUE(before) << c.what;
        // Over the gap between the two cards, under the swap button.
        const toolkit::Vec2 over_body{400, c.window.y - 80};
        (void)pass({toolkit::PointerMovedEvent{over_body}});
        for (int i = 0; i < 3; ++i) (void)pass({toolkit::ScrollEvent{{0, -3}}});
        settle();
        const auto after = editor_rect();
        ASSERT_TRUE(after) << c.what;
        EXPECT_FLOAT_EQ(before->min.y - after->min.y, c.moved) << c.what;
    }
}

}  // namespace
}  // namespace vellumary
