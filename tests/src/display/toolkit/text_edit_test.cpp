// Text edits take the frame's Copy, Cut and Paste events: the edit being typed in copies, cuts or
// inserts once. Tables of key sequences against the text, the caret (shown by typing a mark where
// it stands) and the selection (shown by copying it).
#include "src/display/toolkit/text_edit.h"

#include <gtest/gtest.h>

#include <array>

#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"

namespace vellumary::toolkit {
namespace {

const Modifiers ctrl{.ctrl = true};

// Drives one text edit frame by frame in a headless context. Tests set buffer and the flags, call
// start_editing, send events through frame or press, then read buffer and copied. The edit keeps
// the same id in each frame, so caret, selection and undo history carry over from one call to the
// next.
class TextEditEvents : public testing::Test {
protected:
    TextEditEvents()
        : headless([this] {
              ContextOptions options;
              // Time moves by step each time the clock is read, so tests control the spacing of
              // clicks without waiting.
              options.clock = [this] { return now += step; };
              options.write_clipboard = [this](const std::string& text) { copied.push_back(text); };
              return options;
          }()) {
        // The edits lay out their text in the program's fonts, baked before the first frame.
        Fonts& fonts = headless.context().fonts();
        // Without a system lookup the layout does not depend on the fonts installed on the
        // machine.
        fonts.set_system_font_lookup(nullptr);
        widgets::install_fonts(fonts);
        fonts.rebuild();
    }

    void frame(std::vector<InputEvent> events = {}) {
        headless.frame(
            [&](Ui& ui) {
                // The options are built anew in each frame from the members, so a flag set by a
                // test takes effect at the next frame.
                TextEditOptions options;
                options.multiline = multiline;
                options.password = password;
                options.min_size = {300, 60};
                (void)text_edit(ui, Id::make("edit"), buffer, options);
            },
            std::move(events));
    }

    // Clicked into, so that the edit is the one being edited.
    void start_editing() {
        // The first frame shows the edit before the pointer reaches it. Move, press and release
        // then get a frame each. The point lies right of the short texts used here, so the caret
        // lands at their end.
        frame();
        frame({PointerMovedEvent{{150, 20}}});
        frame({PointerButtonEvent{{150, 20}, PointerButton::Primary, true, {}}});
        frame({PointerButtonEvent{{150, 20}, PointerButton::Primary, false, {}}});
    }

    void select_all() {
        frame({KeyEvent{Key::A, ctrl, true, false}});
        frame({KeyEvent{Key::A, ctrl, false, false}});
    }

    // Presses and releases a key in two frames.
    void press(Key key, Modifiers modifiers = {}) {
        frame({KeyEvent{key, modifiers, true, false}});
        frame({KeyEvent{key, modifiers, false, false}});
    }

    // The selection, as a copy takes it; empty when nothing is selected.
    std::string selection() {
        // Compares the number of clipboard writes, since an old entry in copied would look like a
        // new one. Use it with multiline set: a single line without a selection copies whole, and
        // a password copies nothing.
        const std::size_t before = copied.size();
        frame({CopyEvent{}});
        return copied.size() > before ? copied.back() : std::string();
    }

    // The text with a mark typed where the caret is (replacing the selection).
    std::string with_caret() {
        // Changes the buffer: the mark stays in it and a selection is lost. Call selection() first
        // when both are wanted.
        frame({TextEvent{"|"}});
        return buffer;
    }

    // now, step and copied are declared before headless because its options capture them and
    // members are initialised in this order; the clock may be read while headless is being built.
    double now = 0;
    double step = 0.5;
    // Everything written to the clipboard, oldest first.
    std::vector<std::string> copied;
    Headless headless;
    std::string buffer;
    bool multiline = false;
    bool password = false;
};

TEST_F(TextEditEvents, APasteIsInsertedOnceWithoutControlCharacters) {
    buffer = "ab";
    start_editing();
    // The carriage return and line feed are dropped and the tab stays, so "x\r\ny\tz" goes in as
    // "xy\tz" after "ab".
    frame({PasteEvent{"x\r\ny\tz"}});
    EXPECT_EQ(buffer, "abxy\tz") << "a single line keeps the tab and leaves out the line break";
    // A frame without events shows that the paste is not applied a second time.
    frame();
    EXPECT_EQ(buffer, "abxy\tz");
    for (const auto& entry : headless.context().input().entries()) EXPECT_FALSE(std::holds_alternative<PasteEvent>(entry.event));
}

TEST_F(TextEditEvents, AMultiLinePasteKeepsItsLinesAndReplacesTheSelection) {
    multiline = true;
    buffer = "old text";
    start_editing();
    select_all();
    frame({PasteEvent{"first\nsecond"}});
    EXPECT_EQ(buffer, "first\nsecond");
}

TEST_F(TextEditEvents, CopyAndCutTakeTheSelectionOrASingleLineWhole) {
    buffer = "Grüße";
    start_editing();
    frame({CopyEvent{}});
    EXPECT_EQ(copied, std::vector<std::string>{"Grüße"}) << "a single line without a selection copies whole";
    EXPECT_EQ(buffer, "Grüße");
    // Still without a selection, so the cut takes the whole line as the copy did, and empties the
    // buffer.
    frame({CutEvent{}});
    EXPECT_EQ(copied.back(), "Grüße");
    EXPECT_EQ(buffer, "");
}

TEST_F(TextEditEvents, AMultiLineEditWithoutASelectionCopiesNothing) {
    multiline = true;
    buffer = "one\ntwo";
    start_editing();
    // With nothing selected in a multi-line edit, neither event writes to the clipboard or changes
    // the text.
    frame({CopyEvent{}, CutEvent{}});
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(buffer, "one\ntwo");
    select_all();
    frame({CutEvent{}});
    EXPECT_EQ(copied, std::vector<std::string>{"one\ntwo"});
    EXPECT_EQ(buffer, "");
}

TEST_F(TextEditEvents, APasswordIsNeverCopiedButTakesAPaste) {
    password = true;
    buffer = "sk-";
    start_editing();
    // All three in one frame: had the cut worked, "sk-" would be gone before the paste. The paste
    // follows it instead.
    frame({CopyEvent{}, CutEvent{}, PasteEvent{"secret"}});
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(buffer, "sk-secret");
}

TEST_F(TextEditEvents, AnEditNotBeingEditedLeavesTheEventsAlone) {
    buffer = "idle";
    // No click, so the edit is shown but not being edited.
    frame();
    frame({PasteEvent{"ignored"}, CopyEvent{}});
    EXPECT_EQ(buffer, "idle");
    EXPECT_TRUE(copied.empty());
    // Unconsumed events remain available to whatever else handles input in the frame.
    for (const auto& entry : headless.context().input().entries()) EXPECT_FALSE(entry.consumed);
}

const Modifiers shift{.shift = true};
const Modifiers ctrl_shift{.ctrl = true, .shift = true};

struct KeyStep {
    Key key;
    Modifiers modifiers;
};

struct KeyCase {
    // Becomes the test's name suffix, so it must be unique in the table and use letters, digits
    // and underscores only.
    const char* name;
    const char* text;
    std::vector<KeyStep> keys;
    const char* selected;     // what a copy takes afterwards
    const char* with_caret;   // the text with "|" typed afterwards
};

class KeySequences : public TextEditEvents, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeySequences, MoveSelectAndEditAsExpected) {
    const KeyCase& c = GetParam();
    // Multi-line, so that a missing selection copies as an empty string rather than as the whole
    // text.
    multiline = true;
    buffer = c.text;
    start_editing();
    for (const auto& k : c.keys) press(k.key, k.modifiers);
    // The order matters: the mark typed by with_caret replaces the selection. In ShiftSelects,
    // "ab" is copied first and then overwritten, which leaves "|c".
    EXPECT_EQ(selection(), c.selected);
    EXPECT_EQ(with_caret(), c.with_caret);
}

const Modifiers none{};

// Cases that depend on the caret start with ctrl+Home or ctrl+End, because the click in
// start_editing leaves it wherever the text happens to lie. Ctrl+Right stops at the start of the
// next word, not at the end of the current one: in "one\n\n  two" it crosses the empty line and
// the two spaces and stands before "two". In Thai, Khmer and Japanese the word ends are found
// without spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, KeySequences,
    testing::Values(
        KeyCase{"RightFromStart", "abc", {{Key::Home, ctrl}, {Key::ArrowRight, none}, {Key::ArrowRight, none}}, "", "ab|c"},
        KeyCase{"LeftFromEnd", "abc", {{Key::End, ctrl}, {Key::ArrowLeft, none}}, "", "ab|c"},
        KeyCase{"WordRight", "one two three", {{Key::Home, ctrl}, {Key::ArrowRight, ctrl}}, "", "one |two three"},
        KeyCase{"WordLeft", "one two three", {{Key::End, ctrl}, {Key::ArrowLeft, ctrl}}, "", "one two |three"},
        KeyCase{"WordRightOnToTheNextLine", "one\n\n  two", {{Key::Home, ctrl}, {Key::ArrowRight, ctrl}}, "", "one\n\n  |two"},
        KeyCase{"WordLeftBackToThePreviousLine", "one two\n\nthree", {{Key::End, ctrl}, {Key::ArrowLeft, ctrl}, {Key::ArrowLeft, ctrl}},
                "", "one |two\n\nthree"},
        KeyCase{"WordRightInThai", "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22\u0E40\u0E1B\u0E47\u0E19",
                {{Key::Home, ctrl}, {Key::ArrowRight, ctrl}}, "", "\u0E20\u0E32\u0E29\u0E32|\u0E44\u0E17\u0E22\u0E40\u0E1B\u0E47\u0E19"},
        KeyCase{"WordLeftInKhmer", "\u1781\u17D2\u1789\u17BB\u17C6\u179F\u17D2\u179A\u17A1\u17B6\u1789\u17CB\u1797\u17B6\u179F\u17B6",
                {{Key::End, ctrl}, {Key::ArrowLeft, ctrl}}, "",
                "\u1781\u17D2\u1789\u17BB\u17C6\u179F\u17D2\u179A\u17A1\u17B6\u1789\u17CB|\u1797\u17B6\u179F\u17B6"},
        KeyCase{"WordRightInJapanese", "\u6771\u4EAC\u306B\u884C\u304D\u307E\u3059",
                {{Key::Home, ctrl}, {Key::ArrowRight, ctrl}}, "", "\u6771\u4EAC|\u306B\u884C\u304D\u307E\u3059"},
        KeyCase{"OverAnEmoji", "a\U0001F600b", {{Key::Home, ctrl}, {Key::ArrowRight, none}, {Key::ArrowRight, none}}, "",
                "a\U0001F600|b"},
        KeyCase{"DeleteAnExtensionBCharacter", "\U00020000x", {{Key::Home, ctrl}, {Key::Delete, none}}, "", "|x"},
        KeyCase{"BackspaceAnEmoji", "x\U0001F600", {{Key::End, ctrl}, {Key::Backspace, none}}, "", "x|"},
        KeyCase{"DownALine", "ab\ncd", {{Key::Home, ctrl}, {Key::ArrowRight, none}, {Key::ArrowDown, none}}, "", "ab\nc|d"},
        KeyCase{"UpThenEnd", "ab\ncd", {{Key::End, ctrl}, {Key::ArrowUp, none}, {Key::End, none}}, "", "ab|\ncd"},
        KeyCase{"HomeOfALine", "ab\ncd", {{Key::End, ctrl}, {Key::Home, none}}, "", "ab\n|cd"},
        KeyCase{"ShiftSelects", "abc", {{Key::Home, ctrl}, {Key::ArrowRight, shift}, {Key::ArrowRight, shift}}, "ab", "|c"},
        KeyCase{"ShiftEndSelectsToTheLineEnd", "ab\ncd", {{Key::Home, ctrl}, {Key::End, shift}}, "ab", "|\ncd"},
        KeyCase{"CtrlShiftEndSelectsToTheEnd", "ab\ncd", {{Key::Home, ctrl}, {Key::ArrowRight, none}, {Key::End, ctrl_shift}},
                "b\ncd", "a|"},
        KeyCase{"SelectAll", "one\ttwo", {{Key::A, ctrl}}, "one\ttwo", "|"},
        KeyCase{"EnterBreaksTheLine", "ab", {{Key::End, ctrl}, {Key::Enter, none}}, "", "ab\n|"},
        KeyCase{"EscapeKeepsTheText", "abc", {{Key::End, ctrl}, {Key::Escape, none}}, "", "abc|"},
        KeyCase{"UndoAndRedo", "abc", {{Key::End, ctrl}, {Key::Backspace, none}, {Key::Z, ctrl}}, "", "abc|"},
        KeyCase{"RedoWithCtrlY", "abc", {{Key::End, ctrl}, {Key::Backspace, none}, {Key::Z, ctrl}, {Key::Y, ctrl}}, "", "ab|"},
        KeyCase{"RedoWithCtrlShiftZ", "abc",
                {{Key::End, ctrl}, {Key::Backspace, none}, {Key::Z, ctrl}, {Key::Z, ctrl_shift}}, "", "ab|"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

struct PasteCase {
    const char* name;
    // A std::string, because one case contains a NUL, at which a C string would end.
    std::string pasted;
    std::string kept;
};

class Pastes : public TextEditEvents, public testing::WithParamInterface<PasteCase> {};

// The buffer starts empty, so afterwards it holds exactly what the paste let through.
TEST_P(Pastes, KeepEveryScalarAndReplaceIllFormedBytesOnce) {
    multiline = true;
    start_editing();
    frame({PasteEvent{GetParam().pasted}});
    EXPECT_EQ(buffer, GetParam().kept);
}

// A sequence cut short gives one U+FFFD for the part that was valid so far: E2 82 gives one. Bytes
// that cannot belong together give one each: ED may not be followed by A0, so ED A0 80 gives
// three, and C0 AF gives two. A lone carriage return is dropped like the other controls. The
// literals are split before "b" and "c" because those letters would be read as further hex digits,
// and the explicit length 6 keeps the text after the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, Pastes,
    testing::Values(PasteCase{"EmojiAndExtensionB", "Hello \U0001F600 world \U00020BB7", "Hello \U0001F600 world \U00020BB7"},
                    PasteCase{"TabsStay", "Name\tAge", "Name\tAge"},
                    PasteCase{"CarriageReturnLineFeedBecomesALineFeed", "a\r\nb\rc", "a\nbc"},
                    PasteCase{"NulAndControlsLeftOut", std::string("a\0b\x01\x1b" "c", 6), "abc"},
                    PasteCase{"ALoneInvalidByte", "a\xff" "b", "a\uFFFDb"},
                    PasteCase{"ATruncatedSequenceAtTheEnd", "a\xe2\x82", "a\uFFFD"},
                    PasteCase{"ATruncatedSequenceBeforeAValidOne", "\xe2\x82\xe2\x82\xac", "\uFFFD\u20AC"},
                    PasteCase{"AnEncodedLoneSurrogate", "x\xed\xa0\x80y", "x\uFFFD\uFFFD\uFFFDy"},
                    PasteCase{"AnOverlongSlash", "\xc0\xaf", "\uFFFD\uFFFD"}),
    [](const testing::TestParamInfo<PasteCase>& info) { return std::string(info.param.name); });

TEST_F(TextEditEvents, HugePastesAreKeptWholeAndTypingGoesOnAtTheirEnd) {
    multiline = true;
    // One row of 1,048,576 letters without a break, against 100,000 short lines: one stresses
    // wrapping within a line, the other the number of lines.
    const std::string one_long_line(std::size_t{1} << 20, 'w');
    std::string many_lines;
    for (int i = 0; i < 100'000; ++i) many_lines += "x\n";
    for (const std::string* pasted : std::array<const std::string*, 2>{&one_long_line, &many_lines}) {
        // Also removes the mark that with_caret left in the round before.
        buffer.clear();
        start_editing();
        frame({PasteEvent{*pasted}});
        ASSERT_EQ(buffer.size(), pasted->size());
        EXPECT_EQ(with_caret(), *pasted + "|");
    }
}

TEST_F(TextEditEvents, APasteInsideTheTextIsOneStepToUndoAndRedo) {
    multiline = true;
    buffer = "Grüße, Welt";
    start_editing();
    press(Key::Home, ctrl);
    // Five presses pass the five letters of "Grüße", although ü and ß take two bytes each in
    // UTF-8.
    for (int i = 0; i < 5; ++i) press(Key::ArrowRight);
    frame({PasteEvent{"\U0001F600 neue\tZeile\r\n\xff"}});
    const std::string pasted = "Grüße\U0001F600 neue\tZeile\n\uFFFD, Welt";
    ASSERT_EQ(buffer, pasted);
    // One undo must take back the whole paste, although it holds an emoji, a line break and a
    // replaced byte.
    press(Key::Z, ctrl);
    EXPECT_EQ(buffer, "Grüße, Welt");
    press(Key::Y, ctrl);
    EXPECT_EQ(buffer, pasted);
    // The caret stands after the pasted text, counted over its characters.
    press(Key::ArrowRight);
    // After the redo the caret is behind U+FFFD, so one step to the right passes the comma.
    EXPECT_EQ(with_caret(), "Grüße\U0001F600 neue\tZeile\n\uFFFD,| Welt");
}

TEST_F(TextEditEvents, APasteOverASelectionIsUndoneBackToTheSelectedText) {
    multiline = true;
    buffer = "first\nsecond";
    start_editing();
    select_all();
    frame({PasteEvent{"third"}});
    ASSERT_EQ(buffer, "third");
    // The text is checked after both undos; that a single one restores a text pasted over is
    // checked in the megabyte test.
    press(Key::Z, ctrl);
    press(Key::Z, ctrl);
    EXPECT_EQ(buffer, "first\nsecond");
}

// A megabyte replaced by a letter, pasted over or deleted comes back byte for byte, ill-formed
// bytes included, and goes again on redo.
TEST_F(TextEditEvents, UndoAndRedoTakeBackEditsOfAMegabyte) {
    multiline = true;
    // Repeats a line of Latin, Hebrew and an emoji, plus the bytes E1 80, a sequence cut short.
    // Text set by the app keeps such bytes, whereas a paste would replace them, so undo has to
    // restore them unchanged.
    std::string original;
    while (original.size() < (std::size_t{1} << 20)) original += "Gr\xC3\xBC\xC3\x9F""e \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80 \xE1\x80 line\n";
    struct Edit {
        const char* name;
        std::vector<InputEvent> events;
        std::string after;
    };
    const std::vector<Edit> edits = {
        {"typed over", {TextEvent{"x"}}, "x"},
        {"pasted over", {PasteEvent{"two\nlines"}}, "two\nlines"},
        {"deleted", {KeyEvent{Key::Backspace, {}, true, false}}, ""},
        {"deleted forward", {KeyEvent{Key::Delete, {}, true, false}}, ""},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        buffer = original;
        start_editing();
        select_all();
        // Each edit is a single frame and must be a single step: one ctrl+Z brings everything
        // back.
        frame(edit.events);
        ASSERT_EQ(buffer, edit.after);
        press(Key::Z, ctrl);
        // Sizes first, and the contents through EXPECT_TRUE, so that a failure does not print two
        // megabyte strings.
        ASSERT_EQ(buffer.size(), original.size());
        EXPECT_TRUE(buffer == original);
        press(Key::Y, ctrl);
        EXPECT_EQ(buffer, edit.after);
        press(Key::Z, ctrl);
        EXPECT_TRUE(buffer == original);
        press(Key::Escape);
    }
}

TEST_F(TextEditEvents, TypingAfterThePasteKeepsCharactersBeyondTheBasicPlane) {
    multiline = true;
    buffer = "\U0001F600";
    start_editing();
    // The events of one frame apply in the order given: the caret moves to the end, then the
    // character, the tab and the paste follow one another.
    frame({KeyEvent{Key::End, ctrl, true, false}, TextEvent{"\U00020000"}, TextEvent{"\t"}, PasteEvent{"\U0001F601"}});
    EXPECT_EQ(buffer, "\U0001F600\U00020000\t\U0001F601");
}

TEST_F(TextEditEvents, TextTheAppPutsInWhileEditingIsShownAndTheCaretClamped) {
    multiline = true;
    buffer = "a long text typed first";
    start_editing();
    press(Key::End, ctrl);
    // The caret stands at 23, the end of the old text, but the new one has 9 characters. It has to
    // be pulled back to 9, where the mark then appears.
    buffer = "file text";
    frame();
    EXPECT_EQ(buffer, "file text");
    EXPECT_EQ(with_caret(), "file text|");
}

TEST_F(TextEditEvents, HomeAndEndStayOnTheWrappedRow) {
    multiline = true;
    std::string text;
    // With "last" this makes 154 characters without a line break, enough to wrap, so rows and
    // lines differ.
    for (int i = 0; i < 30; ++i) text += "word ";
    text += "last";
    buffer = text;
    start_editing();
    press(Key::End, ctrl);
    press(Key::Home);
    const std::string marked = with_caret();
    const auto mark = marked.find('|');
    ASSERT_NE(mark, std::string::npos);
    EXPECT_GT(mark, 0u) << "Home went to the start of the text, not of the wrapped row";
    // Rows break after a space, so the character before the start of a wrapped row is one.
    EXPECT_EQ(marked[mark - 1], ' ');
    // The mark takes one place, so what follows it in marked begins at mark + 1 and matches the
    // original from mark on.
    EXPECT_EQ(marked.substr(mark + 1), text.substr(mark)) << "the rest of the row follows the caret";
}

TEST_F(TextEditEvents, UpAndDownMoveByWrappedRows) {
    multiline = true;
    std::string text;
    for (int i = 0; i < 30; ++i) text += "word ";
    buffer = text + "\nnext";
    start_editing();
    press(Key::Home, ctrl);
    press(Key::ArrowDown);
    // Brings the caret to the start of the row that Down reached, so that its position shows which
    // row it is.
    press(Key::Home);
    const std::string marked = with_caret();
    const auto mark = marked.find('|');
    ASSERT_NE(mark, std::string::npos);
    EXPECT_GT(mark, 0u) << "Down stayed on the first row";
    EXPECT_LT(mark, text.size()) << "Down went past the wrapped rows to the next line";
    EXPECT_EQ(marked[mark - 1], ' ');
    // Deletes the typed mark, which puts text and wrapping back as they were and leaves the caret
    // at the start of the second row.
    frame({KeyEvent{Key::Backspace, {}, true, false}});
    press(Key::ArrowUp);
    press(Key::ArrowUp);
    EXPECT_EQ(with_caret().find('|'), 0u) << "Up from the second row reaches the first and stops there";
}

TEST_F(TextEditEvents, DoubleClickSelectsAWordAndTripleClickALine) {
    multiline = true;
    // Keeps the clicks close enough in time to count together; the default step of 0.5 moves the
    // clock ten times as far at each read.
    step = 0.05;
    buffer = "alpha beta\ngamma";
    start_editing();
    const Vec2 at{4, 5};  // in "alpha"
    auto click = [&] {
        frame({PointerButtonEvent{at, PointerButton::Primary, true, {}}});
        frame({PointerButtonEvent{at, PointerButton::Primary, false, {}}});
    };
    click();
    click();
    EXPECT_EQ(selection(), "alpha");
    // The third click still counts with the first two, although the copy took a frame in between.
    // The line is selected with its line break.
    click();
    EXPECT_EQ(selection(), "alpha beta\n");
}

TEST_F(TextEditEvents, DoubleClickSelectsAWordOfAScriptWithoutSpaces) {
    multiline = true;
    step = 0.05;
    // Eleven code points without a space, of which the first four form the first word.
    buffer = "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22\u0E40\u0E1B\u0E47\u0E19";
    start_editing();
    const Vec2 at{4, 5};  // in the first word
    for (int k = 0; k < 2; ++k) {
        frame({PointerButtonEvent{at, PointerButton::Primary, true, {}}});
        frame({PointerButtonEvent{at, PointerButton::Primary, false, {}}});
    }
    EXPECT_EQ(selection(), "\u0E20\u0E32\u0E29\u0E32");
}

TEST_F(TextEditEvents, DraggingSelects) {
    // Needed for the check to mean something: a single line would copy "abcdefghij" whole even if
    // the drag had selected nothing.
    multiline = true;
    buffer = "abcdefghij";
    start_editing();
    frame({PointerMovedEvent{{0, 5}}});
    frame({PointerButtonEvent{{0, 5}, PointerButton::Primary, true, {}}});
    // Moves beyond the last letter while the button is down, so the selection runs to the end of
    // the text and must outlast the release.
    frame({PointerMovedEvent{{200, 5}}});
    frame({PointerButtonEvent{{200, 5}, PointerButton::Primary, false, {}}});
    EXPECT_EQ(selection(), "abcdefghij");
}

}  // namespace
}  // namespace vellumary::toolkit
