#include "src/platform/tray_icon.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

const uint8_t* pixel(const tray::Icon& icon, int x, int y) { return &icon.rgba[(y * icon.width + x) * 4]; }

TEST(TrayIcon, EachStateIsA32By32PictureWithItsBadge) {
    std::vector<std::shared_ptr<const tray::Icon>> icons;
    for (const auto state : {TrayIconState::Idle, TrayIconState::Busy, TrayIconState::Error}) {
        const auto made = tray::icon(state);
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ((*made)->width, 32U);
        EXPECT_EQ((*made)->height, 32U);
        EXPECT_EQ((*made)->rgba.size(), 32U * 32U * 4U);
        icons.push_back(*made);
    }
    const auto& idle = *icons[0];
    const auto& busy = *icons[1];
    const auto& error = *icons[2];
    // Transparent corner, opaque blue front bubble, the back bubble at part opacity.
    EXPECT_EQ(pixel(idle, 0, 0)[3], 0);
    EXPECT_EQ(std::vector<uint8_t>(pixel(idle, 4, 14), pixel(idle, 4, 14) + 4), (std::vector<uint8_t>{0x4E, 0x73, 0xDF, 255}));
    EXPECT_NEAR(pixel(idle, 27, 10)[3], 153, 2);
    // The letter is cut out of the front bubble: its crossbar is transparent.
    EXPECT_EQ(pixel(idle, 12, 19)[3], 0);
    // The badges at the upper right: a hollow blue ring, a filled red dot.
    EXPECT_EQ(pixel(busy, 25, 7)[3], 0);
    EXPECT_EQ(std::vector<uint8_t>(pixel(busy, 30, 7), pixel(busy, 30, 7) + 4), (std::vector<uint8_t>{0x44, 0x68, 0xD6, 255}));
    EXPECT_EQ(std::vector<uint8_t>(pixel(error, 25, 7), pixel(error, 25, 7) + 4), (std::vector<uint8_t>{0xE0, 0x44, 0x2F, 255}));
    // Away from the badge the three pictures agree.
    EXPECT_EQ(std::vector<uint8_t>(pixel(busy, 4, 20), pixel(busy, 4, 20) + 4),
              std::vector<uint8_t>(pixel(idle, 4, 20), pixel(idle, 4, 20) + 4));
    // Nothing is cached: two calls make two equal icons.
    const auto again = tray::icon(TrayIconState::Idle);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->get(), icons[0].get());
    EXPECT_EQ((*again)->rgba, idle.rgba);
}

}  // namespace
}  // namespace vellumary
