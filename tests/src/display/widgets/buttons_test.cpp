/*
 * Checks the size, colours, input handling and painting of buttons, and the common width of
 * segments. Width and colour functions are called directly with worked values. The other tests run
 * a button through headless frames and then look at its Response, its accessibility record or the
 * tessellated draw data. Input is spread over several frames, because hovering and clicking depend
 * on what earlier frames saw.
 */
#include "src/display/widgets/buttons.h"

#include <gtest/gtest.h>

#include "widget_fixture.h"
#include <imgui.h>

#include <cmath>

#include "src/display/toolkit/headless.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::widgets {
namespace {

using toolkit::InputEvent;
using toolkit::PointerButton;
using toolkit::PointerButtonEvent;
using toolkit::PointerMovedEvent;
using toolkit::Ui;

TEST(ButtonWidth, RoundsUpTheLargerOfLabelPlusPaddingAndMinimum) {
    struct Case {
        float label;
        float padding;
        float minimum;
        float width;
    };
    // Padding counts on both sides: 40 + 2 * 16 = 72, and 39.2 + 32 = 71.2 rounds up to 72. A
    // value that is not a number counts as zero, so a label of 10 with neither padding nor minimum
    // usable stays 10.
    const Case cases[] = {
        {40, 16, 0, 72}, {40, 16, 170, 170}, {39.2f, 16, 0, 72}, {0, 16, 0, 32},
        {0, 12, 100, 100}, {std::nanf(""), 16, 0, 32}, {10, std::nanf(""), std::nanf(""), 10},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(button_width(c.label, c.padding, c.minimum), c.width) << c.label << " " << c.minimum;
    }
}

// Also demands full opacity, so a colour that lost its alpha fails even when the three channels
// match.
bool same(Rgba c, int r, int g, int b) { return c.r == r && c.g == g && c.b == b && c.a == 255; }

TEST(ButtonColours, TheWorkedColours) {
    // The second argument is the hover amount, from 0 at rest to 1 fully hovered. colour_test.cpp
    // expects the same numbers from the plain arithmetic, so a change to the palette touches both
    // tables.
    EXPECT_TRUE(same(secondary_surface(PEARL, 0).top, 209, 210, 212));
    EXPECT_TRUE(same(secondary_surface(PEARL, 0).bottom, 192, 193, 196));
    EXPECT_TRUE(same(secondary_surface(PEARL, 1).top, 217, 218, 221));
    EXPECT_TRUE(same(secondary_surface(PEARL, 1).bottom, 202, 203, 205));
    EXPECT_TRUE(same(secondary_surface(GRAPHITE, 0).top, 74, 77, 83));
    EXPECT_TRUE(same(secondary_surface(GRAPHITE, 0).bottom, 44, 46, 51));
    EXPECT_TRUE(same(secondary_surface(GRAPHITE, 1).top, 80, 83, 89));
    EXPECT_TRUE(same(secondary_surface(GRAPHITE, 1).bottom, 49, 51, 57));
    EXPECT_TRUE(same(primary_bottom(PEARL, 0.5f), 59, 91, 195));
    EXPECT_TRUE(same(quiet_label(PEARL, 0.5f), 37, 39, 43));
    EXPECT_TRUE(same(quiet_label(GRAPHITE, 0.5f), 203, 206, 213));
}

struct ButtonFixture : test::WidgetFixture {};

TEST_F(ButtonFixture, SizeAccessibilityAndDisplayOrder) {
    const std::string hebrew = "\u05D0\u05D1 (\u05D2)";
    toolkit::Response r;
    frame([&](Ui& ui) { r = button(ui, hebrew, hebrew, ButtonStyle::Secondary, 0, 16); });
    // Measured in visual order, the order in which the label is drawn, and in the button's own
    // font; the expected width then adds 16 on each side and rounds up.
    const float shown = text_width(fonts, strong(14), std::string(bidi::visual_order(hebrew).text()));
    EXPECT_FLOAT_EQ(r.rect.width(), std::ceil(shown + 32));
    EXPECT_FLOAT_EQ(r.rect.height(), 34);
    const auto* record = headless.context().access().find(r.id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->role, toolkit::AccessRole::Button);
    EXPECT_EQ(record->label, hebrew) << "the accessible label stays in logical order";

    frame([&](Ui& ui) { r = button(ui, "", "Empty", ButtonStyle::Primary, 0, 12); });
    // An empty label leaves only the padding, 2 * 12.
    EXPECT_FLOAT_EQ(r.rect.width(), 24);
}

TEST_F(ButtonFixture, ClickPointsAndTheDisabledAreaSensesNoClick) {
    toolkit::Response r;
    bool disabled = false;
    auto body = [&](Ui& ui) {
        // Read by reference each time the body runs, so setting the flag later disables the same
        // button without a second body.
        if (disabled) ui.disable();
        r = button(ui, "Go", "Go", ButtonStyle::Primary, 100, 16);
    };
    frame(body, {PointerMovedEvent{{20, 10}}});
    // A frame without new input, so hover and cursor are read with the pointer already resting on
    // the button.
    auto out = frame(body);
    EXPECT_TRUE(r.hovered);
    EXPECT_EQ(out.cursor, toolkit::CursorIcon::PointingHand);
    frame(body, {PointerButtonEvent{{20, 10}, PointerButton::Primary, true, {}}});
    // Press and release arrive in separate frames, and the click is reported in the frame of the
    // release.
    frame(body, {PointerButtonEvent{{20, 10}, PointerButton::Primary, false, {}}});
    EXPECT_TRUE(r.clicked);
    EXPECT_EQ(headless.context().access().find(r.id)->event, toolkit::AccessEvent::Clicked);

    disabled = true;
    // The same press and release as before, so only the disabled area can account for the missing
    // click.
    frame(body, {PointerButtonEvent{{20, 10}, PointerButton::Primary, true, {}}});
    frame(body, {PointerButtonEvent{{20, 10}, PointerButton::Primary, false, {}}});
    EXPECT_FALSE(r.clicked);
    EXPECT_FALSE(headless.context().access().find(r.id)->enabled);
}

TEST_F(ButtonFixture, QuietButtonAtRestPaintsOnlyItsLabel) {
    // Counted through the tessellated frame, over a frame that draws only the label's text.
    auto count = [&](const std::function<void(Ui&)>& body) {
        frame(body);
        frame(body);
        std::size_t vertices = 0;
        const auto* data = headless.context().draw_data();
        // Sums over all draw lists, so a background painted into another list would still be
        // counted.
        for (int i = 0; i < data->CmdListsCount; ++i) vertices += static_cast<std::size_t>(data->CmdLists[i]->VtxBuffer.Size);
        return vertices;
    };
    // The baseline uses the same text and font as the button. The colour may differ, since it does
    // not change the number of vertices.
    const auto text_only = count([&](Ui& ui) { label(ui, "Quit", strong(14), Rgba::white()); });
    const auto quiet = count([&](Ui& ui) { (void)button(ui, "Quit", "Quit", ButtonStyle::Quiet, 0, 16); });
    const auto secondary = count([&](Ui& ui) { (void)button(ui, "Quit", "Quit", ButtonStyle::Secondary, 0, 16); });
    EXPECT_EQ(quiet, text_only);
    // Guards the comparison above: a button that does paint a surface has to show up in the count.
    EXPECT_GT(secondary, quiet);
}

TEST_F(ButtonFixture, SegmentWidthHasAFloorOf84) {
    const std::string_view short_labels[] = {"A", "B"};
    EXPECT_FLOAT_EQ(segment_width(fonts, short_labels), 84);
    const std::string_view long_labels[] = {"A", "Automatic detection"};
    // The widest label decides for all segments, with 32 added for the padding before rounding up.
    EXPECT_FLOAT_EQ(segment_width(fonts, long_labels), std::ceil(32 + text_width(fonts, strong(14), long_labels[1])));
}

}  // namespace
}  // namespace vellumary::widgets
