/*
 * Checks that fit_in_work_area moves a window's outer rectangle into one of the given areas and
 * shrinks it only when it is too large.
 */
#include <gtest/gtest.h>

#include <vector>

#include "src/display/toolkit/window.h"

namespace vellumary::toolkit {
namespace {

TEST(FitInWorkArea, TheWholeFrameLandsInsideTheAreaThatHoldsMostOfIt) {
    const std::vector<DisplayRect> small{{0, 0, 800, 600}};
    // A panel of 30 px at the top of the first monitor, a second monitor to its right.
    const std::vector<DisplayRect> two{{0, 30, 1280, 994}, {1280, 0, 1920, 1080}};
    struct Case {
        const char* what;
        DisplayRect outer;
        // A reference to one of the two lists above, which outlive the table.
        const std::vector<DisplayRect>& areas;
        DisplayRect fitted;
    };
    // Rectangles are x, y, width and height. The window at 2900 overlaps the second monitor by
    // 300, whose right edge is 1280 + 1920 = 3200, so it moves to 3200 - 800 = 2400. The one at y
    // 500 rises to 600 - 480 = 120.
    const Case cases[] = {
        {"a first start on a small screen", {0, -20, 800, 640}, small, {0, 0, 800, 600}},
        {"a saved corner near the bottom", {100, 500, 640, 480}, small, {100, 120, 640, 480}},
        {"a saved corner left of and above the screen", {-50, -40, 400, 300}, small, {0, 0, 400, 300}},
        {"a window that fits stays", {10, 20, 400, 300}, small, {10, 20, 400, 300}},
        {"wider and taller than the area", {300, 300, 900, 700}, small, {0, 0, 800, 600}},
        {"under the panel", {100, 0, 800, 640}, two, {100, 30, 800, 640}},
        {"mostly on the second monitor", {2900, 100, 800, 640}, two, {2400, 100, 800, 640}},
        {"on no monitor: the first", {-5000, -5000, 800, 640}, two, {0, 30, 800, 640}},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_in_work_area(c.outer, c.areas), c.fitted) << c.what;
}

TEST(FitInWorkArea, WithoutAnyAreaTheRectangleStays) {
    const DisplayRect outer{-20, -30, 900, 700};
    // With no area to fit into, even a negative corner is kept.
    EXPECT_EQ(fit_in_work_area(outer, {}), outer);
}

}  // namespace
}  // namespace vellumary::toolkit
