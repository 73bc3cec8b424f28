// The command palette: its toggle, Escape and navigation keys, the popup's geometry and frame, the
// clicks around it and the keyboard focus it gives back.
#include "src/screens/command_palette.h"

#include <gtest/gtest.h>

#include "src/app/frame/actions.h"
#include "src/app/state/app.h"
#include "src/screens/ui.h"
#include "src/display/widgets/text_field.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

using command_palette::Move;
using toolkit::InputEvent;
using toolkit::Key;
using toolkit::KeyEvent;
using toolkit::Modifiers;

// The empty set, named because press() takes the modifiers before the repeat flag and a release is
// written out in full as KeyEvent{key, none, false, false}.
constexpr Modifiers none{};
constexpr Modifiers ctrl{.ctrl = true};
constexpr Modifiers ctrl_shift{.ctrl = true, .shift = true};
// Designated initializers have to follow the order in which Modifiers declares its fields, so alt
// is written before ctrl here.
constexpr Modifiers ctrl_alt{.alt = true, .ctrl = true};
constexpr Modifiers ctrl_super{.ctrl = true, .super_key = true};
constexpr Modifiers shift{.shift = true};

// Builds a key-down event. A release is never built here, since the third field is fixed to true;
// tests that need one spell out the KeyEvent.
KeyEvent press(Key key, Modifiers m = {}, bool repeat = false) { return KeyEvent{key, m, true, repeat}; }

const toolkit::Id search = widgets::text_input_id("command-palette-search");
const toolkit::Id source = widgets::text_input_id("source");

class CommandPalette : public test::AppFixture {
protected:
    // Runs one headless frame of the whole interface with the given events and returns the
    // messages of that frame alone. Without events it is an idle frame, which lets requests made
    // in an earlier frame, such as a change of focus, take effect.
    std::vector<UiMessage> pass(std::vector<InputEvent> events = {}) {
        std::vector<UiMessage> messages;
        headless.frame([&](toolkit::Ui& ui) { messages = ui::show(ui, *app); }, std::move(events));
        return messages;
    }
    // Three idle frames, so that layout and focus are at rest before a test sends its first key.
    // Their messages are thrown away.
    void settle() {
        for (int i = 0; i < 3; ++i) (void)pass();
    }
    // Whether an event of the last frame was left in the input for the widgets.
    bool left_in_input(std::size_t index) { return !headless.context().input().entries().at(index).consumed; }
    // Refers to the live state in the app, so what is read after pass() is the outcome of that
    // frame.
    PaletteState& palette() { return app->view_state.palette; }
};

// All rows run in one app, one after the other, so each iteration first has to undo what the
// previous one left behind. Besides the open flag it checks whether the first event was consumed:
// a refused combination must stay for the widgets, while a Ctrl+K repeat is swallowed even when it
// changes nothing.
TEST_F(CommandPalette, TheToggleIsDecidedOncePerFrameByItsFirstPresses) {
    struct Case {
        const char* what;
        bool open_before;
        std::vector<InputEvent> events;
        bool open_after;
        bool left_in_input;
    };
    // The second row tells one decision per frame from a plain toggle: two presses handled one by
    // one would open the palette and close it again.
    const Case cases[] = {
        {"Ctrl+K opens", false, {press(Key::K, ctrl)}, true, false},
        {"twice in one frame opens once", false, {press(Key::K, ctrl), press(Key::K, ctrl)}, true, false},
        {"Ctrl+Super+K opens too", false, {press(Key::K, ctrl_super)}, true, false},
        {"a repeat alone does not open", false, {press(Key::K, ctrl, true)}, false, false},
        {"held after opening does not close", true, {press(Key::K, ctrl, true)}, true, false},
        {"Ctrl+K closes", true, {press(Key::K, ctrl)}, false, false},
        {"Ctrl+Shift+K does not open", false, {press(Key::K, ctrl_shift)}, false, true},
        {"Ctrl+Alt+K does not open", false, {press(Key::K, ctrl_alt)}, false, true},
        {"Ctrl+Shift+K does not close", true, {press(Key::K, ctrl_shift)}, true, true},
        {"K alone is typing", false, {press(Key::K)}, false, true},
    };
    build();
    settle();
    for (const Case& c : cases) {
        // K released first: the toolkit holds a second change of one key in a frame for the next.
        (void)pass({KeyEvent{Key::K, none, false, false}});
        // drop() rather than close(), because close() may ask for the focus to be given back, and
        // that request would reach into the next row.
        command_palette::drop(palette());
        // Opened through the real shortcut, then K is released in a frame of its own; otherwise
        // the press in the row under test would be the second change of a key still held down.
        if (c.open_before) {
            (void)pass({press(Key::K, ctrl)});
            (void)pass({KeyEvent{Key::K, none, false, false}});
            ASSERT_TRUE(palette().open) << c.what;
        }
        (void)pass(c.events);
        EXPECT_EQ(palette().open, c.open_after) << c.what;
        // Looks at the events of the last frame, which is the one that received c.events; another
        // pass before this line would replace them.
        EXPECT_EQ(left_in_input(0), c.left_in_input) << c.what;
    }
}

// The history screen, for one, answers Escape with a CloseHistory message of its own. An empty
// message list together with an unchanged screen shows that the palette used up the key first.
TEST_F(CommandPalette, EscapeClosesThePaletteAndNeverReachesTheScreenBelow) {
    build();
    for (const Screen screen : {Screen::Preferences, Screen::History, Screen::Usage}) {
        app->view_state.screen = screen;
        settle();
        (void)pass({press(Key::K, ctrl)});
        ASSERT_TRUE(palette().open);
        // Escape with a modifier is taken as well.
        EXPECT_TRUE(pass({press(Key::Escape, shift)}).empty());
        EXPECT_FALSE(palette().open);
        EXPECT_EQ(app->view_state.screen, screen);
    }
}

TEST_F(CommandPalette, TheSearchFieldTakesTheFocusAndKeepsThePaletteOpen) {
    build();
    settle();
    (void)pass({press(Key::K, ctrl)});
    // The palette closes when its search field loses the keyboard, so these idle frames prove that
    // it outlives the frames before the field has received the focus.
    for (int i = 0; i < 3; ++i) (void)pass();
    EXPECT_TRUE(palette().open);
    // open() sets this flag and it is cleared once the focus has been asked for. If it stayed set,
    // the field would be asked for again in each frame.
    EXPECT_FALSE(palette().focus_search);
    EXPECT_TRUE(headless.context().has_focus(search));
    (void)pass({toolkit::TextEvent{"his"}});
    (void)pass();
    EXPECT_EQ(palette().query, "his");
    EXPECT_TRUE(palette().open);
}

// Enter would normally end the editing of a single-line field, and the palette closes with the
// field's focus. The test types after the key to show that the field never saw it.
TEST_F(CommandPalette, EnterWithoutAMatchLeavesTheSearchTakingKeys) {
    build();
    settle();
    (void)pass({press(Key::K, ctrl)});
    for (int i = 0; i < 3; ++i) (void)pass();
    (void)pass({toolkit::TextEvent{"qqzx"}});
    (void)pass();
    // The rest of the test relies on a query that no command matches; with a match, Enter would
    // choose it and close the palette.
    ASSERT_EQ(palette().query, "qqzx");
    EXPECT_TRUE(pass({press(Key::Enter)}).empty());
    (void)pass({KeyEvent{Key::Enter, none, false, false}});
    (void)pass({toolkit::TextEvent{"w"}});
    (void)pass();
    EXPECT_TRUE(palette().open);
    EXPECT_TRUE(headless.context().has_focus(search));
    // The "w" arrives after Enter was pressed and released, so finding it at the end of the query
    // proves that the editing went on.
    EXPECT_EQ(palette().query, "qqzxw");
    // Held down, the withdrawn Enter keeps arriving as repeats; none of them ends the editing.
    (void)pass({press(Key::Enter)});
    (void)pass({press(Key::Enter, none, true)});
    (void)pass({toolkit::TextEvent{"v"}});
    (void)pass();
    EXPECT_EQ(palette().query, "qqzxwv");
}

// Each key goes to an open palette, and the consumed flag tells whether the palette kept it. The
// modifiers must fit exactly: Shift is allowed with Tab, where it reverses the direction, but not
// with Enter.
TEST_F(CommandPalette, TheNavigationKeysAreTakenOnlyAsGiven) {
    struct Case {
        const char* what;
        KeyEvent key;
        bool taken;
    };
    const Case cases[] = {
        {"Down", press(Key::ArrowDown), true},
        {"Up", press(Key::ArrowUp), true},
        {"Tab", press(Key::Tab), true},
        {"Shift+Tab", press(Key::Tab, shift), true},
        {"Ctrl+Tab stays", press(Key::Tab, ctrl), false},
        {"Enter", press(Key::Enter), true},
        {"Ctrl+Enter stays", press(Key::Enter, ctrl), false},
        {"Shift+Enter stays", press(Key::Enter, shift), false},
        {"a letter stays for the search field", press(Key::A), false},
    };
    build();
    settle();
    for (const Case& c : cases) {
        // A key the palette leaves to the search field may end its editing (Shift+Enter does),
        // and the palette closes once the field has let the keyboard go.
        for (int i = 0; i < 2; ++i) (void)pass();
        // The Enter row chooses a command and so closes the palette, which means a later row may
        // have to open it again.
        if (!palette().open) (void)pass({press(Key::K, ctrl)});
        for (int i = 0; i < 2; ++i) (void)pass();
        ASSERT_TRUE(palette().open) << c.what;
        // Calls the palette's two steps directly, the keys before the drawing, instead of the
        // whole interface. No code of the screen below can then consume the event and pass for the
        // palette.
        headless.frame(
            [&](toolkit::Ui&) {
                (void)command_palette::take_keys(headless.context(), *app);
                (void)command_palette::overlay(headless.context(), *app);
            },
            {c.key});
        EXPECT_EQ(!left_in_input(0), c.taken) << c.what;
    }
    // The same repair after the last row. The letter row sent only a key event and no text, so the
    // query typed next starts from an empty field.
    if (!palette().open) (void)pass({press(Key::K, ctrl)});
    for (int i = 0; i < 2; ++i) (void)pass();
    (void)pass({toolkit::TextEvent{"qqzx"}});
    (void)pass();
    // Without matches Enter chooses nothing and the palette stays open.
    EXPECT_TRUE(pass({press(Key::Enter)}).empty());
    EXPECT_TRUE(palette().open);
}

// Builds a list in which each entry matches. matches holds indices into entries, so the size is
// taken before the entry is added: three ids give matches {0, 1, 2}. The command found by the id
// is what a choice later turns into a message.
palette::PaletteRows rows_of(std::initializer_list<std::string_view> ids) {
    palette::PaletteRows rows;
    for (const std::string_view id : ids) {
        rows.matches.push_back(rows.entries.size());
        rows.entries.push_back({std::string(id), "", std::nullopt, actions::find(id)});
    }
    return rows;
}

TEST_F(CommandPalette, TheHighlightStaysOnAMatchingRow) {
    const auto three = rows_of({"translate", "history", "usage"});
    const auto one = rows_of({"usage"});
    const auto nothing = rows_of({});
    struct Case {
        const char* what;
        // Only a reference, so the row lists above are named variables that outlive the table.
        const palette::PaletteRows& rows;
        std::size_t selected;
        std::vector<Move> moves;
        std::size_t after;
    };
    // Each direction counts at most once per frame, and the result is kept within the matches.
    // Down with Up from row 0 ends on 1, which fits one Up taken first and held at the top,
    // followed by one Down. From row 1 the same pair goes to 0 and back to 1. With one match left,
    // row 2 becomes row 0.
    const Case cases[] = {
        {"Down at the last row stays", three, 2, {Move::Down}, 2},
        {"Up at the first row stays", three, 0, {Move::Up}, 0},
        {"Down twice in a frame counts once", three, 0, {Move::Down, Move::Down}, 1},
        {"Up three times in a frame counts once", three, 2, {Move::Up, Move::Up, Move::Up}, 1},
        {"down, then up", three, 1, {Move::Down, Move::Up}, 1},
        {"down, then up at the first row", three, 0, {Move::Down, Move::Up}, 1},
        {"fewer matches bring it back", one, 2, {}, 0},
        {"no match", nothing, 3, {Move::Down}, 0},
    };
    for (const Case& c : cases) {
        PaletteState state;
        command_palette::open(state, {}, Screen::Main);
        // Set after open(), which puts the highlight back to 0.
        state.selected = c.selected;
        EXPECT_FALSE(command_palette::navigate(state, c.rows, c.moves)) << c.what;
        EXPECT_EQ(state.selected, c.after) << c.what;
        EXPECT_TRUE(state.open) << c.what;
    }
}

// The same rule through real key events. Tab counts as a Down, so the three presses share a single
// step from 0 to 1; repeats move the highlight as presses do.
TEST_F(CommandPalette, SeveralArrowsInOneFrameMoveTheHighlightOneRow) {
    build();
    settle();
    (void)pass({press(Key::K, ctrl)});
    for (int i = 0; i < 2; ++i) (void)pass();
    (void)pass({press(Key::ArrowDown), press(Key::ArrowDown), press(Key::Tab)});
    EXPECT_EQ(palette().selected, 1u);
    (void)pass({press(Key::ArrowUp, none, true), press(Key::ArrowUp, none, true)});
    EXPECT_EQ(palette().selected, 0u);
    // Tab was used for the highlight and did not carry the keyboard on to another widget.
    EXPECT_TRUE(headless.context().has_focus(search));
}

TEST_F(CommandPalette, TheHighlightedRowStaysInViewAndANewQueryStartsAtTheTop) {
    build();
    // A text and its translation: more commands than the list shows at once.
    app->view_state.source_text = "Hello";
    app->view_state.result_full_text = "Bonjour";
    app->view_state.result_paragraphs = {"Bonjour"};
    settle();
    (void)pass({press(Key::K, ctrl)});
    for (int i = 0; i < 2; ++i) (void)pass();
    // Collects the rows' rectangles from the accessibility records of the last frame, in list
    // order. Rows scrolled out of sight are expected to have records too, otherwise the count
    // could not exceed the eight that fit.
    const auto items = [&] {
        std::vector<toolkit::Rect> rects;
        for (const auto& r : headless.context().access().records()) {
            if (r.role == toolkit::AccessRole::ListItem) rects.push_back(r.rect);
        }
        return rects;
    };
    const std::size_t count = items().size();
    ASSERT_GT(count, 8u) << "more rows than the list shows";
    // Measured while the list is unscrolled. Both edges stay fixed from here on, and later frames
    // are compared with them.
    const float top = items().front().min.y;
    const float bottom = top + 8 * palette::ROW_HEIGHT;
    // Half a pixel of tolerance absorbs rounding in the scroll offset.
    const auto in_view = [&](std::size_t row) {
        const toolkit::Rect rect = items().at(row);
        return rect.min.y >= top - 0.5f && rect.max.y <= bottom + 0.5f;
    };
    // Starts at 1 because the palette opens with row 0 highlighted. Each step is a press, a
    // release and an idle frame in which the list can follow the highlight.
    for (std::size_t row = 1; row < count; ++row) {
        (void)pass({press(Key::ArrowDown)});
        (void)pass({KeyEvent{Key::ArrowDown, none, false, false}});
        (void)pass();
        ASSERT_EQ(palette().selected, row);
        EXPECT_TRUE(in_view(row)) << "row " << row;
    }
    (void)pass({press(Key::Escape)});

    // Scrolled by the wheel, the highlight staying on the first row; a new query shows its first
    // matches at the top.
    (void)pass({press(Key::K, ctrl)});
    for (int i = 0; i < 2; ++i) (void)pass();
    ASSERT_TRUE(in_view(0)) << "opened at the top";
    (void)pass({toolkit::PointerMovedEvent{items().front().center()}});
    for (int i = 0; i < 6; ++i) (void)pass({toolkit::ScrollEvent{{0, -10}}});
    for (int i = 0; i < 3; ++i) (void)pass();
    // Without this the last check would prove nothing, since a list that never moved is at the top
    // anyway.
    ASSERT_FALSE(in_view(0)) << "the wheel scrolled the list";
    (void)pass({toolkit::TextEvent{"e"}});
    for (int i = 0; i < 2; ++i) (void)pass();
    // The new query must still match more rows than fit; a shorter list could not stay scrolled
    // and would show its top by itself.
    ASSERT_GT(items().size(), 8u);
    EXPECT_FLOAT_EQ(items().front().min.y, top);
}

// Works on the state alone, without drawing. The id 77 merely stands for some widget that had the
// focus before.
TEST_F(CommandPalette, EnterChoosesTheHighlightedRowAndCloses) {
    const auto rows = rows_of({"translate", "history", "usage"});
    PaletteState state;
    command_palette::open(state, toolkit::Id::from_value(77), Screen::Main);
    state.selected = 1;
    state.query = "h";
    const Move enter[] = {Move::Choose};
    // Row 1 of the list is "history", so its message comes back. The query "h" plays no part here,
    // because navigate() gets the rows already filtered.
    EXPECT_EQ(command_palette::navigate(state, rows, enter), UiMessage{UiMessage::OpenHistory{}});
    EXPECT_FALSE(state.open);
    EXPECT_TRUE(state.query.empty());
    // Closing only notes that the focus is owed; return_focus() hands it over in a frame.
    EXPECT_TRUE(state.restore_focus);
    EXPECT_EQ(state.return_focus, 77u);
    // With nothing that matches there is nothing to choose.
    command_palette::open(state, {}, Screen::Main);
    EXPECT_FALSE(command_palette::navigate(state, rows_of({}), enter));
    EXPECT_TRUE(state.open);
}

// Compares the whole state, so a field that one of the three transitions forgets is noticed. The
// old query, row and flag set first have to be wiped by open().
TEST_F(CommandPalette, TheStateChanges) {
    PaletteState state;
    state.query = "old";
    state.selected = 4;
    state.restore_focus = true;
    command_palette::open(state, toolkit::Id::from_value(9), Screen::History);
    EXPECT_EQ(state, (PaletteState{"", 0, 9, true, true, false, Screen::History}));
    state.query = "x";
    command_palette::close(state);
    // close() keeps the id and the screen, as both are needed to decide later whether the focus
    // may go back.
    EXPECT_EQ(state, (PaletteState{"", 0, 9, false, false, true, Screen::History}));
    command_palette::open(state, {}, Screen::Main);
    command_palette::close(state);
    EXPECT_FALSE(state.restore_focus) << "nothing to give the focus back to";
    command_palette::open(state, toolkit::Id::from_value(9), Screen::Main);
    command_palette::drop(state);
    // drop() also forgets the id, so nothing is given back afterwards.
    EXPECT_EQ(state, (PaletteState{"", 0, 0, false, false, false, Screen::Main}));
}

TEST(CommandPaletteGeometry, ThePopupsPlaceAndRows) {
    using toolkit::Rect;
    struct Case {
        const char* what;
        Rect screen;
        std::size_t matches;
        Rect popup;
        std::size_t rows;
    };
    // The popup is 520 wide and centred, 800 giving 140 to 660, or 12 from each side when that is
    // narrower. Its top lies 12% down, 36 of 300, and its height is 38 per row plus 92. At 300
    // high a fifth row would end at 36 + 190 + 92 = 318, past the screen, so four remain. The
    // count stays between 1 and 8.
    const Case cases[] = {
        {"300 high shows 4 rows", {{0, 0}, {800, 300}}, 8, {{140, 36}, {660, 36 + 152 + 92}}, 4},
        {"1200 high shows 8 rows", {{0, 0}, {800, 1200}}, 20, {{140, 144}, {660, 144 + 304 + 92}}, 8},
        {"180 wide gives 200 at left + 12", {{0, 0}, {180, 600}}, 2, {{12, 72}, {212, 72 + 76 + 92}}, 2},
        {"no match keeps one row for its line", {{0, 0}, {400, 600}}, 0, {{12, 72}, {388, 72 + 38 + 92}}, 1},
        {"a short window pulls it up, not above top + 12", {{0, 0}, {800, 100}}, 5, {{140, 12}, {660, 12 + 38 + 92}}, 1},
        {"an offset screen", {{100, 50}, {900, 650}}, 1, {{240, 122}, {760, 122 + 38 + 92}}, 1},
    };
    for (const Case& c : cases) {
        const auto g = command_palette::geometry(c.screen, c.matches);
        EXPECT_EQ(g.rect, c.popup) << c.what;
        EXPECT_EQ(g.visible_rows, c.rows) << c.what;
        EXPECT_EQ(g.list_height, 38.0f * static_cast<float>(c.rows)) << c.what;
    }
}

// An open palette keeps command shortcuts from the screen below. In the second pass Ctrl+K comes
// first and closes it, so by the time the comma is looked at the shortcut counts again.
TEST_F(CommandPalette, ACommandKeyWhileOpenIsNotTheRoutersUntilThePaletteCloses) {
    build();
    settle();
    (void)pass({press(Key::K, ctrl)});
    (void)pass();
    EXPECT_TRUE(pass({press(Key::Comma, ctrl)}).empty());
    EXPECT_EQ(app->view_state.screen, Screen::Main);
    // Closed in the same frame, the shortcut goes through.
    EXPECT_EQ(pass({press(Key::K, ctrl), press(Key::Comma, ctrl)}), std::vector<UiMessage>{UiMessage{UiMessage::OpenPreferences{}}});
    // The pass does more than return the message: the screen has already changed when it ends.
    EXPECT_EQ(app->view_state.screen, Screen::Preferences);
}

TEST_F(CommandPalette, APrimaryClickOutsideDropsItAndOneInsideKeepsTheSearchFocused) {
    build();
    settle();
    (void)pass({press(Key::K, ctrl)});
    (void)pass();
    // Computed from the same inputs as the drawn popup, the screen and the number of matches, so
    // the click points follow the real frame.
    const auto g = command_palette::geometry(headless.context().screen_rect(), palette::filter(*app).matches.size());
    // In the frame's bottom margin, below the rows.
    const toolkit::Vec2 inside{g.rect.min.x + 30, g.rect.max.y - 6};
    (void)pass({toolkit::PointerMovedEvent{inside}});
    (void)pass({toolkit::PointerButtonEvent{inside, toolkit::PointerButton::Primary, true, {}}});
    (void)pass({toolkit::PointerButtonEvent{inside, toolkit::PointerButton::Primary, false, {}}});
    for (int i = 0; i < 2; ++i) (void)pass();
    EXPECT_TRUE(palette().open);
    EXPECT_TRUE(headless.context().has_focus(search));
    // The popup begins at least 12 px from the left edge, so x = 5 is outside it at any width.
    const toolkit::Vec2 outside{5, 590};
    (void)pass({toolkit::PointerButtonEvent{outside, toolkit::PointerButton::Primary, true, {}}});
    // The press alone is enough; no release has been sent yet.
    EXPECT_FALSE(palette().open);
    // Here the click decides where the keyboard goes, so the earlier owner is forgotten instead of
    // being restored.
    EXPECT_EQ(palette().return_focus, 0u);
}

TEST_F(CommandPalette, ClosedWithEscapeItGivesTheFocusBackToTheSourceEditor) {
    build();
    // Before the editor is first drawn: the main screen's appearance already gives it the focus.
    app->view_state.source_text = "Hello";
    settle();
    // Focus can only be asked for through the context of a running frame, and the request comes
    // after the screen is drawn so that it is the last one made.
    headless.frame([&](toolkit::Ui& ui) {
        (void)ui::show(ui, *app);
        ui.ctx().request_focus(source);
    });
    for (int i = 0; i < 2; ++i) (void)pass();
    ASSERT_TRUE(headless.context().has_focus(source));
    (void)pass({press(Key::K, ctrl)});
    // Recorded in the frame that opens the palette, before the search field takes over.
    EXPECT_EQ(palette().return_focus, source.value());
    for (int i = 0; i < 2; ++i) (void)pass();
    ASSERT_TRUE(headless.context().has_focus(search));
    ASSERT_FALSE(headless.context().has_focus(source));
    (void)pass({press(Key::Escape)});
    for (int i = 0; i < 2; ++i) (void)pass();
    EXPECT_TRUE(headless.context().has_focus(source));
    (void)pass({toolkit::TextEvent{" world"}});
    (void)pass();
    // The text lands at the end of the old one, so the editor has its cursor back as well as the
    // focus.
    EXPECT_EQ(app->view_state.source_text, "Hello world");
}

TEST_F(CommandPalette, NoFocusReturnAfterTheScreenChanged) {
    build();
    settle();
    // Frames without the main screen: the source editor it focused when it appeared lets go.
    for (int i = 0; i < 2; ++i) headless.frame([](toolkit::Ui&) {});
    PaletteState& state = palette();
    // Opened for the main screen with the source editor as the owner, then closed, which leaves a
    // pending return that the change of screen must cancel.
    command_palette::open(state, source, Screen::Main);
    command_palette::close(state);
    app->view_state.screen = Screen::Preferences;
    headless.frame([&](toolkit::Ui& ui) {
        command_palette::return_focus(ui.ctx(), *app);
        EXPECT_EQ(ui.ctx().focused_id(), toolkit::Id{});
    });
    // The request is cleared even though it was refused; otherwise it could steal the focus when
    // the main screen comes back.
    EXPECT_EQ(state.return_focus, 0u);
    EXPECT_FALSE(state.restore_focus);
}

}  // namespace
}  // namespace vellumary
