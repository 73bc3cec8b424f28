// Where the window goes at start: a saved corner a monitor holds, else centred on the primary.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/app/state/window_placement.h"

namespace vellumary::app {
namespace {

using Monitors = std::vector<toolkit::DisplayRect>;
const Monitors two_monitors{{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}};

struct Case {
    const char* name;
    std::optional<main::WindowPoint> saved;
    bool minimized;
    std::optional<std::array<int, 2>> moved_to;
    bool on_monitor;
};

TEST(WindowPlacement, ASavedCornerIsRestoredOnlyWhenAMonitorHoldsIt) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"on the primary", main::WindowPoint{100.4f, 200.6f}, false, std::array{100, 201}, true},
        {"on the second monitor", main::WindowPoint{2000, 500}, false, std::array{2000, 500}, true},
        // The point 40 px right and 10 px below lies on the right border.
        {"border included", main::WindowPoint{3160, 1070}, false, std::array{3160, 1070}, true},
        {"left of every monitor", main::WindowPoint{-500, 100}, false, std::array{240, 192}, false},
        {"far away", main::WindowPoint{1e9f, 1e9f}, false, std::array{240, 192}, false},
        {"not a number", main::WindowPoint{nan, nan}, false, std::array{240, 192}, false},
        {"minimized with a saved corner", main::WindowPoint{100, 200}, true, std::nullopt, true},
        {"minimized far away", main::WindowPoint{1e9f, 0}, true, std::nullopt, false},
        {"nothing saved", std::nullopt, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto outcome = place_window(two_monitors, 1.0f, c.saved, c.minimized);
        EXPECT_EQ(outcome.outer_position, c.moved_to) << c.name;
        EXPECT_EQ(outcome.placement.saved_on_monitor, c.on_monitor) << c.name;
        EXPECT_EQ(outcome.placement.started_minimized, c.minimized) << c.name;
        EXPECT_EQ(outcome.placement.primary, (toolkit::Rect{{0, 0}, {1280, 1024}})) << c.name;
    }
}

// The window waits off-screen in a start for the tray; its first showing must bring it where a
// user can see it.
TEST(WindowPlacement, AStartForTheTrayMovesTheWindowAtItsFirstShowing) {
    struct Shown {
        const char* name;
        std::optional<main::WindowPoint> saved;
        std::optional<main::WindowPoint> moved_to;  // none: centred on the primary
    };
    const Shown cases[] = {
        {"saved on a monitor", main::WindowPoint{2000, 500}, main::WindowPoint{2000, 500}},
        {"saved on no monitor", main::WindowPoint{-32000, -32000}, std::nullopt},
        {"nothing saved", std::nullopt, std::nullopt},
    };
    for (const Shown& c : cases) {
        const auto outcome = place_window(two_monitors, 1.0f, c.saved, true);
        EXPECT_TRUE(outcome.placement.move_on_show) << c.name;
        EXPECT_EQ(outcome.placement.move_to, c.moved_to) << c.name;
    }
    // Only a window that no monitor holds is moved at that showing.
    EXPECT_FALSE(on_some_monitor(two_monitors, main::WindowPoint{-32000, -32000}));
    EXPECT_TRUE(on_some_monitor(two_monitors, main::WindowPoint{61, 47}));
    // A window already placed at start is not moved again when it is shown.
    EXPECT_FALSE(place_window(two_monitors, 1.0f, main::WindowPoint{100, 200}, false).placement.move_on_show);
    EXPECT_FALSE(place_window(two_monitors, 1.0f, std::nullopt, false).placement.move_on_show);
}

TEST(WindowPlacement, CentringNeverPassesThePrimaryCorner) {
    // A primary smaller than the window: the corner stays on the monitor's top-left.
    const Monitors small{{100, 50, 640, 480}};
    const auto outcome = place_window(small, 1.0f, main::WindowPoint{-9000, -9000}, false);
    EXPECT_EQ(outcome.outer_position, (std::array{100, 50}));
    EXPECT_EQ(centred_corner({{0, 0}, {1280, 1024}}), (toolkit::Vec2{240, 192}));
}

TEST(WindowPlacement, PointsBecomePhysicalPixelsOnADenseScreen) {
    const Monitors dense{{0, 0, 2560, 2048}};
    const auto outcome = place_window(dense, 2.0f, main::WindowPoint{-9000, 0}, false);
    EXPECT_EQ(outcome.placement.primary, (toolkit::Rect{{0, 0}, {1280, 1024}}));
    EXPECT_EQ(outcome.outer_position, (std::array{480, 384}));
}

TEST(WindowPlacement, WithoutMonitorsTheWindowGoesToTheOrigin) {
    const auto outcome = place_window({}, 1.0f, main::WindowPoint{5, 5}, false);
    EXPECT_FALSE(outcome.placement.saved_on_monitor);
    EXPECT_EQ(outcome.outer_position, (std::array{0, 0}));
}

}  // namespace
}  // namespace vellumary::app
