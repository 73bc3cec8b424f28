/*
 * Checks the geometry and behaviour of check boxes, choice rows and steppers. The layout functions
 * are tested with plain numbers and no context, while the widgets run in headless frames and are
 * clicked at places worked out from what an earlier frame reported. The state stays with the
 * caller: a check box changes the bool it is given, whereas a choice row and a stepper only report
 * what happened. For right-to-left labels the drawn vertices are examined, as the response does
 * not say where the box and the text ended up.
 */
#include "src/display/widgets/toggles.h"

#include <gtest/gtest.h>

#include "widget_fixture.h"

#include <cmath>

#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_layout.h"
#include "support/draw_order.h"

namespace vellumary::widgets {
namespace {

using toolkit::InputEvent;
using toolkit::PointerButton;
using toolkit::PointerButtonEvent;
using toolkit::PointerMovedEvent;
using toolkit::Ui;

TEST(CheckboxRow, BoxAndFirstLineShareACentreLine) {
    struct Case {
        float line;
        float text_height;
        float text_top;
        float box_top;
        float height;
    };
    // The box is 20 high, and its centre has to meet that of the first line: 2 + 10 = 5 + 7 for a
    // line of 14, and 5 + 10 = 2 + 13 for a line of 26. Further lines leave both tops alone and
    // only make the row higher, as in 5 + 42 + 2 = 49.
    const Case cases[] = {
        {14, 14, 5, 2, 24},       // one line lower than the box
        {14, 42, 5, 2, 49},       // three lines: text_top + text + 2
        {14, 0, 5, 2, 24},        // empty label
        {26, 26, 2, 5, 30},       // a line taller than the box
    };
    for (const auto& c : cases) {
        const auto row = checkbox_row(c.line, c.text_height);
        EXPECT_FLOAT_EQ(row.text_top, c.text_top);
        EXPECT_FLOAT_EQ(row.box_top, c.box_top);
        EXPECT_FLOAT_EQ(row.height, c.height) << c.line << " " << c.text_height;
    }
    // Box and gap take 30 of the width. For 50 that would leave 20, so the lower limit of 40
    // applies, and NaN ends up at that limit too.
    EXPECT_FLOAT_EQ(checkbox_wrap_width(400), 370);
    EXPECT_FLOAT_EQ(checkbox_wrap_width(50), 40);
    EXPECT_FLOAT_EQ(checkbox_wrap_width(std::nanf("")), 40);
}

TEST(ChoiceRow, MarkerAndFirstLineCentredAndTwoMoreThanTheTaller) {
    struct Case {
        float line;
        float text_height;
        float text_top;
        float box_top;
        float height;
    };
    // There is no margin above: the 20-high marker starts at 0 with its centre at 10, which a line
    // of 14 meets at 3 + 7. A line of 26 starts at 0 itself and pushes the marker down to 3, as 3
    // + 10 = 13. The height ends 2 below the lower of the two, so three lines give 3 + 42 + 2 =
    // 47.
    const Case cases[] = {
        {14, 14, 3, 0, 22},   // one line lower than the marker
        {14, 42, 3, 0, 47},   // three lines
        {26, 26, 0, 3, 28},   // a line taller than the marker
        {20, 0, 0, 0, 22},    // empty label
    };
    for (const auto& c : cases) {
        const auto row = choice_row_layout(c.line, c.text_height);
        EXPECT_FLOAT_EQ(row.text_top, c.text_top);
        EXPECT_FLOAT_EQ(row.box_top, c.box_top);
        EXPECT_FLOAT_EQ(row.height, c.height) << c.line << " " << c.text_height;
    }
}

TEST(StepperWidth, SampleWidthPlusSixteenAtLeastSixtyTwo) {
    EXPECT_FLOAT_EQ(stepper_value_width(20), 62);
    // The sum 50.2 + 16 = 66.2 is rounded up, so the value is never given less room than it needs.
    // A sample of 20 would give only 36 and is raised to 62.
    EXPECT_FLOAT_EQ(stepper_value_width(50.2f), 67);
    EXPECT_FLOAT_EQ(stepper_value_width(-100), 62);
    EXPECT_FLOAT_EQ(stepper_value_width(std::nanf("")), 62);
}

// Gives these tests a suite name of their own; the frame and click helpers come from the base.
struct ToggleFixture : test::WidgetFixture {};

TEST_F(ToggleFixture, ClickingTheLabelTogglesAndReportsTheState) {
    bool ticked = false;
    toolkit::Response r;
    auto body = [&](Ui& ui) { r = checkbox(ui, ticked, "Copy the translation"); };
    // The first frame is needed to learn where the row lies, since the clicks are placed relative
    // to r.rect.
    frame(body);
    EXPECT_FLOAT_EQ(r.rect.height(), 24);
    // A point 60 from the left is past the box and its gap and so meets the label; the later click
    // at 10 meets the box. Either one has to toggle the state.
    click(body, {r.rect.min.x + 60, r.rect.min.y + 10});
    EXPECT_TRUE(ticked);
    EXPECT_TRUE(r.changed);
    const auto* record = headless.context().access().find(r.id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->role, toolkit::AccessRole::CheckBox);
    EXPECT_EQ(record->selected, std::optional<bool>(true));
    click(body, {r.rect.min.x + 10, r.rect.min.y + 10});
    EXPECT_FALSE(ticked);
}

TEST_F(ToggleFixture, AChoiceRowIsClickedAnywhereAndReportsItsSelectedState) {
    toolkit::Response r;
    bool selected = false;
    auto body = [&](Ui& ui) { r = choice_row(ui, selected, "Grok (xAI), with an API key"); };
    frame(body);
    const float width = r.rect.width();
    click(body, {r.rect.max.x - 2, r.rect.center().y});  // far right of the label
    EXPECT_TRUE(r.clicked);
    // Hovering or pressing must not change the width, or rows in a list would shift under the
    // pointer.
    EXPECT_EQ(r.rect.width(), width);
    const auto* record = headless.context().access().find(r.id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->role, toolkit::AccessRole::ListItem);
    EXPECT_EQ(record->label, "Grok (xAI), with an API key");
    // A set optional holding false is expected, which is not the same as an empty one: the row
    // reports that it has a selected state and that it is off.
    EXPECT_EQ(record->selected, std::optional<bool>(false));
    // The row chooses nothing itself: the caller's state says which row is selected.
    selected = true;
    frame(body);
    EXPECT_EQ(headless.context().access().find(r.id)->selected, std::optional<bool>(true));
}

TEST_F(ToggleFixture, LongRightToLeftLabelWraps) {
    bool ticked = false;
    toolkit::Response r;
    std::string label;
    for (int i = 0; i < 12; ++i) label += "\u05E9\u05DC\u05D5\u05DD ";
    frame([&](Ui& ui) {
        // A width of 160 leaves 160 - 30 = 130 for the label, too little for its twelve words on
        // one line.
        auto narrow = ui.child({{0, 0}, {160, 400}}, toolkit::Direction::TopDown);
        r = checkbox(narrow, ticked, label);
    });
    EXPECT_GT(r.rect.height(), 24) << "more than one line";
}

TEST(CheckboxPlaces, ARightToLeftRowIsMirrored) {
    const toolkit::Rect row{{10, 100}, {410, 124}};
    const CheckboxRow layout{3, 2, 24};
    // Left to right, the box takes 10 to 30 and the text starts at 40. Mirrored, the box takes 390
    // to 410 and the text ends at 380, so the gap of 10 stays between them. The direction leaves
    // the vertical places alone: 100 + 2 for the box and 100 + 3 for the text.
    const SidePlaces left = side_places(row, layout, 370, false);
    EXPECT_EQ(left.box, (toolkit::Rect{{10, 102}, {30, 122}}));
    EXPECT_EQ(left.text, (toolkit::Rect{{40, 103}, {410, 124}}));
    const SidePlaces right = side_places(row, layout, 370, true);
    EXPECT_EQ(right.box, (toolkit::Rect{{390, 102}, {410, 122}}));
    EXPECT_EQ(right.text, (toolkit::Rect{{10, 103}, {380, 124}}));
}

// Where the check box's label and box were painted: the span of the label's glyphs (drawn in the
// text colour) and whether something else was drawn at the row's right end.
struct PaintedRow {
    // The span starts inside out, so the first vertex sets both ends. If no glyph is found, the
    // left end stays greater than the right and the test's ASSERT_LT fails.
    float text_left = 1e9f;
    float text_right = -1e9f;
    bool drawn_at_right_end = false;
};

TEST_F(ToggleFixture, ABoxStandsBesideItsRightToLeftLabelAtTheRightEdge) {
    for (const bool arabic : {true, false}) {
        const std::string label = arabic ? "الاتصال بالمزوّد"
                                         : "Connect in advance";
        bool ticked = true;
        toolkit::Response r;
        const auto body = [&](Ui& ui) {
            auto area = ui.child({{0, 0}, {400, 100}}, toolkit::Direction::TopDown);
            r = checkbox(area, ticked, label);
        };
        frame(body);
        frame(body);
        // The label is told from everything else by its colour alone, so the palette's colour is
        // converted to the packed form that is compared with the vertices.
        const std::uint32_t text = current_palette(headless.context()).text.straight_abgr();
        PaintedRow painted;
        for (const auto& v : ::vellumary::test::drawn_vertices(headless.context())) {
            // Vertices outside the row say nothing about it. Inside it, a vertex in another colour
            // counts as the box only within the last box width before 400.
            if (!r.rect.contains(v.pos)) continue;
            if (v.colour == text) {
                painted.text_left = std::min(painted.text_left, v.pos.x);
                painted.text_right = std::max(painted.text_right, v.pos.x);
            } else if (v.pos.x > 400 - CHECKBOX_BOX) {
                painted.drawn_at_right_end = true;
            }
        }
        ASSERT_LT(painted.text_left, painted.text_right) << arabic;
        if (arabic) {
            // With an indent of 30 the label should end at 370, with 1 to spare for glyph edges.
            // The lower bound of 362 shows that the text is set against the gap and not just
            // somewhere to the left; the other branch checks the same at the left edge.
            EXPECT_LE(painted.text_right, 400 - CHECKBOX_LABEL_INDENT + 1) << "the label ends the gap before the box";
            EXPECT_GT(painted.text_right, 400 - CHECKBOX_LABEL_INDENT - 8);
            EXPECT_TRUE(painted.drawn_at_right_end) << "the box";
        } else {
            EXPECT_GE(painted.text_left, CHECKBOX_LABEL_INDENT - 1);
            EXPECT_LT(painted.text_left, CHECKBOX_LABEL_INDENT + 8);
            EXPECT_FALSE(painted.drawn_at_right_end);
        }
    }
}

TEST_F(ToggleFixture, StepperButtonsGiveTheirSteps) {
    std::optional<std::int8_t> step;
    toolkit::Rect control;
    bool disabled = false;
    auto body = [&](Ui& ui) {
        // Disabling affects what is added afterwards, so it has to come before the stepper. The
        // flag is captured by reference, which lets one body serve both states.
        if (disabled) ui.disable();
        // Only the top left corner is used: the cursor before the call is where the stepper will
        // start, so both corners are set to it.
        control = {ui.cursor(), ui.cursor()};
        step = stepper(ui, "30", "365", "Fewer days", "More days");
    };
    frame(body);
    // The value's room is measured from the sample "365" and not from the "30" shown, so the
    // buttons do not move as the number changes. The control is v + 70 wide, and a point 19 in
    // from either end lies on a button.
    const float v = stepper_value_width(text_width(headless.context().fonts(), strong(15), "365"));
    click(body, {control.min.x + 19, control.min.y + 20});
    EXPECT_EQ(step, std::optional<std::int8_t>(-1));
    click(body, {control.min.x + v + 70 - 19, control.min.y + 20});
    EXPECT_EQ(step, std::optional<std::int8_t>(1));
    // A step belongs to the frame of its click. A frame without one gives no step, so a caller
    // that applies the result in each frame does not count a click twice.
    frame(body);
    EXPECT_FALSE(step.has_value());
    disabled = true;
    // This is the spot that gave -1 before, so only the disabling can account for the missing
    // step.
    click(body, {control.min.x + 19, control.min.y + 20});
    EXPECT_FALSE(step.has_value());
}

}  // namespace
}  // namespace vellumary::widgets
