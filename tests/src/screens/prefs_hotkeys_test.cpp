// The hot-key card: which chords are stored, refused or warned about, the warning lines under each
// row, and the card's buttons (record, clear, presets) applied after it is drawn.
#include "src/screens/prefs_hotkeys.h"

#include <gtest/gtest.h>

#include "src/app/state/app.h"
#include "pane_fixture.h"

namespace vellumary {
namespace {

using app::HotkeyProblem;

// Tests how a chord reaches one of three slots (0 translate, 1 improve, 2 translate and replace)
// and what the card then says about it. assign_hotkey is called on plain settings first, then the
// warning texts are built from given problems, and last the drawn card is clicked. The outcome of
// an attempt lives in the HotkeyEditor, apart from the stored chord texts, while recording_slot
// tells which slot is listening. Clicks change this state at once, but labels and positions follow
// only after another frame, hence the settle() calls between a click and a lookup.
constexpr uint8_t ctrl = modifier::Ctrl;
constexpr uint8_t shift = modifier::Shift;
constexpr uint8_t alt = modifier::Alt;
constexpr uint8_t super = modifier::Super;

Hotkey letter(char c, uint8_t modifiers) { return {HotkeyKey::letter(c), modifiers}; }
Hotkey function(uint8_t n, uint8_t modifiers = 0) { return {HotkeyKey::function(n), modifiers}; }
// Written as "Ctrl+Shift+.", the text of one of the presets.
const Hotkey ctrl_shift_period{HotkeyKey::named(HotkeyKeyKind::Period), ctrl | shift};

// The three stored texts in slot order. Comparing them together also catches a change to a slot
// that was not asked for.
struct Chords {
    std::string translate;
    std::string improve;
    std::string replace;
    friend bool operator==(const Chords&, const Chords&) = default;
};

Chords chords_of(const PreferencesView& general) { return {general.hotkey, general.improve_hotkey, general.replace_hotkey}; }

TEST(AssignHotkey, StoresRefusesOrWarns) {
    struct Case {
        const char* what;
        Chords before;
        uint8_t slot;
        Hotkey chord;
        Chords after;
        std::optional<HotkeyRefusal> refused;
        std::optional<HotkeyConflict> conflict;
    };
    // Serves as both the state before and the state after in many cases, which says that nothing
    // was stored.
    const Chords start{"F9", "", ""};
    // A refusal holds the chord, the slot that already has it, and the slot that asked. The middle
    // part is empty for a reserved chord; F9 asked for slot 1 while slot 0 has it gives {F9, 0,
    // 1}. Holders are compared as chords, so "shift+ctrl+K" blocks Ctrl+Shift+K. A conflict,
    // unlike a refusal, comes with the chord stored.
    const Case cases[] = {
        {"Ctrl+C is kept for copying", start, 0, letter('C', ctrl), start, HotkeyRefusal{letter('C', ctrl), {}, 0}, {}},
        {"Ctrl+V is kept for pasting", start, 1, letter('V', ctrl), start, HotkeyRefusal{letter('V', ctrl), {}, 1}, {}},
        {"Win+C", start, 2, letter('C', super), start, HotkeyRefusal{letter('C', super), {}, 2}, {}},
        {"Win+V", start, 0, letter('V', super), start, HotkeyRefusal{letter('V', super), {}, 0}, {}},
        {"Ctrl+Win+V is no copy chord", start, 1, letter('V', ctrl | super), {"F9", "Ctrl+Super+V", ""}, {}, {}},
        {"Ctrl+Alt+C is no copy chord", start, 1, letter('C', ctrl | alt), {"F9", "Ctrl+Alt+C", ""}, {}, {}},
        {"Ctrl+Shift+V is taken with its warning", start, 2, letter('V', ctrl | shift), {"F9", "", "Ctrl+Shift+V"}, {},
         HotkeyConflict{"Paste without formatting", letter('V', ctrl | shift), 2}},
        {"the first known row", start, 1, letter('Q', ctrl | shift), {"F9", "Ctrl+Shift+Q", ""}, {},
         HotkeyConflict{"Chrome: Quit browser", letter('Q', ctrl | shift), 1}},
        {"another slot's chord names its holder", start, 1, function(9), start, HotkeyRefusal{function(9), 0, 1}, {}},
        {"the holder's chord as written in another order", {"F9", "shift+ctrl+K", ""}, 2, letter('K', ctrl | shift),
         {"F9", "shift+ctrl+K", ""}, HotkeyRefusal{letter('K', ctrl | shift), 1, 2}, {}},
        {"the first holder in slot order", {"Ctrl+Alt+T", "F4", "F4"}, 0, function(4), {"Ctrl+Alt+T", "F4", "F4"},
         HotkeyRefusal{function(4), 1, 0}, {}},
        {"the slot's own chord is taken again", start, 0, function(9), start, {}, {}},
        {"an unreadable chord holds nothing", {"F9", "Hyper+X", "Ctrl+"}, 0, function(8), {"F8", "Hyper+X", "Ctrl+"}, {}, {}},
        {"a slot past the three stores nothing", start, 3, function(8), start, {}, {}},
    };
    for (const Case& c : cases) {
        SettingsView settings;
        settings.general.hotkey = c.before.translate;
        settings.general.improve_hotkey = c.before.improve;
        settings.general.replace_hotkey = c.before.replace;
        // Set to the tested slot, so the last check sees the recording end whether the chord was
        // stored, refused or given for slot 3.
        settings.recording_slot = c.slot;
        // Both outcomes start filled with leftovers, so a case that expects none proves that the
        // call clears them.
        HotkeyEditor editor{HotkeyRefusal{letter('C', ctrl), {}, 0}, HotkeyConflict{"Chrome: Console", letter('J', ctrl | shift), 1}};
        prefs_view::assign_hotkey(settings, editor, c.slot, c.chord);
        EXPECT_EQ(chords_of(settings.general), c.after) << c.what;
        EXPECT_EQ(editor.conflict_slot, c.refused) << c.what;
        EXPECT_EQ(editor.warning_slot, c.conflict) << c.what;
        EXPECT_EQ(settings.recording_slot, no_recording_slot) << c.what;
    }
}

TEST(AssignHotkey, TheKnownListMatchesTheWrittenTextOnly) {
    // Pins the length of the list, so adding or removing a row has to be matched here.
    ASSERT_EQ(prefs_view::KnownShortcutConflicts.size(), 11u);
    EXPECT_EQ(prefs_view::KnownShortcutConflicts.back().chord, "Ctrl+C+C");
    EXPECT_FALSE(hotkeys::parse("Ctrl+C+C")) << "the last row can never match";
    for (const auto& row : prefs_view::KnownShortcutConflicts) {
        const auto chord = hotkeys::parse(row.chord);
        // A row that does not parse cannot equal any chord's text, so its spelling is not held to
        // the written form.
        if (!chord) continue;
        // Matching goes by text. A row with its modifiers in another order would parse but never
        // be found, so each parsed row must come back from to_text() unchanged.
        EXPECT_EQ(chord->to_text(), row.chord) << "a row that can match is written as chords are";
    }
}

TEST(HotkeyWarnings, ByKindAndSlot) {
    // The expected lines below are the English ones, so the language is set before any text is
    // built.
    i18n::set_language("en");
    // Mixes problems of the whole card with problems of one slot, in no particular order, so that
    // both the sorting by kind and the kept order within each list are seen.
    const std::vector<HotkeyProblem> problems = {
        HotkeyProblem::taken(HotkeyAction::Improve, function(8)),
        HotkeyProblem{HotkeyProblem::Kind::Refused, HotkeyAction::Translate, {}},
        HotkeyProblem::unavailable(),
        HotkeyProblem::no_key(HotkeyAction::TranslateAndReplace, letter('Q', ctrl | alt)),
        HotkeyProblem::taken(HotkeyAction::Improve, letter('K', super)),
        HotkeyProblem{HotkeyProblem::Kind::Wayland, HotkeyAction::Translate, {}},
    };
    // The kind decides what belongs here. Refused and Wayland both carry the Translate action, yet
    // they show for the card and not under slot 0. The lines keep the order of the problems.
    EXPECT_EQ(prefs_view::card_warnings(problems),
              (std::vector<std::string>{
                  "Your desktop refused the shortcuts: accept the dialog it showed, or give one of the commands below a "
                  "keyboard shortcut in your desktop's settings.",
                  "Global shortcuts are not available on this system.",
                  "Your desktop has no shortcut portal: give one of the commands below a keyboard shortcut in your "
                  "desktop's settings."}));

    // The refusal was asked for by slot 1 and the conflict belongs to slot 2. Slot 0 holds the
    // refused F9 but gets no line for it.
    HotkeyEditor editor{HotkeyRefusal{function(9), 0, 1}, HotkeyConflict{"Chrome: DevTools", letter('I', ctrl | shift), 2}};
    EXPECT_TRUE(prefs_view::slot_warnings(editor, problems, 0).empty());
    // The slot's own refusal comes first, then its problems in list order, F8 before Win+K. The
    // Super modifier is shown as Win.
    EXPECT_EQ(prefs_view::slot_warnings(editor, problems, 1),
              (std::vector<std::string>{"F9 is already used by \"Translate\". The previous shortcut was kept.",
                                        "F8 is already used by another application: choose another combination.",
                                        "Win+K is already used by another application: choose another combination."}));
    // Here the conflict leads in the same way, followed by the key that the keyboard cannot type.
    EXPECT_EQ(prefs_view::slot_warnings(editor, problems, 2),
              (std::vector<std::string>{"Warning: Ctrl+Shift+I conflicts with Chrome: DevTools",
                                        "Ctrl+Alt+Q cannot be typed on this keyboard."}));

    // With no holder in the refusal, the line says the chord is reserved instead of naming a slot.
    editor = {HotkeyRefusal{letter('V', super), {}, 0}, {}};
    EXPECT_EQ(prefs_view::slot_warnings(editor, {}, 0),
              std::vector<std::string>{
                  "Win+V is reserved: the application uses it to copy and paste. The previous shortcut was kept."});
}

// Draws the hot-key section alone as the pane, without the rest of the preferences. The pane has
// to be set before settle(), so that the first records are already the card's.
class HotkeyCard : public test::PaneFixture {
protected:
    void SetUp() override {
        PaneFixture::SetUp();
        // Leaves a margin of 20 on every side of the 640 by 920 screen set below.
        rect = {{20, 20}, {620, 900}};
        headless.set_screen_size({640, 920});
        pane = [](App& app, std::vector<UiMessage>&, toolkit::Ui& ui) { prefs_view::hotkey_section(ui, app); };
        settle();
    }
    SettingsView& settings() { return app->view_state.settings; }
    HotkeyEditor& editor() { return app->view_state.hotkey_editor; }
    // Finds the record by its label alone and then compares the role, so text of the same wording
    // does not pass for a button.
    [[nodiscard]] bool shown(toolkit::AccessRole role, std::string_view label) {
        const auto* r = record(label);
        return r != nullptr && r->role == role;
    }
};

TEST_F(HotkeyCard, ButtonsShowTheChordsAndClearOnlyWhatHoldsOne) {
    settings().general.hotkey = "F9";
    settings().general.improve_hotkey = "Hyper+X";
    settings().general.replace_hotkey = "Ctrl+Super+R";
    settle();
    using toolkit::AccessRole;
    EXPECT_TRUE(shown(AccessRole::Button, "Translate F9"));
    EXPECT_TRUE(shown(AccessRole::Button, "Improve Not assigned")) << "an unreadable chord";
    EXPECT_TRUE(shown(AccessRole::Button, "Translate and replace Ctrl+Win+R"));
    // Translate has no clear button even though it holds F9. The lookup takes whole labels, or
    // "Clear Translate and replace" would be found here.
    EXPECT_FALSE(record("Clear Translate"));
    // An unreadable text counts as no chord, so there is nothing to clear.
    EXPECT_FALSE(record("Clear Improve"));
    EXPECT_TRUE(shown(AccessRole::Button, "Clear Translate and replace"));
    for (std::string_view preset : {"F9", "Ctrl+Alt+V", "Ctrl+Shift+.", "Ctrl+Alt+Space"}) {
        EXPECT_TRUE(shown(AccessRole::Button, std::string("Quick presets: ").append(preset))) << preset;
    }

    click("Clear Translate and replace");
    EXPECT_EQ(settings().general.replace_hotkey, "");
    // The click empties the setting, but the button stays in the records until the card is drawn
    // again.
    settle();
    EXPECT_FALSE(record("Clear Translate and replace"));
}

TEST_F(HotkeyCard, OddStoredChordsAreShownAsTheyAreAndNotRewritten) {
    struct Case {
        std::string translate;
        std::string improve;
        const char* translate_button;
        const char* improve_button;
    };
    // Drawing must leave the stored text alone even where it shows "Not assigned". The same chord
    // in two slots is refused only on assignment, not on display.
    const Case cases[] = {
        {"", "Ctrl+", "Translate Not assigned", "Improve Not assigned"},
        {"Hyper+X", "F9", "Translate Not assigned", "Improve F9"},
        {"F9", "F9", "Translate F9", "Improve F9"},  // one chord in two slots, as a file may hold it
    };
    for (const Case& c : cases) {
        settings().general.hotkey = c.translate;
        settings().general.improve_hotkey = c.improve;
        settle();
        EXPECT_TRUE(shown(toolkit::AccessRole::Button, c.translate_button)) << c.translate;
        EXPECT_TRUE(shown(toolkit::AccessRole::Button, c.improve_button)) << c.improve;
        EXPECT_EQ(settings().general.hotkey, c.translate);
        EXPECT_EQ(settings().general.improve_hotkey, c.improve);
    }
}

TEST_F(HotkeyCard, AChordButtonStartsOrMovesTheRecordingAndClearsTheOutcome) {
    // Both outcomes belong to slot 2 while the click goes to slot 1, so starting a recording
    // clears them whatever slot they name.
    editor() = {HotkeyRefusal{letter('C', ctrl), {}, 2}, HotkeyConflict{"Chrome: Console", letter('J', ctrl | shift), 2}};
    click("Improve Not assigned");
    EXPECT_EQ(settings().recording_slot, 1);
    EXPECT_EQ(editor(), HotkeyEditor{});
    settle();
    // The recording slot's label changes, and the next click has to use the new one.
    ASSERT_NE(record("Improve Press a combination…"), nullptr);

    click("Improve Press a combination…");
    EXPECT_EQ(settings().recording_slot, 1) << "clicking the recording slot keeps it recording";
    // Only one slot can record at a time, so Translate takes the recording over from Improve.
    click("Translate F9");
    EXPECT_EQ(settings().recording_slot, 0);
}

TEST_F(HotkeyCard, ClearEndsOnlyItsOwnSlotsRecordingAndWarnings) {
    settings().general.improve_hotkey = "F4";
    settings().general.replace_hotkey = "F6";
    settle();
    // Three different slots are in play: slot 0 records, slot 2 was refused and slot 1 has the
    // conflict. Clearing slot 1 may therefore remove only the conflict.
    settings().recording_slot = 0;
    editor() = {HotkeyRefusal{function(9), 0, 2}, HotkeyConflict{"Chrome: Console", letter('J', ctrl | shift), 1}};
    click("Clear Improve");
    EXPECT_EQ(settings().general.improve_hotkey, "");
    EXPECT_EQ(settings().recording_slot, 0);
    EXPECT_EQ(editor().conflict_slot, (HotkeyRefusal{function(9), 0, 2}));
    EXPECT_FALSE(editor().warning_slot);
    // Now the recording and the remaining refusal both belong to slot 2, so clearing that slot
    // ends both.
    settings().recording_slot = 2;
    settle();  // the rows below moved up with the conflict's line gone
    click("Clear Translate and replace");
    EXPECT_EQ(settings().recording_slot, no_recording_slot);
    EXPECT_EQ(editor(), HotkeyEditor{});
}

TEST_F(HotkeyCard, APresetHeldByImproveIsRefusedUnderTranslate) {
    settings().general.hotkey = "F9";
    settings().general.improve_hotkey = "Ctrl+Shift+.";
    // Presets go to Translate, so recording in slot 2 shows that a preset also ends another slot's
    // recording.
    settings().recording_slot = 2;
    settle();
    click("Quick presets: Ctrl+Shift+.");
    EXPECT_EQ(settings().general.hotkey, "F9");
    // Slot 1 holds the chord and slot 0 asked for it.
    EXPECT_EQ(editor().conflict_slot, (HotkeyRefusal{ctrl_shift_period, 1, 0}));
    EXPECT_EQ(settings().recording_slot, no_recording_slot) << "a preset ends the recording";
    settle();
    const auto* warning = record("Ctrl+Shift+. is already used by \"Improve\". The previous shortcut was kept.");
    ASSERT_NE(warning, nullptr);
    // The line has to lie between the bottom of the Translate button and the top of the Improve
    // button.
    EXPECT_GT(warning->rect.min.y, record("Translate F9")->rect.max.y);
    EXPECT_LT(warning->rect.max.y, record("Improve Ctrl+Shift+.")->rect.min.y) << "under the Translate row";

    // A preset that no slot holds is stored, and the earlier refusal goes away with it.
    click("Quick presets: Ctrl+Alt+Space");
    EXPECT_EQ(settings().general.hotkey, "Ctrl+Alt+Space");
    EXPECT_FALSE(editor().conflict_slot);
}

TEST_F(HotkeyCard, RegistrationProblemsShowAboveTheRowsOrUnderTheirSlot) {
    // The first problem concerns the whole card and the second only slot 2, which decides where
    // each line is drawn.
    app->hotkey_state.problems = {HotkeyProblem::unavailable(), HotkeyProblem::taken(HotkeyAction::TranslateAndReplace, function(7))};
    settings().general.replace_hotkey = "F7";
    settle();
    const auto* all = record("Global shortcuts are not available on this system.");
    const auto* taken = record("F7 is already used by another application: choose another combination.");
    ASSERT_NE(all, nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_LT(all->rect.max.y, record("Translate F9")->rect.min.y);
    // The slot's button is found by its full label, so the stored F7 above is needed for this
    // comparison.
    EXPECT_GT(taken->rect.min.y, record("Translate and replace F7")->rect.max.y);
}

}  // namespace
}  // namespace vellumary
