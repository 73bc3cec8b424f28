/*
 * Checks the bar voice_level_bar places in a 24-pixel square: a fixed track, and a fill that grows
 * from its left edge.
 */
#include "src/display/widgets/voice_button.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vellumary::widgets {
namespace {

TEST(VoiceLevelBar, SixteenPixelTrackFilledByTheClampedLevel) {
    const toolkit::Rect surface{{100, 50}, {124, 74}};
    struct Case {
        float level;
        float fill_right;
    };
    // Half of the 16-pixel track is 8, so 0.5 ends the fill at 112; NaN gives an empty fill, as 0
    // does.
    const Case cases[] = {{0, 104}, {0.5f, 112}, {1, 120}, {3, 120}, {-1, 104}, {std::nanf(""), 104}};
    for (const auto& c : cases) {
        const auto bar = voice_level_bar(surface, c.level);
        EXPECT_FLOAT_EQ(bar.track.min.x, 104);
        EXPECT_FLOAT_EQ(bar.track.max.x, 120);
        EXPECT_FLOAT_EQ(bar.track.min.y, 70.6f);
        EXPECT_FLOAT_EQ(bar.track.max.y, 72.4f);
        EXPECT_FLOAT_EQ(bar.level.min.x, 104);
        EXPECT_FLOAT_EQ(bar.level.max.x, c.fill_right) << c.level;
    }
}

}  // namespace
}  // namespace vellumary::widgets
