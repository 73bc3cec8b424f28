/*
 * Tests the drop-down in two layers: the pure functions that place the pop-up and blend the button
 * colours, and then the live widget driven by clicks, keys and scrolling. The live tests share a
 * fixture that feeds each pick back into the current index, as a caller would, and read the
 * outcome from the accessibility records of the last frame. A click that opens the list is
 * followed by an empty frame before its rows are counted.
 */
#include "src/display/widgets/dropdown.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "widget_fixture.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/display/toolkit/headless.h"
#include "support/scroll_vertices.h"

namespace vellumary::widgets {
namespace {

using toolkit::Rect;

TEST(DropdownPlacement, OpensWhereThereIsRoom) {
    const Rect screen{{0, 0}, {800, 600}};
    struct Case {
        const char* name;
        Rect button;
        std::size_t choices;
        Rect popup;
    };
    // A row is 30 px and the pop-up adds 6 px of padding at both ends, so three choices give 3 *
    // 30 + 12 = 102 px; the cap is 320. The gap to the button is 6 px. Room is measured to 8 px
    // inside the screen: with the button ending at 562, 600 - 8 - 562 leaves 30 px below. When
    // neither side has room, one row plus padding (42 px) is kept, even though it then ends at 610
    // on a 600 px screen.
    const Case cases[] = {
        {"three choices, no scrolling", {{100, 100}, {300, 134}}, 3, {{100, 140}, {300, 242}}},
        {"twenty-nine choices are capped", {{100, 100}, {300, 134}}, 29, {{100, 140}, {300, 460}}},
        {"30 px below and 200 above: above", {{100, 208}, {300, 562}}, 29, {{100, 2}, {300, 202}}},
        {"30 px below and 30 above: below, 42 tall", {{100, 38}, {300, 562}}, 29, {{100, 568}, {300, 610}}},
        {"a narrow button gives a 180 px list", {{100, 100}, {220, 134}}, 3, {{100, 140}, {280, 242}}},
        {"kept 8 px inside the right edge", {{700, 100}, {790, 134}}, 3, {{612, 140}, {792, 242}}},
        {"kept 8 px inside the left edge", {{-50, 100}, {40, 134}}, 3, {{8, 140}, {188, 242}}},
        {"no choices", {{100, 100}, {300, 134}}, 0, {{100, 140}, {300, 152}}},
        {"a huge list", {{100, 100}, {300, 134}}, static_cast<std::size_t>(-1), {{100, 140}, {300, 460}}},
    };
    for (const auto& c : cases) {
        const Rect r = dropdown_placement(c.button, screen, c.choices);
        EXPECT_FLOAT_EQ(r.min.x, c.popup.min.x) << c.name;
        EXPECT_FLOAT_EQ(r.min.y, c.popup.min.y) << c.name;
        EXPECT_FLOAT_EQ(r.max.x, c.popup.max.x) << c.name;
        EXPECT_FLOAT_EQ(r.max.y, c.popup.max.y) << c.name;
    }
}

bool same(Rgba c, int r, int g, int b) { return c.r == r && c.g == g && c.b == b && c.a == 255; }

// Hover and press are amounts from 0 to 1. Full press takes the hovered fill to nine tenths,
// rounded: 193 becomes 174 in the light palette and 58 becomes 52 in the dark one. The inputs 7
// and -3 give the same fill as 1 and 0.
TEST(DropdownColours, RestHoverAndPress) {
    EXPECT_TRUE(same(dropdown_button_colours(PEARL, 0, 0).fill, 0xbe, 0xbf, 0xc3));
    EXPECT_TRUE(same(dropdown_button_colours(PEARL, 0, 0).outline, 0x4c, 0x4e, 0x53));
    EXPECT_TRUE(same(dropdown_button_colours(GRAPHITE, 0, 0).fill, 0x30, 0x34, 0x3a));
    EXPECT_TRUE(same(dropdown_button_colours(PEARL, 1, 0).fill, 193, 194, 198));
    EXPECT_TRUE(same(dropdown_button_colours(PEARL, 1, 0).outline, 59, 61, 65));
    EXPECT_TRUE(same(dropdown_button_colours(GRAPHITE, 1, 0).fill, 58, 62, 68));
    EXPECT_TRUE(same(dropdown_button_colours(GRAPHITE, 1, 0).outline, 175, 178, 184));
    EXPECT_TRUE(same(dropdown_button_colours(PEARL, 1, 1).fill, 174, 175, 178));
    EXPECT_TRUE(same(dropdown_button_colours(GRAPHITE, 1, 1).fill, 52, 56, 61));
    EXPECT_TRUE(same(dropdown_button_colours(PEARL, 7, -3).fill, 193, 194, 198)) << "clamped to 0..1";
}

}  // namespace
}  // namespace vellumary::widgets

namespace vellumary::widgets {
namespace {

struct PickerFixture : test::WidgetFixture {
    std::vector<std::string> choices{"English", "Deutsch", "العربية"};
    std::uint64_t current = 0;
    std::optional<std::size_t> picked;
    // The pick is applied only after the widget has returned, so the button shows the new choice
    // from the next frame on. The lambda holds this, so it works on whatever the test last wrote
    // to choices and current.
    std::function<void(toolkit::Ui&)> body = [this](toolkit::Ui& ui) {
        picked = dropdown(ui, "Target language", current, choices, 200);
        if (picked) current = *picked;
    };
    void frame(std::vector<toolkit::InputEvent> events = {}) { WidgetFixture::frame(body, std::move(events)); }
    void click(toolkit::Vec2 at) { WidgetFixture::click(body, at); }
    // Rows are recorded only while the list is open, so zero means closed. The count includes rows
    // scrolled out of view.
    [[nodiscard]] std::size_t rows() {
        std::size_t n = 0;
        for (const auto& r : headless.context().access().records()) n += r.role == toolkit::AccessRole::ListItem;
        return n;
    }
};

TEST_F(PickerFixture, ClickOpensARowPicksAndClosesEscapeClosesWithoutAPick) {
    frame();
    EXPECT_EQ(rows(), 0u);
    EXPECT_EQ(headless.context().access().records().front().label, "Target language: English");
    click({100, 17});
    frame();
    EXPECT_EQ(rows(), 3u);
    // Rows start 6 px inside the pop-up, which opens 6 px under the button.
    click({100, 34 + 6 + 6 + 30 + 15});
    // The click lands at y = 91. Rows begin at 46, so the second one spans 76 to 106 and 91 is its
    // middle.
    EXPECT_EQ(current, 1u);
    frame();
    EXPECT_EQ(rows(), 0u) << "a pick closes the list";

    click({100, 17});
    frame();
    ASSERT_EQ(rows(), 3u);
    // Key down and key up go in separate frames. The consumed flag belongs to this frame's first
    // event, so it has to be read before the next frame runs.
    frame({toolkit::KeyEvent{toolkit::Key::Escape, {}, true, false}});
    EXPECT_TRUE(headless.context().input().entries().at(0).consumed) << "the open list takes the Escape that closes it";
    frame({toolkit::KeyEvent{toolkit::Key::Escape, {}, false, false}});
    EXPECT_EQ(rows(), 0u);
    EXPECT_EQ(current, 1u);
    frame({toolkit::KeyEvent{toolkit::Key::Escape, {}, true, false}});
    EXPECT_FALSE(headless.context().input().entries().at(0).consumed) << "closed, it leaves the next one to the screen";
    frame({toolkit::KeyEvent{toolkit::Key::Escape, {}, false, false}});

    click({100, 17});
    click({700, 500});  // outside
    frame();
    EXPECT_EQ(rows(), 0u);
}

TEST_F(PickerFixture, AnIndexPastTheListShowsAnEmptyButtonAndNoSelectedRow) {
    // With three choices, 99 matches none of them: the label keeps its prefix with nothing after
    // it, and the list can still be opened.
    current = 99;
    frame();
    EXPECT_EQ(headless.context().access().records().front().label, "Target language: ");
    click({100, 17});
    frame();
    for (const auto& r : headless.context().access().records()) {
        if (r.role == toolkit::AccessRole::ListItem) {
            EXPECT_EQ(r.selected, false) << r.label;
        }
    }
}


TEST_F(PickerFixture, AListScrolledDownStillPaintsTheRowsItShowsAndKeepsThemWhenOpenedAgain) {
    choices.clear();
    for (int i = 0; i < 30; ++i) choices.push_back("Language number " + std::to_string(i));
    click({100, 17});
    frame();
    ASSERT_EQ(rows(), 30u);
    // The row count stays at 30 whether or not anything is drawn, so painting is judged by the
    // number of vertices in the scrolled area.
    const std::size_t at_top = vellumary::test::scroll_vertices(headless.context());
    EXPECT_GT(at_top, 200u) << "the first rows are painted";
    const toolkit::Vec2 over_list{100, 200};
    // Scroll events carry no position, so the pointer is first moved over the list in a frame of
    // its own.
    frame({toolkit::PointerMovedEvent{over_list}});
    for (int i = 0; i < 6; ++i) frame({toolkit::ScrollEvent{{0, -10}}});
    frame();
    // Half the count at the top is the bound because other row labels give other vertex counts; a
    // list that had lost most of its rows would fall below it.
    EXPECT_GT(vellumary::test::scroll_vertices(headless.context()), at_top / 2) << "the last rows are painted";
    // The row under the pointer is the one a click picks, and it was painted where it is.
    click(over_list);
    ASSERT_TRUE(current >= 20u) << current;
    // Opened again, the list keeps its scroll and shows its rows there.
    click({100, 17});
    frame();
    ASSERT_EQ(rows(), 30u);
    EXPECT_GT(vellumary::test::scroll_vertices(headless.context()), at_top / 2);
}

}  // namespace
}  // namespace vellumary::widgets
