// The area's layout: a wrapping row starts a new line for an item that would pass its right edge,
// one line height and the vertical spacing lower, and never before a line's first item.
#include "src/display/toolkit/ui.h"

#include <gtest/gtest.h>

#include <vector>

#include "src/display/toolkit/headless.h"

namespace vellumary::toolkit {
namespace {

struct WrapCase {
    const char* name;
    std::vector<float> widths;
    std::vector<Vec2> places;
    float bottom;
};

TEST(WrappingRow, ItemsThatPassTheEdgeStartANewLine) {
    // A row 100 wide at (10, 20), 8 between items and between lines, items 30 tall (the second 40).
    const std::vector<WrapCase> cases{
        {"all on one line", {40, 52}, {{10, 20}, {58, 20}}, 60},
        {"the third wraps", {40, 40, 30}, {{10, 20}, {58, 20}, {10, 68}}, 98},
        {"exactly to the edge stays", {40, 52, 10}, {{10, 20}, {58, 20}, {10, 68}}, 98},
        {"wider than the row: alone on its line", {140, 20}, {{10, 20}, {10, 58}}, 98},
    };
    for (const WrapCase& c : cases) {
        Headless headless;
        std::vector<Vec2> places;
        float bottom = 0;
        (void)headless.frame([&](Ui& root) {
            Ui row = root.child({{10, 20}, {110, 400}}, Direction::LeftToRightWrapping);
            row.set_item_spacing({8, 8});
            for (std::size_t i = 0; i < c.widths.size(); ++i) {
                const float height = i == 1 ? 40 : 30;
                places.push_back(row.allocate_exact_size({c.widths[i], height}, Sense::hover()).rect.min);
            }
            bottom = row.content_bottom();
        });
        EXPECT_EQ(places, c.places) << c.name;
        EXPECT_EQ(bottom, c.bottom) << c.name;
    }
}

}  // namespace
}  // namespace vellumary::toolkit
