/*
 * Checks how a saved view becomes the first window's size, place and visibility, with and without
 * a minimized start.
 */
#include "src/startup/window_setup.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

TEST(WindowSetup, AMinimizedStartIsParkedUnmappedAndANormalOneKeepsItsPlace) {
    main::StartupView view;
    // Values round to the nearest whole pixel: 812.4 gives 812, 640.6 gives 641, and 222.5 goes up
    // to 223.
    view.inner_size = {812.4f, 640.6f};
    view.position = main::WindowPoint{333.4f, 222.5f};
    const struct {
        bool minimized;
        std::optional<main::WindowPoint> position;
        std::optional<std::array<int, 2>> expected;
    } cases[] = {
        {false, main::WindowPoint{333.4f, 222.5f}, std::array{333, 223}},
        {false, std::nullopt, std::nullopt},  // the toolkit centres it
        {true, main::WindowPoint{333.4f, 222.5f}, std::array{-32000, -32000}},
        {true, std::nullopt, std::array{-32000, -32000}},
    };
    // A minimized start takes -32000 on both axes whether or not a position was saved, while the
    // size stays the same in each row.
    for (const auto& c : cases) {
        view.position = c.position;
        const main::WindowSetup setup = main::window_setup(view, c.minimized);
        EXPECT_EQ(setup.window.position, c.expected) << c.minimized;
        EXPECT_EQ(setup.window.hidden, c.minimized);
        EXPECT_EQ(setup.window.width, 812);
        EXPECT_EQ(setup.window.height, 641);
        EXPECT_EQ(setup.window.min_width, 420);
        EXPECT_EQ(setup.window.title, "Vellumary");
    }
}

}  // namespace
}  // namespace vellumary
