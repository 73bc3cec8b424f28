// Copying the selection of another X client with a synthesized Ctrl+C, and the window in front.
#include <gtest/gtest.h>

#include "src/platform/clipboard.h"
#include "src/platform/keys.h"
#include "src/platform/selection.h"
#include "src/platform/windows.h"
#include "support/selection_client.h"
#include "x_wait.h"

namespace vellumary {
namespace {

TEST(Selection, CtrlCSentByTheProgramCopiesTheSelectionOfTheClientInFront) {
    test::SelectionClient editor("the selected words");
    ASSERT_TRUE(editor.wait_until_focused());
    const auto front = windows::foreground_window();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->window, editor.window());

    // Text unlike the selection lets the checks below tell the captured text from the saved one.
    ASSERT_TRUE(clipboard::write_text("the user's own clipboard"));
    PlatformSelection selection(ReplacePlatform::system());
    const auto captured = selection.capture();
    // The streamed part runs only when the assertion fails, so error() is never read from a result
    // that holds a value.
    ASSERT_TRUE(captured.has_value()) << static_cast<int>(captured.error().kind);
    EXPECT_EQ(captured->text, "the selected words");
    EXPECT_EQ(captured->saved, "the user's own clipboard");
    EXPECT_EQ(editor.copies(), 1);

    // Putting the old text back is the caller's step, made with what capture returned in saved.
    ASSERT_TRUE(selection.restore_clipboard(*captured->saved));
    EXPECT_EQ(clipboard::read_text(), "the user's own clipboard");
}

TEST(Selection, BringingAWindowToTheFrontWithoutAWindowManagerSetsTheFocus) {
    test::SelectionClient first("one");
    ASSERT_TRUE(first.wait_until_focused());
    // Created only once the first client has the focus, so the second ends up in front.
    test::SelectionClient second("two");
    ASSERT_TRUE(second.wait_until_focused());
    ASSERT_EQ(windows::foreground_window()->window, second.window());
    // The call returns false here even though the focus does move, so the next check reads the
    // foreground window itself.
    EXPECT_FALSE(windows::bring_to_front(first.window()));
    EXPECT_EQ(windows::foreground_window()->window, first.window());
}

}  // namespace
}  // namespace vellumary
