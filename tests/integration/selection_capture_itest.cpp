// The hot-key capture against another X client's selection and real clipboard owners.
#include "src/app/hotkeys/selection_capture.h"

#include <gtest/gtest.h>

#include <future>

#include "src/platform/clipboard.h"
#include "support/process.h"
#include "support/selection_client.h"
#include "x_wait.h"

namespace vellumary::app {
namespace {

// The event that one capture thread posts, or none within the limit.
std::optional<AppEvent::SelectionCaptured> capture_on_thread(HotkeyAction action, bool copy) {
    // The queue's callback holds its own references to the promise and the flag, so a capture that
    // posts after the time limit below does not touch locals of a function that has already
    // returned.
    auto posted = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    auto queue = std::make_shared<EventQueue>([posted, once](const AppEvent&) {
        // A second set_value on the same promise would throw, so only the first event completes
        // it; later ones are still counted after the drain.
        std::call_once(*once, [&] { posted->set_value(); });
    });
    if (!start_selection_worker(threads::system_spawner(), {selection_reader, queue, action, copy})) return std::nullopt;
    if (posted->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
    auto events = queue->drain();
    // Exactly one event is accepted: a second one, or one of another type, reads as no capture at
    // all.
    if (events.size() != 1 || !events[0].get_if<AppEvent::SelectionCaptured>()) return std::nullopt;
    return *events[0].get_if<AppEvent::SelectionCaptured>();
}

TEST(SelectionCapture, TheCopyChordBringsTheSelectionUntrimmed) {
    test::SelectionClient editor("  the words I marked \n");
    ASSERT_TRUE(editor.wait_until_focused());
    // The clipboard starts with other text, so the expected result can only come from the editor's
    // copy.
    ASSERT_TRUE(clipboard::write_text("the user's own clipboard"));

    const auto captured = capture_on_thread(HotkeyAction::Improve, true);
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->result, SelectionResult("  the words I marked \n"));
    EXPECT_EQ(captured->action, HotkeyAction::Improve);
    EXPECT_EQ(editor.copies(), 1);
}

TEST(SelectionCapture, ASelectionAlreadyOnTheClipboardIsTaken) {
    test::SelectionClient editor("same words");
    ASSERT_TRUE(editor.wait_until_focused());
    // With equal text on both sides, the clipboard's content cannot show that a copy took place;
    // the editor's copy count does.
    ASSERT_TRUE(clipboard::write_text("same words"));

    EXPECT_EQ(selection_reader(true), SelectionResult("same words"));
    EXPECT_EQ(editor.copies(), 1);
}

TEST(SelectionCapture, WithoutTheCopyFlagTheClipboardSetByAnotherProgramIsTaken) {
    test::SelectionClient editor("not this");
    ASSERT_TRUE(editor.wait_until_focused());
    // With -quiet xclip stays in the foreground, so this child owns the clipboard for as long as
    // it lives.
    test::ChildProcess xclip({"xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"},
                             " from xclip\t");
    ASSERT_TRUE(test::eventually([] { return clipboard::read_text() == " from xclip\t"; }));

    const auto captured = capture_on_thread(HotkeyAction::Translate, false);
    ASSERT_TRUE(captured.has_value());
    EXPECT_EQ(captured->result, SelectionResult(" from xclip\t"));
    // The focused editor has a different selection, and a count of zero shows that no copy chord
    // reached it.
    EXPECT_EQ(editor.copies(), 0);
}

}  // namespace
}  // namespace vellumary::app
