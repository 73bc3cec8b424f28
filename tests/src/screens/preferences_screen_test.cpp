// The preferences frame: edited keys saved on a tab change and on leaving, the recording ended off
// the General tab, the strip or the drop-down by width, and Back with Escape in one frame.
#include "src/screens/preferences_screen.h"

#include <gtest/gtest.h>

#include "src/app/state/app.h"
#include "src/screens/ui.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

using toolkit::Key;
using toolkit::KeyEvent;

// The index is the provider's position in settings.providers.rows, so save_key(3) is what the
// fourth row queues.
UiMessage save_key(uint64_t index) { return UiMessage{UiMessage::SaveKey{index}}; }

class PreferencesScreen : public test::AppFixture {
protected:
    // build() comes first because the screen is set on the app it makes; with the screen set, the
    // first pass already draws the preferences.
    void SetUp() override {
        build();
        app->view_state.screen = Screen::Preferences;
    }
    // The list is assigned inside the frame, so it holds what ui::show returned for this one frame
    // and nothing from earlier ones. A pass also carries out what it reports: once it has returned
    // ClosePreferences the screen is already Main, whereas the direct calls to pick_tab and leave
    // below only fill a list.
    std::vector<UiMessage> pass(std::vector<toolkit::InputEvent> events = {}) {
        std::vector<UiMessage> messages;
        headless.frame([&](toolkit::Ui& ui) { messages = ui::show(ui, *app); }, std::move(events));
        return messages;
    }
    std::vector<ProviderRow>& rows() { return app->view_state.settings.providers.rows; }
    // Both the role and the label must match, as the same text can stand on different kinds of
    // widget. The pointer leads into the context's own records, so use it before the next frame is
    // drawn.
    const toolkit::AccessRecord* record(toolkit::AccessRole role, std::string_view label) {
        for (const auto& r : headless.context().access().records()) {
            if (r.role == role && r.label == label) return &r;
        }
        return nullptr;
    }
};

// The rows are marked in the order 3, 0 and the messages are expected in the order 0, 3, so the
// order comes from the walk over the rows and not from the order of editing.
TEST_F(PreferencesScreen, EditedKeysAreSavedInCatalogueOrder) {
    ASSERT_GE(rows().size(), 4u);
    rows()[3].key_edited = true;
    rows()[0].key_edited = true;
    std::vector<UiMessage> messages;
    preferences_screen::save_edited_keys(rows(), messages);
    EXPECT_EQ(messages, (std::vector<UiMessage>{save_key(0), save_key(3)}));
    for (std::size_t i = 0; i < rows().size(); ++i) {
        EXPECT_FALSE(rows()[i].key_edited) << i;
        // Only the two edited rows may turn to Saving; a row that was not touched must not look as
        // if a save were under way.
        EXPECT_EQ(rows()[i].key_state == KeyState::Saving, i == 0 || i == 3) << i;
    }
    // The first call cleared key_edited, which is what keeps a second call from queueing the same
    // keys again.
    messages.clear();
    preferences_screen::save_edited_keys(rows(), messages);
    EXPECT_TRUE(messages.empty()) << "saved once";
}

// Picking the tab that is already shown returns without saving, so the edited mark on row 0
// survives it. Only the move from Providers to Prompt queues the keys, before the new tab is
// stored.
TEST_F(PreferencesScreen, ATabChangeSavesTheKeysFirstAndTheSameTabChangesNothing) {
    auto& settings = app->view_state.settings;
    settings.prefs_tab = static_cast<uint8_t>(PrefsTab::Providers);
    rows()[0].key_edited = true;
    rows()[2].key_edited = true;
    std::vector<UiMessage> messages;
    preferences_screen::pick_tab(*app, static_cast<std::size_t>(PrefsTab::Providers), messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(rows()[0].key_edited);
    preferences_screen::pick_tab(*app, static_cast<std::size_t>(PrefsTab::Prompt), messages);
    EXPECT_EQ(messages, (std::vector<UiMessage>{save_key(0), save_key(2)}));
    EXPECT_EQ(settings.prefs_tab, static_cast<uint8_t>(PrefsTab::Prompt));
}

TEST_F(PreferencesScreen, ARecordingEndsOffTheGeneralTab) {
    auto& settings = app->view_state.settings;
    settings.recording_slot = 1;
    std::vector<UiMessage> messages;
    // An empty pick stands for a frame in which no tab was chosen. The rule about the recording is
    // applied all the same, and on the General tab it leaves slot 1 alone.
    preferences_screen::pick_tab(*app, std::nullopt, messages);
    EXPECT_EQ(settings.recording_slot, 1) << "still on the General tab";
    preferences_screen::pick_tab(*app, static_cast<std::size_t>(PrefsTab::Backup), messages);
    EXPECT_EQ(settings.recording_slot, no_recording_slot);
}

// Every part of the editor state is filled in first: a slot being recorded, a refusal and a
// warning. Leaving must reset all of them, and the key has to be queued before ClosePreferences.
TEST_F(PreferencesScreen, LeavingEndsTheRecordingSavesAndCloses) {
    auto& settings = app->view_state.settings;
    settings.recording_slot = 0;
    app->view_state.hotkey_editor.conflict_slot = HotkeyRefusal{Hotkey{HotkeyKey::letter('C'), modifier::Ctrl}, {}, 1};
    app->view_state.hotkey_editor.warning_slot = HotkeyConflict{"Chrome: DevTools", Hotkey{}, 2};
    rows()[1].key_edited = true;
    std::vector<UiMessage> messages;
    preferences_screen::leave(*app, messages);
    EXPECT_EQ(messages, (std::vector<UiMessage>{save_key(1), UiMessage{UiMessage::ClosePreferences{}}}));
    EXPECT_EQ(settings.recording_slot, no_recording_slot);
    // Comparing with a default HotkeyEditor also covers members that this test does not set.
    EXPECT_EQ(app->view_state.hotkey_editor, HotkeyEditor{});
}

TEST_F(PreferencesScreen, TheStripByWidth) {
    EXPECT_TRUE(preferences_screen::strip_fits(100, 546));  // 5 × 100 + 6 = 506 = 546 − 40
    // One unit less leaves 545 − 40 = 505 for a strip of 506, so the comparison is exact at the
    // edge.
    EXPECT_FALSE(preferences_screen::strip_fits(100, 545));
    // A width of 0 leaves less than no room once the 40 are taken off, and the answer must still
    // be no.
    EXPECT_FALSE(preferences_screen::strip_fits(84, 0));
}

TEST_F(PreferencesScreen, AWideWindowShowsTheSegmentsANarrowOneTheDropDown) {
    // Several passes let the layout come to rest before positions are read from the records.
    for (int i = 0; i < 3; ++i) (void)pass();
    const auto* general = record(toolkit::AccessRole::Button, "General");
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->selected, std::optional<bool>(true));
    EXPECT_EQ(general->rect.min, (toolkit::Vec2{23, 69}));
    EXPECT_EQ(record(toolkit::AccessRole::Button, "Backup")->selected, std::optional<bool>(false));
    // The strip and the drop-down exclude each other, so each half of the test checks that one is
    // there and the other is not.
    EXPECT_EQ(record(toolkit::AccessRole::ComboBox, "Preferences: General"), nullptr);

    headless.set_screen_size({300, 600});
    for (int i = 0; i < 3; ++i) (void)pass();
    const auto* picker = record(toolkit::AccessRole::ComboBox, "Preferences: General");
    ASSERT_NE(picker, nullptr);
    // 300 − 40 = 260: the drop-down fills the width that strip_fits measures the strip against.
    EXPECT_EQ(picker->rect.width(), 260.0f);
    EXPECT_EQ(record(toolkit::AccessRole::Button, "General"), nullptr);

    // Widening the window again brings the segments back, so the choice follows the current width
    // and is not kept from the narrow one.
    headless.set_screen_size({800, 600});
    for (int i = 0; i < 3; ++i) (void)pass();
    EXPECT_NE(record(toolkit::AccessRole::Button, "General"), nullptr);
}

// Escape has two possible takers, an open list and the screen itself. Each case opens one list,
// sends Escape twice and expects the first to close only the list and the second to leave, so a
// drop-down that does not claim the key shows up as a ClosePreferences one press too early.
TEST_F(PreferencesScreen, AnOpenDropDownTakesTheEscapeThatClosesItAndTheNextOneLeaves) {
    struct Case {
        const char* what;
        PrefsTab tab;
        std::string_view combo;  // the start of its accessible label
        toolkit::Vec2 screen;
    };
    const Case cases[] = {
        {"the interface language", PrefsTab::General, "Interface language", {800, 1400}},
        {"a default language", PrefsTab::General, "Default target language", {800, 1400}},
        {"a provider card's model", PrefsTab::Providers, "OpenAI Model", {800, 1400}},
        {"the default provider", PrefsTab::Providers, "Default AI provider", {800, 1400}},
        {"the tabs of a narrow window", PrefsTab::General, "Preferences", {300, 600}},
    };
    // An open list is recognised by its ListItem records; adding the comparison counts one for
    // each of them.
    const auto list_rows = [&] {
        std::size_t n = 0;
        for (const auto& r : headless.context().access().records()) n += r.role == toolkit::AccessRole::ListItem;
        return n;
    };
    // The two events differ only in the third value, press against release. The release is sent
    // after each press so that the second Escape is a new press.
    const KeyEvent escape{Key::Escape, {}, true, false};
    const KeyEvent escape_up{Key::Escape, {}, false, false};
    for (const Case& c : cases) {
        // The previous case ended on the main screen, so the screen has to be set again for each
        // case.
        app->view_state.screen = Screen::Preferences;
        app->view_state.settings.prefs_tab = static_cast<uint8_t>(c.tab);
        headless.set_screen_size(c.screen);
        for (int i = 0; i < 3; ++i) (void)pass();
        // The centre is copied out because the passes that follow replace the records. The first
        // match wins when several labels start with the same text.
        std::optional<toolkit::Vec2> at;
        for (const auto& r : headless.context().access().records()) {
            if (!at && r.role == toolkit::AccessRole::ComboBox && r.label.starts_with(c.combo)) at = r.rect.center();
        }
        ASSERT_TRUE(at) << c.what;
        (void)pass({toolkit::PointerMovedEvent{*at}, toolkit::PointerButtonEvent{*at, toolkit::PointerButton::Primary, true, {}}});
        (void)pass({toolkit::PointerButtonEvent{*at, toolkit::PointerButton::Primary, false, {}}});
        (void)pass();
        // Without an open list the first Escape would leave at once, and the checks below would
        // fail for the wrong reason.
        ASSERT_GT(list_rows(), 0u) << c.what << ": the list opened";
        EXPECT_TRUE(pass({escape}).empty()) << c.what;
        (void)pass({escape_up});
        EXPECT_EQ(app->view_state.screen, Screen::Preferences) << c.what;
        EXPECT_EQ(list_rows(), 0u) << c.what << ": the list closed";
        EXPECT_EQ(pass({escape}), std::vector<UiMessage>{UiMessage{UiMessage::ClosePreferences{}}}) << c.what;
        (void)pass({escape_up});
        EXPECT_EQ(app->view_state.screen, Screen::Main) << c.what;
    }
}

TEST_F(PreferencesScreen, ClickingASegmentPicksItsTab) {
    rows()[4].key_edited = true;
    for (int i = 0; i < 3; ++i) (void)pass();
    const toolkit::Vec2 at = record(toolkit::AccessRole::Button, "Glossary")->rect.center();
    std::vector<UiMessage> messages;
    // The messages of the press and of the release are gathered together, so the test holds
    // whichever of the two frames reports the pick, and it would also notice a key saved twice.
    for (bool down : {true, false}) {
        auto m = pass({toolkit::PointerMovedEvent{at}, toolkit::PointerButtonEvent{at, toolkit::PointerButton::Primary, down, {}}});
        messages.insert(messages.end(), m.begin(), m.end());
    }
    EXPECT_EQ(messages, std::vector<UiMessage>{save_key(4)});
    EXPECT_EQ(app->view_state.settings.prefs_tab, static_cast<uint8_t>(PrefsTab::Glossary));
}

TEST_F(PreferencesScreen, BackLeavesAndTwoLeavesInOnePassSaveOnce) {
    for (int i = 0; i < 3; ++i) (void)pass();
    const toolkit::Vec2 at = record(toolkit::AccessRole::Button, "Back")->rect.center();
    (void)pass({toolkit::PointerMovedEvent{at}, toolkit::PointerButtonEvent{at, toolkit::PointerButton::Primary, true, {}}});
    // The key is marked between press and release, so the save can only come from the frame of the
    // release, the one in which Back acts.
    rows()[0].key_edited = true;
    const UiMessage close{UiMessage::ClosePreferences{}};
    EXPECT_EQ(pass({toolkit::PointerButtonEvent{at, toolkit::PointerButton::Primary, false, {}}}),
              (std::vector<UiMessage>{save_key(0), close}));
    EXPECT_EQ(app->view_state.screen, Screen::Main);
    // Back and Escape in one frame: the second leave finds nothing more to save.
    rows()[2].key_edited = true;
    std::vector<UiMessage> messages;
    preferences_screen::leave(*app, messages);
    preferences_screen::leave(*app, messages);
    // Each leave adds its own ClosePreferences, but row 2 is saved once, because the first call
    // cleared its mark.
    EXPECT_EQ(messages, (std::vector<UiMessage>{save_key(2), close, close}));
}

}  // namespace
}  // namespace vellumary
