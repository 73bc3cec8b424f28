/*
 * Pins the table of the app's actions and the functions that read it: lookup by id, labels and
 * keywords, shortcuts, the palette's search and the availability rules. ACTIONS is compared row by
 * row, and other tests name its rows by index, so its order matters throughout. The shortcut tests
 * mostly feed key events into an InputLog, take a shortcut and then read which entries were
 * consumed. The search tests turn rows into palette entries, step through the matching positions
 * and map these back to ids. Tests that compare interface texts set the language to English first.
 */
#include "src/app/frame/actions.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

#include "core/i18n/i18n.h"
#include "core/picker/normalize.h"
#include "src/display/toolkit/headless.h"

namespace vellumary::actions {
namespace {

using toolkit::Key;
using toolkit::KeyEvent;
using toolkit::Modifiers;

const Modifiers ctrl{.ctrl = true};
const Modifiers ctrl_shift{.ctrl = true, .shift = true};

// The third value tells a press from a release and the fourth marks the repeat of a held key.
KeyEvent press(Key key, Modifiers modifiers) { return {key, modifiers, true, false}; }
KeyEvent repeat(Key key, Modifiers modifiers) { return {key, modifiers, true, true}; }

// One flag for each log entry in log order, text events included, so a test sees exactly which
// events were taken and which were left.
std::vector<bool> consumed(const toolkit::InputLog& log) {
    std::vector<bool> flags;
    for (const auto& entry : log.entries()) flags.push_back(entry.consumed);
    return flags;
}

// Labels depend on the current interface language, so it is set before each test instead of
// relying on what ran earlier.
class ActionTableInEnglish : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_language("en"); }
};

// The last two columns are the number of surfaces and the rule number that available() takes.
// Whoever adds or moves a row must also adapt the indexes used further down, such as 13 for
// "theme-graphite", and the palette positions in the search tests.
TEST(ActionTable, RowsInOrderWithTheirMessagesSurfacesAndRules) {
    struct Expected {
        std::string_view id;
        UiMessage message;
        std::size_t surfaces;
        uint8_t availability;
    };
    const std::vector<Expected> rows = {
        {"translate", UiMessage::Translate{}, 1, 7},
        {"improve", UiMessage::Improve{}, 1, 7},
        {"copy", UiMessage::CopyResult{}, 1, 3},
        {"save", UiMessage::SaveTranslation{}, 1, 4},
        {"swap", UiMessage::SwapTexts{}, 1, 6},
        {"clear", UiMessage::ClearDocument{}, 1, 1},
        {"model", UiMessage::OpenModelPicker{}, 1, 1},
        {"history", UiMessage::OpenHistory{}, 1, 8},
        {"usage", UiMessage::OpenUsage{}, 1, 8},
        {"import", UiMessage::OpenFile{}, 1, 1},
        {"speak", UiMessage::Speak{}, 1, 5},
        {"dictate", UiMessage::Dictate{}, 1, 2},
        {"theme-pearl", UiMessage::SetTheme{ThemeValue::Light}, 1, 0},
        {"theme-graphite", UiMessage::SetTheme{ThemeValue::Dark}, 1, 0},
        {"hide", UiMessage::HideWindow{}, 1, 0},
        {"preferences", UiMessage::OpenPreferences{}, 2, 8},
        {"show", UiMessage::ShowWindow{}, 1, 0},
        {"quit", UiMessage::Quit{}, 1, 0},
    };
    // Has to be an ASSERT: the loop reads both tables with the same index, so a shorter ACTIONS
    // would be read past its end.
    ASSERT_EQ(ACTIONS.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(ACTIONS[i].id, rows[i].id);
        EXPECT_EQ(ACTIONS[i].message, rows[i].message);
        EXPECT_EQ(ACTIONS[i].surfaces.size(), rows[i].surfaces);
        EXPECT_EQ(ACTIONS[i].availability, rows[i].availability);
    }
    // Row 15, "preferences", is the one row on two surfaces, the palette first. Rows 16 and 17,
    // "show" and "quit", are on the tray alone and therefore stay out of the palette.
    EXPECT_EQ(ACTIONS[15].surfaces[0], Surface::Palette);
    EXPECT_EQ(ACTIONS[15].surfaces[1], Surface::Tray);
    EXPECT_EQ(ACTIONS[16].surfaces[0], Surface::Tray);
    EXPECT_EQ(ACTIONS[17].surfaces[0], Surface::Tray);
    EXPECT_EQ(ACTIONS[0].surfaces[0], Surface::Palette);
}

TEST_F(ActionTableInEnglish, LabelsAndExtraLabelsAreTheInterfaceTexts) {
    const std::vector<std::pair<std::string_view, std::string_view>> labels = {
        {"translate", "Translate"},
        {"improve", "Improve"},
        {"copy", "Copy"},
        {"save", "Save the translation to a file"},
        {"swap", "Swap the texts and the languages"},
        {"clear", "Clear"},
        {"model", "Choose a model"},
        {"history", "History"},
        {"usage", "Usage"},
        {"import", "Open a file"},
        {"speak", "Read aloud"},
        {"dictate", "Dictation"},
        {"theme-pearl", "Pearl"},
        {"theme-graphite", "Graphite"},
        {"hide", "Hide the window"},
        {"preferences", "Preferences"},
        {"show", "Show"},
        {"quit", "Quit"},
    };
    for (const auto& [id, text] : labels) {
        // Ends the test on an unknown id, since the next line dereferences the result.
        ASSERT_NE(find(id), nullptr) << id;
        EXPECT_EQ(find(id)->label(), text) << id;
    }
    EXPECT_EQ(keywords(*find("save")), "save");
    // The keywords hold words that the label lacks: "Pearl" can be found by "light" only through
    // them. A row without extra words gives an empty text.
    EXPECT_EQ(keywords(*find("theme-pearl")), "theme light");
    EXPECT_EQ(keywords(*find("theme-graphite")), "theme dark");
    EXPECT_EQ(keywords(*find("translate")), "");
}

// Neither case, nor a trailing space, nor a mere prefix is forgiven. The result points into
// ACTIONS itself, which is why addresses can be compared.
TEST(ActionTable, FindComparesIdsExactly) {
    EXPECT_EQ(find("Translate"), nullptr);
    EXPECT_EQ(find("translate "), nullptr);
    EXPECT_EQ(find(""), nullptr);
    EXPECT_EQ(find("theme"), nullptr);
    EXPECT_EQ(find("theme-graphite"), &ACTIONS[13]);
    EXPECT_EQ(find("translate"), &ACTIONS[0]);
    EXPECT_EQ(find("quit"), &ACTIONS[17]);
}

TEST(ActionShortcuts, PaletteTextsOfTheRowsAndOfOtherChords) {
    const std::vector<std::pair<std::string_view, std::string>> rows = {
        {"translate", "Ctrl+Enter"}, {"copy", "Ctrl+Shift+C"}, {"model", "Ctrl+M"},
        {"history", "Ctrl+H"},       {"preferences", "Ctrl+,"},
    };
    for (const ActionRow& row : ACTIONS) {
        // Looks the id up among the pairs' first members. Not found means that the row must have
        // no shortcut, so a shortcut added to any other row fails here too.
        const auto expected = std::ranges::find(rows, row.id, &std::pair<std::string_view, std::string>::first);
        // Once this holds, a row with a shortcut has a pair in the list, so `expected` can be
        // dereferenced below.
        ASSERT_EQ(row.shortcut.has_value(), expected != rows.end()) << row.id;
        if (row.shortcut) {
            EXPECT_EQ(shortcut_text(*row.shortcut), expected->second);
        }
    }
    // Both rows are shown with "Ctrl+", but one sets `ctrl` and the other `command`; the text
    // alone would not reveal a mix-up.
    EXPECT_TRUE(find("model")->shortcut->ctrl);
    EXPECT_FALSE(find("model")->shortcut->command);
    EXPECT_TRUE(find("translate")->shortcut->command);
    EXPECT_FALSE(find("translate")->shortcut->ctrl);

    // The order is Ctrl, Shift, Alt and then the key, whichever flags are set. Punctuation appears
    // as its character, and `mac_command` adds nothing to the text, so that chord is just "=".
    const std::vector<std::pair<Shortcut, std::string>> chords = {
        {{.alt = true, .shift = true, .key = Key::F9}, "Shift+Alt+F9"},
        {{.alt = true, .key = Key::Minus}, "Alt+-"},
        {{.shift = true, .key = Key::Period}, "Shift+."},
        {{.alt = true, .ctrl = true, .shift = true, .key = Key::X}, "Ctrl+Shift+Alt+X"},
        {{.mac_command = true, .key = Key::Equals}, "="},
        {{.key = Key::Escape}, "Escape"},
    };
    for (const auto& [chord, text] : chords) EXPECT_EQ(shortcut_text(chord), text);
}

// Ctrl satisfies `command`, while shift and alt must equal the shortcut's flags. Super counts only
// with `mac_command`: Ctrl+Super+C still matches command_c, but Ctrl+Super+K fails mac_k, because
// that shortcut has no ctrl.
TEST(ActionShortcuts, ModifiersMustMatchTheRowsFlags) {
    const Shortcut command_c{.command = true, .key = Key::C};
    const Shortcut plain_f2{.key = Key::F2};
    const Shortcut mac_k{.mac_command = true, .key = Key::K};
    const Modifiers super_key{.super_key = true};
    const Modifiers ctrl_super{.ctrl = true, .super_key = true};
    struct Case {
        Shortcut shortcut;
        KeyEvent event;
        bool matches;
        std::string_view why;
    };
    const std::vector<Case> cases = {
        {command_c, press(Key::C, ctrl), true, "Ctrl is the command modifier"},
        {command_c, press(Key::C, ctrl_shift), false, "shift must match"},
        {command_c, press(Key::C, {.alt = true, .ctrl = true}), false, "alt must match"},
        {command_c, press(Key::C, {}), false, "the command modifier is missing"},
        {command_c, press(Key::C, ctrl_super), true, "Super is not compared without mac_command"},
        {command_c, press(Key::V, ctrl), false, "another key"},
        {command_c, {Key::C, ctrl, false, false}, false, "a release"},
        {plain_f2, press(Key::F2, {}), true, "no modifier"},
        {plain_f2, press(Key::F2, ctrl), false, "a shortcut without ctrl wants none"},
        {mac_k, press(Key::K, super_key), true, "the Command key itself"},
        {mac_k, press(Key::K, ctrl_super), false, "ctrl must equal the row's"},
        {mac_k, press(Key::K, ctrl), false, "no Command key"},
    };
    for (const Case& c : cases) EXPECT_EQ(is_press_of(c.event, c.shortcut), c.matches) << c.why;
}

// A press that does not match must stay unconsumed, so that others can still use it; only the full
// chord is marked.
TEST(ActionShortcuts, CtrlShiftCIsTheCopyRowAndNotAChordWithoutShift) {
    toolkit::InputLog log;
    log.reset({press(Key::C, ctrl)});
    EXPECT_FALSE(take_shortcut(log, "copy", false)) << "Ctrl+C is not Ctrl+Shift+C";
    EXPECT_EQ(consumed(log), (std::vector<bool>{false}));
    log.reset({press(Key::C, ctrl_shift)});
    EXPECT_TRUE(take_shortcut(log, "copy", false));
    EXPECT_EQ(consumed(log), (std::vector<bool>{true}));
}

// Of the four entries only the first and the last are Ctrl+Enter; the text and the plain Enter
// stay in the log. Two presses still give one `true`, and a second call finds nothing, because
// consumed entries do not match again.
TEST(ActionShortcuts, TwoPressesInAFrameAreBothTakenAndCountOnce) {
    toolkit::InputLog log;
    log.reset({press(Key::Enter, ctrl), toolkit::TextEvent{"x"}, press(Key::Enter, {}), press(Key::Enter, ctrl)});
    EXPECT_TRUE(take_shortcut(log, "translate", false));
    EXPECT_EQ(consumed(log), (std::vector<bool>{true, false, false, true}));
    EXPECT_FALSE(take_shortcut(log, "translate", false)) << "nothing left to take";
}

// The last argument says whether a repeat counts as a press. It does not affect consumption: with
// `false` both repeats are consumed, though the call returns false.
TEST(ActionShortcuts, RepeatsAreTakenButCountOnlyWhenAllowed) {
    toolkit::InputLog log;
    log.reset({repeat(Key::Enter, ctrl), repeat(Key::Enter, ctrl)});
    EXPECT_FALSE(take_shortcut(log, "translate", false)) << "a held Ctrl+Enter translates once";
    EXPECT_EQ(consumed(log), (std::vector<bool>{true, true})) << "no widget sees the repeats either";

    log.reset({repeat(Key::M, ctrl)});
    EXPECT_TRUE(take_shortcut(log, "model", true));
    EXPECT_EQ(consumed(log), (std::vector<bool>{true}));

    // The repeat alone would give false; the real press after it makes the result true.
    log.reset({repeat(Key::M, ctrl), press(Key::M, ctrl)});
    EXPECT_TRUE(take_shortcut(log, "model", false)) << "one first press among repeats";
}

// The log holds Ctrl+Enter, and repeats are allowed, so only the lookup can refuse: "improve" has
// no shortcut, and the other two ids are not in the table.
TEST(ActionShortcuts, RowsWithoutShortcutAndUnknownIdsTakeNothing) {
    toolkit::InputLog log;
    log.reset({press(Key::Enter, ctrl), press(Key::I, ctrl), press(Key::Enter, {})});
    EXPECT_FALSE(take_shortcut(log, "improve", true));
    EXPECT_FALSE(take_shortcut(log, "Translate", true));
    EXPECT_FALSE(take_shortcut(log, "", true));
    EXPECT_EQ(consumed(log), (std::vector<bool>{false, false, false}));
}

TEST(ActionShortcuts, ATakenShortcutIsWithdrawnFromTheFrame) {
    toolkit::Headless headless;
    // Both start at the failing value, so the test cannot pass if the callback never runs.
    bool taken = false, seen_after = true;
    headless.frame(
        [&](toolkit::Ui& ui) {
            taken = take_shortcut(ui.ctx(), "preferences", true);
            // Asks ImGui itself and not the log: code that reads keys from ImGui later in the same
            // frame must not see the press either.
            seen_after = ImGui::IsKeyPressed(static_cast<int>(Key::Comma));
        },
        {press(Key::Comma, ctrl)});
    EXPECT_TRUE(taken);
    EXPECT_FALSE(seen_after);
}

// The palette's entries for every palette row, as the palette builds them.
std::vector<PaletteEntry> palette_entries() {
    std::vector<PaletteEntry> entries;
    // Must loop by reference: each entry keeps the address of its row, which would dangle if `row`
    // were a copy.
    for (const ActionRow& row : ACTIONS) {
        // Leaves out rows that are only on the tray, here "show" and "quit". As these come last in
        // the table, an entry's position equals its row's index.
        if (std::ranges::find(row.surfaces, Surface::Palette) == row.surfaces.end()) continue;
        entries.push_back({std::string(row.label()), keywords(row), std::nullopt, &row});
    }
    return entries;
}

// Runs a query through matches() and lists the ids found, in table order. The words are normalized
// here before they are passed on, which is how "THEME" finds the same rows as "theme".
std::vector<std::string_view> matching_ids(const std::vector<PaletteEntry>& entries, std::string_view query) {
    std::vector<std::string> words;
    for (std::string_view word : picker::query_words(query)) words.push_back(picker::normalize(word));
    std::vector<std::string_view> ids;
    // Each round starts one past the last hit; starting at the hit would find it again for ever.
    // For "theme" the hits are 12 and then 13, and the search from 14 finds nothing and ends the
    // loop.
    for (auto position = matches(entries, 0, entries.size(), words); position;
         position = matches(entries, *position + 1, entries.size(), words)) {
        ids.push_back(entries[*position].action->id);
    }
    return ids;
}

// Every word must occur, but in any order and in either text: "light pearl" takes one word from
// the keywords and one from the label. Parts of words count as well, so "the" finds "Hide the
// window" and also "theme". A query of spaces has no words and matches every entry.
TEST_F(ActionTableInEnglish, MatchStepFindsEntriesWhoseLabelOrKeywordsHoldEveryWord) {
    const std::vector<PaletteEntry> entries = palette_entries();
    // The 18 rows of the table less the two that are only on the tray.
    ASSERT_EQ(entries.size(), 16u);
    using Ids = std::vector<std::string_view>;
    EXPECT_EQ(matching_ids(entries, "dark theme"), Ids{"theme-graphite"});
    EXPECT_EQ(matching_ids(entries, "THEME"), (Ids{"theme-pearl", "theme-graphite"}));
    EXPECT_EQ(matching_ids(entries, "light pearl"), Ids{"theme-pearl"});
    EXPECT_EQ(matching_ids(entries, "save"), Ids{"save"});
    EXPECT_EQ(matching_ids(entries, "the"), (Ids{"save", "swap", "theme-pearl", "theme-graphite", "hide"}));
    EXPECT_EQ(matching_ids(entries, "darktheme"), Ids{});
    EXPECT_EQ(matching_ids(entries, "nothing like it"), Ids{});
    EXPECT_EQ(matching_ids(entries, "  ").size(), entries.size());
}

// The range includes its start and excludes its end. The theme entries sit at 12 and 13, so a
// search from 0 to 12 misses both, and one from 13 finds the second. An end of 99 is cut to the 16
// entries.
TEST_F(ActionTableInEnglish, MatchStepKeepsToItsRange) {
    const std::vector<PaletteEntry> entries = palette_entries();
    const std::vector<std::string> none;
    const std::vector<std::string> theme = {"theme"};
    EXPECT_EQ(matches(entries, 3, 5, none), 3u) << "no words: the range's first position";
    EXPECT_EQ(matches(entries, 5, 5, none), std::nullopt) << "an empty range";
    EXPECT_EQ(matches(entries, 0, entries.size(), theme), 12u);
    EXPECT_EQ(matches(entries, 13, entries.size(), theme), 13u);
    EXPECT_EQ(matches(entries, 0, 12, theme), std::nullopt);
    EXPECT_EQ(matches(entries, 14, 99, theme), std::nullopt) << "a range past the end stops at it";
}

// Most cases start from a base set of facts and change one or two of them, so a failure points to
// the fact that was misread.
TEST(ActionAvailability, RulesReadTheAppsFacts) {
    const AvailabilityFacts main{.main_screen_shown = true};
    // Takes the facts by value and returns the changed copy, so `main`, `result` and `ready` stay
    // as they are for the other cases.
    auto with = [](AvailabilityFacts facts, auto change) {
        change(facts);
        return facts;
    };
    const AvailabilityFacts result = with(main, [](auto& f) { f.result_present = true; });
    const AvailabilityFacts ready = with(main, [](auto& f) {
        f.source_has_text = true;
        f.active_provider_usable = true;
    });
    struct Case {
        uint8_t rule;
        AvailabilityFacts facts;
        bool offered;
        std::string_view why;
    };
    // An empty set of facts means that neither the main screen nor the assistant is shown, so rule
    // 1 refuses it and rule 8 accepts it. Reading aloud blocks dictation under rule 2 but
    // satisfies rule 5, even when read-aloud could not start. Rule numbers above 8 behave like 8,
    // as 9 and 200 show.
    const std::vector<Case> cases = {
        {0, {.assistant_shown = true}, true, "always"},
        {1, main, true, "main screen"},
        {1, {}, false, "another screen"},
        {2, with(main, [](auto& f) { f.dictation_can_run = true; }), true, "dictation can run"},
        {2, with(main, [](auto& f) { f.recording = true; }), true, "a recording to stop"},
        {2, main, false, "dictation cannot run"},
        {2, with(main, [](auto& f) { f.dictation_can_run = f.transcribing = true; }), false, "transcribing"},
        {2, with(main, [](auto& f) { f.dictation_can_run = f.reading_aloud = true; }), false, "reading aloud"},
        {3, result, true, "a result"},
        {3, main, false, "no result"},
        {3, with(result, [](auto& f) { f.main_screen_shown = false; }), false, "not the main screen"},
        {4, result, true, "a result to save"},
        {4, with(result, [](auto& f) { f.save_dialog_open = true; }), false, "a save dialog is open"},
        {4, with(result, [](auto& f) { f.request_running = true; }), false, "a request runs"},
        {5, with(result, [](auto& f) { f.read_aloud_can_run = true; }), true, "read-aloud can run"},
        {5, with(result, [](auto& f) { f.reading_aloud = true; }), true, "reading aloud, though it could not start anew"},
        {5, result, false, "read-aloud cannot run"},
        {5, with(main, [](auto& f) { f.read_aloud_can_run = true; }), false, "nothing to read"},
        {6, result, true, "a result to swap"},
        {6, with(result, [](auto& f) { f.request_running = true; }), false, "a request runs"},
        {7, ready, true, "text and a usable provider"},
        {7, with(ready, [](auto& f) { f.source_has_text = false; }), false, "only white space"},
        {7, with(ready, [](auto& f) { f.active_provider_usable = false; }), false, "no usable provider"},
        {7, with(ready, [](auto& f) { f.request_running = true; }), false, "a request runs"},
        {7, with(ready, [](auto& f) { f.main_screen_shown = false; }), false, "not the main screen"},
        {8, {}, true, "the history or preferences"},
        {8, {.assistant_shown = true}, false, "the first-launch assistant"},
        {200, {.assistant_shown = true}, false, "any other value is rule 8"},
        {9, {}, true, "any other value is rule 8"},
    };
    for (const Case& c : cases) {
        // The rule is widened to int for the message, because a stream would print a uint8_t as a
        // character.
        EXPECT_EQ(available(c.rule, c.facts), c.offered) << int{c.rule} << ": " << c.why;
    }
}

}  // namespace
}  // namespace vellumary::actions
