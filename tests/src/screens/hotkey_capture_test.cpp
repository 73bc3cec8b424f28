// The hot-key capture of the preferences: which press or clipboard event gives the chord, the key
// table, Super from the keyboard, Escape's cancel and what is removed from the frame's input.
#include "src/screens/hotkey_capture.h"

#include <gtest/gtest.h>

#include "src/app/state/app.h"
#include "src/screens/ui.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

using hotkey_capture::Cancel;
using hotkey_capture::Decision;
using hotkey_capture::Ignore;
using hotkey_capture::Press;
using toolkit::InputEvent;
using toolkit::Key;
using toolkit::KeyEvent;
using toolkit::Modifiers;

// Flags not named in these initialisers keep their defaults, so a table row shows at a glance
// which modifiers it presses.
constexpr Modifiers none{};
constexpr Modifiers ctrl{.ctrl = true};
constexpr Modifiers shift{.shift = true};
constexpr Modifiers alt{.alt = true};
constexpr Modifiers super{.super_key = true};
constexpr Modifiers shift_super{.shift = true, .super_key = true};
constexpr Modifiers ctrl_shift{.ctrl = true, .shift = true};

Hotkey chord(HotkeyKey key, uint8_t modifiers) { return Hotkey{key, modifiers}; }

// decide() turns one press into a chord, Ignore or Cancel. Function keys may stand alone, while
// letters and named keys need a modifier; a key outside the chord table is ignored even with one.
// Escape cancels when no modifier is pressed with it but is an ordinary chord key once Ctrl is
// down.
TEST(HotkeyCapture, WhatAPressMeansToTheRecording) {
    const auto letter = HotkeyKey::letter;
    struct Case {
        const char* what;
        Press press;
        bool super_held;
        Decision decision;
    };
    // The two K rows reach the same Super+K by different routes: in the first the press has no
    // modifiers and the callback reports Super down, in the second the press already has super_key
    // and the callback says no. Either source is enough, so neither may overwrite the other.
    const Case cases[] = {
        {"F8 alone", {Key::F8, none}, false, chord(HotkeyKey::function(8), 0)},
        {"F24 alone", {Key::F24, none}, false, chord(HotkeyKey::function(24), 0)},
        {"A alone is ignored", {Key::A, none}, false, Ignore{}},
        {"Shift+A", {Key::A, shift}, false, chord(letter('A'), modifier::Shift)},
        {"Ctrl+C", {Key::C, ctrl}, false, chord(letter('C'), modifier::Ctrl)},
        {"Alt+7", {Key::Num7, alt}, false, chord(HotkeyKey::digit('7'), modifier::Alt)},
        {"Escape alone cancels", {Key::Escape, none}, false, Cancel{}},
        {"Escape alone cancels with Super held", {Key::Escape, none}, true, Cancel{}},
        {"Ctrl+Escape", {Key::Escape, ctrl}, false, chord(HotkeyKey::named(HotkeyKeyKind::Esc), modifier::Ctrl)},
        {"the Super key held with K", {Key::K, none}, true, chord(letter('K'), modifier::Super)},
        {"the toolkit's Super with K", {Key::K, super}, false, chord(letter('K'), modifier::Super)},
        {"Ctrl+Shift+Plus is Equal", {Key::Plus, ctrl_shift}, false,
         chord(HotkeyKey::named(HotkeyKeyKind::Equal), modifier::Ctrl | modifier::Shift)},
        {"Ctrl+Semicolon is not recordable", {Key::Semicolon, ctrl}, false, Ignore{}},
        {"Ctrl+Comma is not recordable", {Key::Comma, ctrl}, false, Ignore{}},
        {"the Paste key is not recordable", {Key::Paste, ctrl}, false, Ignore{}},
        {"a bare named key is ignored", {Key::Home, none}, false, Ignore{}},
    };
    for (const Case& c : cases) {
        int asked = 0;
        // Super's state is passed as a callback and not as a value, which lets the lambda count
        // how often decide() asks for it.
        const auto decision = hotkey_capture::decide(c.press, [&] {
            ++asked;
            return c.super_held;
        });
        EXPECT_EQ(decision, c.decision) << c.what;
        // Escape alone has to be settled before the keyboard is asked. If the held key were merged
        // in first, the row with Super held would turn into a Super+Esc chord and not cancel.
        if (std::holds_alternative<Cancel>(c.decision)) {
            EXPECT_EQ(asked, 0) << c.what;
        }
    }
}

// chord_key() sees the key without its modifiers, so nullopt means that no modifier can make it
// recordable. This agrees with decide() ignoring Ctrl+Semicolon above.
TEST(HotkeyCapture, TheKeyTable) {
    using K = HotkeyKeyKind;
    // The mapping is not one to one: Plus and Equals both give Equal, so a stored chord does not
    // tell which of them was pressed. Letters and digits are sampled at both ends of their ranges,
    // where an offset from the first key would show a mistake.
    const std::pair<Key, std::optional<HotkeyKey>> rows[] = {
        {Key::A, HotkeyKey::letter('A')},        {Key::Z, HotkeyKey::letter('Z')},
        {Key::Num0, HotkeyKey::digit('0')},      {Key::Num9, HotkeyKey::digit('9')},
        {Key::F1, HotkeyKey::function(1)},       {Key::F13, HotkeyKey::function(13)},
        {Key::ArrowDown, HotkeyKey::named(K::Down)}, {Key::ArrowLeft, HotkeyKey::named(K::Left)},
        {Key::ArrowRight, HotkeyKey::named(K::Right)}, {Key::ArrowUp, HotkeyKey::named(K::Up)},
        {Key::Escape, HotkeyKey::named(K::Esc)}, {Key::Tab, HotkeyKey::named(K::Tab)},
        {Key::Backspace, HotkeyKey::named(K::Backspace)}, {Key::Enter, HotkeyKey::named(K::Enter)},
        {Key::Space, HotkeyKey::named(K::Space)}, {Key::Insert, HotkeyKey::named(K::Insert)},
        {Key::Delete, HotkeyKey::named(K::Delete)}, {Key::Home, HotkeyKey::named(K::Home)},
        {Key::End, HotkeyKey::named(K::End)},    {Key::PageUp, HotkeyKey::named(K::PageUp)},
        {Key::PageDown, HotkeyKey::named(K::PageDown)}, {Key::Minus, HotkeyKey::named(K::Minus)},
        {Key::Period, HotkeyKey::named(K::Period)}, {Key::Plus, HotkeyKey::named(K::Equal)},
        {Key::Equals, HotkeyKey::named(K::Equal)},
        {Key::Comma, std::nullopt},              {Key::Slash, std::nullopt},
        {Key::Semicolon, std::nullopt},          {Key::Copy, std::nullopt},
        {Key::Cut, std::nullopt},                {Key::Paste, std::nullopt},
        {Key::None, std::nullopt},
    };
    for (const auto& [key, expected] : rows) EXPECT_EQ(hotkey_capture::chord_key(key), expected) << toolkit::key_name(key);
}

// take_press() returns the earliest deciding event but marks the later ones consumed too. With F8
// and F9 in one frame F8 is the result, yet F9 must not reach the rest of the screen either.
TEST(HotkeyCapture, TheFirstPressOrClipboardEventGivesTheChordAndAllAreRemoved) {
    struct Case {
        const char* what;
        std::vector<InputEvent> events;
        // Stand for the paste's chord; copy and cut carry their own.
        Modifiers paste_modifiers;
        std::optional<Press> press;
    };
    // A clipboard event names no key, so the key is worked out from the modifiers: Shift without
    // Ctrl or the command key means Insert or Delete, and with one of those it is C, X or V. A cut
    // with Shift is therefore Shift+Delete, while Shift with super_key gives X. An empty paste
    // still gives V, because the chord counts and not the text.
    const Case cases[] = {
        {"two presses: the first", {KeyEvent{Key::F8, none, true, false}, KeyEvent{Key::F9, none, true, false}}, none,
         Press{Key::F8, none}},
        {"a repeat does not decide", {KeyEvent{Key::F8, none, true, true}, KeyEvent{Key::F9, none, true, false}}, none,
         Press{Key::F9, none}},
        {"a copy with Ctrl is C", {toolkit::CopyEvent{ctrl}}, none, Press{Key::C, ctrl}},
        {"a copy with Shift only is Insert", {toolkit::CopyEvent{shift}}, none, Press{Key::Insert, shift}},
        {"a cut with Ctrl is X", {toolkit::CutEvent{ctrl}}, none, Press{Key::X, ctrl}},
        {"a cut with Shift only is Delete", {toolkit::CutEvent{shift}}, none, Press{Key::Delete, shift}},
        {"a cut's own modifiers, not the paste's", {toolkit::CutEvent{shift}}, ctrl, Press{Key::Delete, shift}},
        {"a paste with Shift only is Insert", {toolkit::PasteEvent{"text"}}, shift, Press{Key::Insert, shift}},
        {"a pasted image with Ctrl is V", {toolkit::ImageEvent{}}, ctrl, Press{Key::V, ctrl}},
        {"Shift with the command key is X", {toolkit::CutEvent{shift_super}}, none, Press{Key::X, shift_super}},
        {"the event before a press", {toolkit::PasteEvent{""}, KeyEvent{Key::F2, none, true, false}}, ctrl,
         Press{Key::V, ctrl}},
        {"releases and text give nothing", {KeyEvent{Key::F8, none, false, false}, toolkit::TextEvent{"a"}}, none,
         std::nullopt},
    };
    for (const Case& c : cases) {
        toolkit::InputLog input;
        // c is const, so the log gets a copy and c.events stays intact for the comparison by index
        // below.
        input.reset(c.events);
        EXPECT_EQ(hotkey_capture::take_press(input, c.paste_modifiers), c.press) << c.what;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const auto* key = std::get_if<KeyEvent>(&c.events[i]);
            // The repeat flag plays no part here: a repeated press does not decide, but it is
            // removed all the same. Releases and text stay, so the last row expects no consumed
            // entry.
            const bool removable = (key && key->pressed) || std::holds_alternative<toolkit::CopyEvent>(c.events[i]) ||
                                   std::holds_alternative<toolkit::CutEvent>(c.events[i]) ||
                                   std::holds_alternative<toolkit::PasteEvent>(c.events[i]) ||
                                   std::holds_alternative<toolkit::ImageEvent>(c.events[i]);
            EXPECT_EQ(input.entries()[i].consumed, removable) << c.what << ", event " << i;
        }
    }
}

// Runs the capture against a built app whose Super state is faked by super_down. A test sets
// recording_slot, feeds one frame through capture() and then reads the settings and the editor's
// state.
class HotkeyRecording : public test::AppFixture {
protected:
    void SetUp() override {
        build();
        // The lambda reads super_down when it is called, so a test can still change it after
        // SetUp().
        app->super_held = [this] { return super_down; };
    }
    // One capture step over the events with these frame modifiers.
    toolkit::InputLog& capture(std::vector<InputEvent> events, Modifiers frame_modifiers = {}) {
        // The events and modifiers must be in the log before run() reads it. The returned
        // reference is to the member, so the next capture() replaces the entries a caller is
        // looking at.
        input.reset(std::move(events));
        input.set_modifiers(frame_modifiers);
        hotkey_capture::run(input, *app);
        return input;
    }
    SettingsView& settings() { return app->view_state.settings; }
    toolkit::InputLog input;
    bool super_down = false;
};

// run() takes the pending paste modifiers even when no slot records; left in place, this Ctrl
// could be applied to a later paste. The events themselves stay for the frame's other readers.
TEST_F(HotkeyRecording, NotRecordingOnlyThePasteChordsModifiersAreTaken) {
    app->paste_chord_modifiers = ctrl;
    const auto& log = capture({KeyEvent{Key::F8, none, true, false}, toolkit::PasteEvent{"x"}});
    EXPECT_FALSE(app->paste_chord_modifiers);
    EXPECT_FALSE(log.entries()[0].consumed);
    EXPECT_FALSE(log.entries()[1].consumed);
}

// The cases share one fixture, so their order counts. The refused Ctrl+C expects slot 1 to be
// empty, which needs that no earlier row has written there. The next row stores Ctrl+Shift+C in
// that slot and expects the old refusal to be gone.
TEST_F(HotkeyRecording, TheChordGoesToTheRecordedSlot) {
    struct Case {
        const char* what;
        uint8_t slot;
        std::vector<InputEvent> events;
        Modifiers frame_modifiers;
        // A PasteEvent is built without modifiers, so the Shift+Insert row gets its Shift from
        // here although the frame holds none.
        std::optional<Modifiers> paste_chord;
        std::string stored;
        std::optional<HotkeyRefusal> refused;
    };
    const Hotkey ctrl_c{HotkeyKey::letter('C'), modifier::Ctrl};
    const Case cases[] = {
        {"F8", 0, {KeyEvent{Key::F8, none, true, false}}, none, std::nullopt, "F8", std::nullopt},
        // The chord's keys were released within the frame: the frame holds no modifiers any more.
        {"Ctrl+C through the copy event is kept for copying", 1, {toolkit::CopyEvent{ctrl}}, none, std::nullopt, "",
         HotkeyRefusal{ctrl_c, std::nullopt, 1}},
        {"Ctrl+Shift+C through the copy event", 1, {toolkit::CopyEvent{ctrl_shift}}, none, std::nullopt,
         "Ctrl+Shift+C", std::nullopt},
        {"Shift+Insert through the paste, by the chord's modifiers", 2, {toolkit::PasteEvent{"x"}}, none, shift,
         "Shift+Insert", std::nullopt},
        {"Ctrl+X through the cut", 2, {toolkit::CutEvent{ctrl}}, none, std::nullopt, "Ctrl+X", std::nullopt},
        {"Shift+Delete through the cut", 0, {toolkit::CutEvent{shift}}, none, std::nullopt, "Shift+Delete",
         std::nullopt},
        {"Ctrl+Escape", 1, {KeyEvent{Key::Escape, ctrl, true, false}}, ctrl, std::nullopt, "Ctrl+Esc", std::nullopt},
    };
    for (const Case& c : cases) {
        // Needed in each round, because the capture before it reset the slot, whether the chord
        // was stored or refused.
        settings().recording_slot = c.slot;
        app->paste_chord_modifiers = c.paste_chord;
        (void)capture(c.events, c.frame_modifiers);
        // The order has to match the slot numbers: 0 is hotkey, 1 improve_hotkey and 2
        // replace_hotkey.
        const std::string* slots[] = {&settings().general.hotkey, &settings().general.improve_hotkey,
                                      &settings().general.replace_hotkey};
        EXPECT_EQ(*slots[c.slot], c.stored) << c.what;
        EXPECT_EQ(app->view_state.hotkey_editor.conflict_slot, c.refused) << c.what;
        EXPECT_EQ(settings().recording_slot, no_recording_slot) << c.what;
    }
}

// The event carries no modifiers, so the Super in the stored text can come from the super_held
// hook alone.
TEST_F(HotkeyRecording, SuperComesFromTheKeyboard) {
    settings().recording_slot = 0;
    super_down = true;
    (void)capture({KeyEvent{Key::K, none, true, false}});
    EXPECT_EQ(settings().general.hotkey, "Super+K");
}

TEST_F(HotkeyRecording, IgnoredPressesAreRemovedAndTheRecordingGoesOn) {
    settings().recording_slot = 1;
    settings().general.improve_hotkey = "Ctrl+Shift+I";
    // Two ways to be ignored: A lacks a modifier, and Semicolon has Ctrl but no chord key. The
    // slot is not set again between them, so the second press also shows that the first left the
    // recording running.
    for (const KeyEvent key : {KeyEvent{Key::A, none, true, false}, KeyEvent{Key::Semicolon, ctrl, true, false}}) {
        const auto& log = capture({key, toolkit::TextEvent{"a"}});
        EXPECT_TRUE(log.entries()[0].consumed);
        EXPECT_FALSE(log.entries()[1].consumed) << "text stays";
        EXPECT_EQ(settings().recording_slot, 1);
    }
    EXPECT_EQ(settings().general.improve_hotkey, "Ctrl+Shift+I");
}

// Cancelling keeps the stored chord and the warning but drops the refusal. The refusal here names
// slot 1 while slot 2 records, so it is cleared without regard to its slot.
TEST_F(HotkeyRecording, EscapeAloneCancels) {
    settings().recording_slot = 2;
    const HotkeyConflict conflict{"Chrome: Console", Hotkey{HotkeyKey::letter('J'), modifier::Ctrl | modifier::Shift}, 2};
    app->view_state.hotkey_editor.conflict_slot = HotkeyRefusal{Hotkey{HotkeyKey::letter('V'), modifier::Ctrl}, {}, 1};
    app->view_state.hotkey_editor.warning_slot = conflict;
    settings().general.replace_hotkey = "Ctrl+Alt+R";
    (void)capture({KeyEvent{Key::Escape, none, true, false}});
    EXPECT_EQ(settings().recording_slot, no_recording_slot);
    EXPECT_FALSE(app->view_state.hotkey_editor.conflict_slot);
    EXPECT_EQ(app->view_state.hotkey_editor.warning_slot, conflict);
    EXPECT_EQ(settings().general.replace_hotkey, "Ctrl+Alt+R");
}

// The press goes through ui::show() here, which tests the order within a whole frame: the capture
// has to consume Escape before the preferences look for it, or one press would stop the recording
// and leave the screen at once.
TEST_F(HotkeyRecording, OnThePreferencesEscapeFirstStopsTheRecordingThenLeaves) {
    app->view_state.screen = Screen::Preferences;
    settings().recording_slot = 0;
    std::vector<UiMessage> messages;
    const auto escape = [&] {
        // messages is replaced in each frame, so the checks after a press see the messages of that
        // press alone.
        headless.frame([&](toolkit::Ui& ui) { messages = ui::show(ui, *app); }, {KeyEvent{Key::Escape, none, true, false}});
    };
    escape();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(settings().recording_slot, no_recording_slot);
    EXPECT_EQ(app->view_state.screen, Screen::Preferences);
    escape();
    // The test does not handle the message, so the change to Main has already happened inside
    // ui::show().
    EXPECT_EQ(messages, std::vector<UiMessage>{UiMessage{UiMessage::ClosePreferences{}}});
    EXPECT_EQ(app->view_state.screen, Screen::Main);
}

}  // namespace
}  // namespace vellumary
