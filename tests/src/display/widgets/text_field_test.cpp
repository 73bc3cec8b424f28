/*
 * Drives single-line fields, a password field and the multi-line editor through a headless context
 * with simulated clicks, text and keys, then looks at the caller's buffer, the response and the
 * accessibility records. The fixture tests wrap their widgets in a body that runs anew for each
 * frame, so the buffers and the response live outside it. A field is clicked to give it the focus
 * before anything is typed, and the results are read after the frame that carried the input.
 */
#include "src/display/widgets/text_field.h"

#include <gtest/gtest.h>

#include "widget_fixture.h"
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "src/display/toolkit/headless.h"
#include "src/display/toolkit/text_edit.h"
#include "src/display/widgets/palette.h"

namespace vellumary::widgets {
namespace {

using toolkit::AccessRole;
using toolkit::InputEvent;
using toolkit::PointerButton;
using toolkit::PointerButtonEvent;
using toolkit::PointerMovedEvent;
using toolkit::Rect;
using toolkit::Ui;

struct FieldFixture : test::WidgetFixture {
    // Gives the first record with the role, or null if there is none, so of two inputs with one
    // role only the first is seen. The tests look the record up again after another frame instead
    // of keeping the pointer.
    const toolkit::AccessRecord* record(AccessRole role) {
        for (const auto& r : headless.context().access().records()) {
            if (r.role == role) return &r;
        }
        return nullptr;
    }
};

// Zero is ruled out even for the empty name. The radius is half the height, 34 / 2 = 17, but at
// most 255, so a height of 1000 does not give 500; NaN gives 0.
TEST(TextInputId, NamedFieldsDifferAndNeverHashToZero) {
    EXPECT_EQ(text_input_id("source"), text_input_id("source"));
    EXPECT_NE(text_input_id("source"), text_input_id("prefs-system-prompt"));
    EXPECT_NE(text_input_id("").value(), 0u);
    EXPECT_EQ(pill_radius(34), 17);
    EXPECT_EQ(pill_radius(1000), 255);
    EXPECT_EQ(pill_radius(std::nanf("")), 0);
}

TEST_F(FieldFixture, TypingEditsTheBufferAndReportsTheField) {
    std::string text;
    toolkit::Response r;
    const auto id = text_input_id("search");
    auto body = [&](Ui& ui) { r = text_field(ui, 240, id, text, "Search", "Search the history", false, true); };
    frame(body);
    ASSERT_NE(record(AccessRole::TextInput), nullptr);
    EXPECT_EQ(record(AccessRole::TextInput)->label, "Search the history");
    click(body, {100, 17});
    frame(body, {toolkit::TextEvent{"héllo"}});
    EXPECT_EQ(text, "héllo");
    // The next run of body overwrites r, so changed is checked before another frame.
    EXPECT_TRUE(r.changed);
    frame(body);
    EXPECT_TRUE(r.has_focus);
    EXPECT_EQ(record(AccessRole::TextInput)->value, "héllo");
}

// Typed characters can linger in the library's queue, the input log, the spare room of the string
// and the undo record. The first two have to be empty right after the typing frame, the other two
// once the focus has moved away.
TEST_F(FieldFixture, PasswordFieldIsAPasswordInputAndItsCopiesAreWipedOnFocusLoss) {
    std::string key = "sk-";
    std::string other;
    toolkit::Response r;
    auto body = [&](Ui& ui) {
        r = text_field(ui, 240, text_input_id("key"), key, "API key", "API key", true, false);
        (void)text_field(ui, 240, text_input_id("address"), other, "Address", "Address", false, false);
    };
    frame(body);
    ASSERT_NE(record(AccessRole::PasswordInput), nullptr);
    EXPECT_TRUE(record(AccessRole::PasswordInput)->value.empty()) << "the key is never reported";
    click(body, {100, 17});
    frame(body, {toolkit::TextEvent{"secret-key-123456789"}, toolkit::TextEvent{"s"}});
    ASSERT_EQ(key, "sk-secret-key-123456789s");
    ImGuiIO& io = headless.context().library_context()->IO;
    // A queue without storage would let the loop pass without looking at a single character. The
    // loop runs to Capacity and not Size because shrinking an ImVector leaves the old characters
    // in its memory.
    ASSERT_GT(io.InputQueueCharacters.Capacity, 0);
    for (int i = 0; i < io.InputQueueCharacters.Capacity; ++i) {
        ASSERT_EQ(io.InputQueueCharacters.Data[i], 0) << "a typed character left in the library's queue at " << i;
    }
    for (const auto& entry : headless.context().input().entries()) {
        const auto* t = std::get_if<toolkit::TextEvent>(&entry.event);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->text.empty()) << "left in the input log: " << t->text;
        EXPECT_TRUE(entry.consumed);
        // Looks beyond size() up to capacity(), since clearing a string sets its length to 0 but
        // need not overwrite its characters.
        EXPECT_EQ(std::string_view(t->text.data(), t->text.capacity()).find_first_not_of('\0'), std::string_view::npos);
    }
    // Each press is released in a frame of its own, so the next one counts as a new press. Five of
    // them take "6789s" off the end.
    for (int i = 0; i < 5; ++i) {  // deleting leaves the tail in the buffer's spare room
        frame(body, {toolkit::KeyEvent{toolkit::Key::Backspace, {}, true, false}});
        frame(body, {toolkit::KeyEvent{toolkit::Key::Backspace, {}, false, false}});
    }
    ASSERT_EQ(key, "sk-secret-key-12345");
    // The field must still have the focus at this point, so that the click below is what takes it
    // away.
    ASSERT_TRUE(headless.context().text_edit_focused());
    click(body, {100, 17 + 34 + 3});  // the address field takes the focus
    frame(body);
    EXPECT_FALSE(r.has_focus);
    EXPECT_EQ(key, "sk-secret-key-12345") << "the field keeps the key the user typed";
    // The string owns capacity + 1 bytes. Index size holds the terminating zero, so the spare
    // bytes run from size + 1 to capacity, which makes capacity - size of them: with size 19 and a
    // capacity of 30, the 11 bytes from 20 to 30.
    const std::string_view spare(key.data() + key.size() + 1, key.capacity() - key.size());
    EXPECT_EQ(spare.find_first_not_of('\0'), std::string_view::npos);
    // The deleted tail is gone from the undo record: undo in the field again brings nothing back.
    click(body, {100, 17});
    frame(body, {toolkit::KeyEvent{toolkit::Key::Z, {.ctrl = true}, true, false}});
    EXPECT_EQ(key, "sk-secret-key-12345");
}

TEST_F(FieldFixture, EditorKeepsItsTextAndReportsAMultilineInput) {
    std::string text;
    auto body = [&](Ui& ui) {
        (void)text_editor(ui, {{10, 10}, {400, 200}}, "source", text, "Type or paste text", "Source text");
    };
    frame(body);
    const auto* rec = record(AccessRole::MultilineTextInput);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->label, "Source text");
    click(body, {100, 40});
    frame(body, {toolkit::TextEvent{"שלום"}});
    // The buffer must hold the letters in the order they were typed, whatever order they are drawn
    // in.
    EXPECT_EQ(text, "שלום");
}

// In a right-to-left interface the empty editor's caret stands at the right, where its
// placeholder begins; in a left-to-right one at the left.
TEST_F(FieldFixture, AnEmptyEditorsCaretStandsWhereItsPlaceholderBegins) {
    struct Case {
        const char* placeholder;
        bool at_right;
    };
    // Only the placeholder differs between the two cases, so its text alone has to decide the
    // side.
    for (const Case c : {Case{"\u0627\u0643\u062A\u0628 \u0627\u0644\u0646\u0635", true}, Case{"Type or paste text", false}}) {
        SCOPED_TRACE(c.placeholder);
        std::string text;
        const Rect box{{10, 10}, {400, 200}};
        auto body = [&](Ui& ui) { (void)text_editor(ui, box, "source", text, c.placeholder, "Source text"); };
        frame(body);
        click(body, {100, 40});
        const auto caret = frame(body).text_input_rect;
        ASSERT_TRUE(caret.has_value());
        // The text area lies 10 inside the box, from 20 to 400 for a box from 10 to 410. At the
        // right the caret's left edge is expected at 399, one short of the edge, so that the caret
        // still fits inside.
        const float inner_left = box.min.x + 10;
        const float inner_right = box.max.x - 10;
        if (c.at_right) {
            EXPECT_NEAR(caret->min.x, inner_right - 1, 2);
        } else {
            EXPECT_NEAR(caret->min.x, inner_left, 2);
        }
        // Both cases use the name "source", so a frame without the editor separates them.
        frame([](Ui&) {});
    }
}

}  // namespace
}  // namespace vellumary::widgets
