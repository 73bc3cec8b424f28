// Text edits take the frame's Copy, Cut and Paste events: the edit being typed in copies, cuts or
// inserts once, as the library would for its own chords.
#include "src/ui/toolkit/text_edit.h"

#include <gtest/gtest.h>

#include "src/ui/toolkit/headless.h"

namespace vellumary::toolkit {
namespace {

const Modifiers ctrl{.ctrl = true};

// Draws one text edit per frame from `buffer`, `multiline` and `password`, so a test sets these
// before its first frame. What the edit sends to the clipboard collects in `copied`.
class TextEditEvents : public testing::Test {
protected:
    TextEditEvents()
        : headless([this] {
              ContextOptions options;
              // Each reading moves the time on by half a second, so no test has to sleep.
              options.clock = [this] { return now += 0.5; };
              options.write_clipboard = [this](const std::string& text) { copied.push_back(text); };
              return options;
          }()) {}

    void frame(std::vector<InputEvent> events = {}) {
        headless.frame(
            [&](Ui& ui) {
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
        // The edit is drawn once before the pointer arrives; move, press and release then each get
        // a frame of their own.
        frame();
        frame({PointerMovedEvent{{150, 20}}});
        frame({PointerButtonEvent{{150, 20}, PointerButton::Primary, true, {}}});
        frame({PointerButtonEvent{{150, 20}, PointerButton::Primary, false, {}}});
    }

    void select_all() {
        // The release follows in its own frame, so that the key does not stay held for later
        // events.
        frame({KeyEvent{Key::A, ctrl, true, false}});
        frame({KeyEvent{Key::A, ctrl, false, false}});
    }

    // `now` and `copied` stand before `headless`, so they exist before the context that writes to
    // them and outlive it.
    double now = 0;
    std::vector<std::string> copied;
    Headless headless;
    std::string buffer;
    bool multiline = false;
    bool password = false;
};

TEST_F(TextEditEvents, APasteIsInsertedOnceWithoutControlCharacters) {
    buffer = "ab";
    start_editing();
    // The carriage return, line feed and tab drop out and the letters stay, so "xyz" lands behind
    // "ab".
    frame({PasteEvent{"x\r\ny\tz"}});
    EXPECT_EQ(buffer, "abxyz");
    // A frame without events shows that the paste does not go in a second time.
    frame();
    EXPECT_EQ(buffer, "abxyz");
    for (const auto& entry : headless.context().input().entries()) EXPECT_FALSE(std::holds_alternative<PasteEvent>(entry.event));
}

TEST_F(TextEditEvents, AMultiLinePasteKeepsItsLinesAndReplacesTheSelection) {
    multiline = true;
    buffer = "old text";
    start_editing();
    select_all();
    // With all of the old text selected, the paste takes its place; the line feed survives because
    // the edit is multi-line.
    frame({PasteEvent{"first\nsecond"}});
    EXPECT_EQ(buffer, "first\nsecond");
}

TEST_F(TextEditEvents, CopyAndCutTakeTheSelectionOrASingleLineWhole) {
    buffer = "Grüße";
    start_editing();
    frame({CopyEvent{}});
    EXPECT_EQ(copied, std::vector<std::string>{"Grüße"}) << "a single line without a selection copies whole";
    EXPECT_EQ(buffer, "Grüße");
    // Without a selection a cut takes the whole line as the copy did, but also empties the buffer.
    frame({CutEvent{}});
    EXPECT_EQ(copied.back(), "Grüße");
    EXPECT_EQ(buffer, "");
}

TEST_F(TextEditEvents, AMultiLineEditWithoutASelectionCopiesNothing) {
    multiline = true;
    buffer = "one\ntwo";
    start_editing();
    // The whole-line rule of a single-line edit does not hold here: without a selection the copy
    // writes nothing and the cut removes nothing.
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
    // All three arrive in one frame. The cut has to leave "sk-" standing, or the paste would give
    // "secret" alone.
    frame({CopyEvent{}, CutEvent{}, PasteEvent{"secret"}});
    EXPECT_TRUE(copied.empty());
    EXPECT_EQ(buffer, "sk-secret");
}

TEST_F(TextEditEvents, AnEditNotBeingEditedLeavesTheEventsAlone) {
    buffer = "idle";
    frame();
    frame({PasteEvent{"ignored"}, CopyEvent{}});
    EXPECT_EQ(buffer, "idle");
    EXPECT_TRUE(copied.empty());
    // The edit was drawn but not clicked, so the events must stay unconsumed and available to
    // others.
    for (const auto& entry : headless.context().input().entries()) EXPECT_FALSE(entry.consumed);
}

}  // namespace
}  // namespace vellumary::toolkit
