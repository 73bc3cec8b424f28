// The screen router: the two global shortcuts, the screen table, the resets it applies and the
// secondary screens' leaving by Escape.
#include "src/screens/ui.h"

#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "src/app/state/app.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

using toolkit::Key;
using toolkit::KeyEvent;
using toolkit::Modifiers;

// The flags are positional and the second one is the Ctrl key, so reordering the fields of
// Modifiers would change which key these tests hold down.
constexpr Modifiers ctrl{false, true, false, false};

// The tests call build() before they touch app, which pass() and screen() dereference without a
// check.
class ScreenRouter : public test::AppFixture {
protected:
    // Runs one frame and returns what ui::show queued in it. The lambda fills messages by
    // reference while headless.frame runs, so the vector is complete before the return. Without
    // events it is a frame with no input.
    std::vector<UiMessage> pass(std::vector<toolkit::InputEvent> events = {}) {
        std::vector<UiMessage> messages;
        last_out = headless.frame([&](toolkit::Ui& ui) { messages = ui::show(ui, *app); }, std::move(events));
        return messages;
    }
    // Draws three frames without input and drops their messages, so that a test's key reaches a
    // screen already drawn and its result holds nothing from the start.
    void settle() {
        for (int i = 0; i < 3; ++i) (void)pass();
    }
    Screen screen() const { return app->view_state.screen; }
    // Overwritten by each pass(), so read it before the next one.
    toolkit::FrameOutput last_out;
};

TEST_F(ScreenRouter, CtrlCommaOpensThePreferencesInTheSameFrameOnce) {
    build();
    settle();
    auto messages = pass({KeyEvent{Key::Comma, ctrl, true, false}});
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::OpenPreferences{}}});
    // The screen has already changed when the frame returns: the test applies no message itself.
    EXPECT_EQ(screen(), Screen::Preferences);
    // A delay of zero asks for another frame at once, so the new screen does not wait for further
    // input.
    EXPECT_EQ(last_out.repaint_after, std::optional<double>(0.0));
    // Held down: the screen is no longer the main one, so nothing more is queued.
    messages = pass({KeyEvent{Key::Comma, ctrl, true, true}});
    EXPECT_TRUE(messages.empty());
    // Ctrl+H on the preferences does nothing either.
    messages = pass({KeyEvent{Key::H, ctrl, true, false}});
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(screen(), Screen::Preferences);
}

TEST_F(ScreenRouter, CtrlHOpensTheHistory) {
    build();
    settle();
    EXPECT_EQ(pass({KeyEvent{Key::H, ctrl, true, false}}), std::vector<UiMessage>{UiMessage{UiMessage::OpenHistory{}}});
    EXPECT_EQ(screen(), Screen::History);
}

TEST_F(ScreenRouter, EscapeLeavesEachSecondaryScreen) {
    build();
    settle();
    const std::pair<Screen, UiMessage> cases[] = {
        {Screen::Preferences, UiMessage{UiMessage::ClosePreferences{}}},
        {Screen::History, UiMessage{UiMessage::CloseHistory{}}},
        {Screen::Usage, UiMessage{UiMessage::CloseUsage{}}},
        {Screen::Assistant, UiMessage{UiMessage::OnboardingSkip{}}},
    };
    for (const auto& [from, leave] : cases) {
        // The screen is set directly, without a message, so the empty pass draws it once before
        // the key arrives.
        app->view_state.screen = from;
        (void)pass();
        // Comparing with a one-element vector also rejects a message queued twice.
        EXPECT_EQ(pass({KeyEvent{Key::Escape, {}, true, false}}), std::vector<UiMessage>{leave}) << static_cast<int>(from);
    }
    // Escape with a modifier, or while the assistant saves, leaves nothing.
    app->view_state.screen = Screen::History;
    EXPECT_TRUE(pass({KeyEvent{Key::Escape, ctrl, true, false}}).empty());
    app->view_state.screen = Screen::Assistant;
    // In the loop above, before this flag was set, Escape left the same screen with
    // OnboardingSkip.
    app->view_state.assistant.saving = true;
    EXPECT_TRUE(pass({KeyEvent{Key::Escape, {}, true, false}}).empty());
}

TEST_F(ScreenRouter, TheScreenTable) {
    using M = UiMessage;
    // history_kept covers both the armed clear and the deleted entry, and repaint is what
    // apply_navigation returns.
    struct Case {
        const char* what;
        Screen from;
        std::vector<UiMessage> messages;
        Screen to;
        bool history_kept;
        bool repaint;
    };
    // Two rules run through the rows. The history's state survives exactly where the screen ends
    // on History, so a translation on the main screen drops it although nothing moved. A repaint
    // is asked for exactly where the final screen differs from the first.
    const Case cases[] = {
        {"open preferences", Screen::Main, {M{M::OpenPreferences{}}}, Screen::Preferences, false, true},
        {"close preferences", Screen::Preferences, {M{M::ClosePreferences{}}}, Screen::Main, false, true},
        {"open history", Screen::Main, {M{M::OpenHistory{}}}, Screen::History, true, true},
        {"history, then a translation", Screen::Main, {M{M::OpenHistory{}}, M{M::Translate{}}}, Screen::History, true, true},
        {"a translation on the main screen", Screen::Main, {M{M::Translate{}}}, Screen::Main, false, false},
        {"close history", Screen::History, {M{M::CloseHistory{}}}, Screen::Main, false, true},
        {"recall", Screen::History, {M{M::RecallHistory{}}}, Screen::Main, false, true},
        {"open usage", Screen::Main, {M{M::OpenUsage{}}}, Screen::Usage, false, true},
        {"close usage", Screen::Usage, {M{M::CloseUsage{}}}, Screen::Main, false, true},
        {"the last of two decides", Screen::Main, {M{M::OpenUsage{}}, M{M::OpenPreferences{}}}, Screen::Preferences, false, true},
        {"nothing leads to the assistant", Screen::Assistant, {M{M::Translate{}}}, Screen::Assistant, false, false},
    };
    build();
    for (const Case& c : cases) {
        app->view_state.screen = c.from;
        // Set again for each case, since the call in the case before may have cleared both. An
        // empty DeletedEntry is enough, because the check is for presence.
        app->view_state.history.clear_armed = true;
        app->view_state.history.last_deleted = DeletedEntry{};
        EXPECT_EQ(ui::apply_navigation(*app, c.messages), c.repaint) << c.what;
        EXPECT_EQ(screen(), c.to) << c.what;
        EXPECT_EQ(app->view_state.history.clear_armed, c.history_kept) << c.what;
        EXPECT_EQ(app->view_state.history.last_deleted.has_value(), c.history_kept) << c.what;
    }
}

TEST_F(ScreenRouter, ThePreferencesTabAndTheModelPicker) {
    build();
    auto& picker = app->view_state.model_picker;
    // Gives four fields values to be cleared, so the comparison with a default ModelPickerState
    // notices one left behind.
    const auto open_picker = [&picker] {
        picker.open = true;
        picker.focus_search = true;
        picker.query = "gpt";
        picker.selected = 3;
    };
    open_picker();
    (void)ui::apply_navigation(*app, {UiMessage{UiMessage::OpenPreferencesAt{PrefsTab::Glossary}}});
    // The tab is stored as a plain index, so moving Glossary in PrefsTab breaks this number.
    EXPECT_EQ(app->view_state.settings.prefs_tab, 3);
    EXPECT_EQ(screen(), Screen::Preferences);
    EXPECT_EQ(picker, ModelPickerState{});
    // A recall returns to the main screen and leaves the picker as it was.
    open_picker();
    app->view_state.screen = Screen::History;
    EXPECT_TRUE(ui::apply_navigation(*app, {UiMessage{UiMessage::RecallHistory{}}}));
    EXPECT_TRUE(picker.open);
    EXPECT_EQ(picker.selected, 3u);
    EXPECT_EQ(screen(), Screen::Main);
}

TEST_F(ScreenRouter, AnInterfaceIndexPastTheTableDrawsInEnglish) {
    // 29 is the first index tried past the table and 1000 lies far beyond it. Both fall back to
    // English, while index 0 still finds its own entry.
    EXPECT_EQ(ui::interface_code(29), "en");
    EXPECT_EQ(ui::interface_code(1000), "en");
    EXPECT_EQ(ui::interface_code(0), "ar");
    build();
    app->view_state.interface_choice = 29;
    (void)pass();
    EXPECT_EQ(i18n::tr("TrayQuit"), "Quit");
}

}  // namespace
}  // namespace vellumary
