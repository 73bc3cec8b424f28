/*
 * Feeds the draw data of headless frames to a FrameDamage and checks which pixel rectangles it
 * asks to be drawn again. The fixture keeps one FrameDamage for the whole test, and each call of
 * next() is judged against the frame handed over before it. That is why the tests throw away their
 * first result: it only sets what the next frame is compared with.
 */
#include "src/display/toolkit/frame_damage.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

#include "src/display/toolkit/headless.h"

namespace vellumary::toolkit {
namespace {

constexpr std::array<float, 4> white{1, 1, 1, 1};

RectShape filled(Rect rect, Rgba colour) {
    RectShape shape;
    shape.rect = rect;
    shape.fill = colour;
    return shape;
}

// Frames of a 320 × 240 window: a panel over the whole window and a small box at `box`.
class Frames : public ::testing::Test {
protected:
    Damage frame(Vec2 box, Rgba colour = Rgba::black(), std::array<float, 4> clear = white, bool everything = false) {
        (void)headless.frame([&](Ui& ui) {
            Painter painter = ui.painter();
            painter.add(filled({{0, 0}, {320, 240}}, Rgba::white()));
            painter.add(filled({box, {box.x + 10, box.y + 10}}, colour));
        });
        // The clear colour and the flag go only to next(), so a test can change them while the
        // drawing stays the same.
        return damage.next(*headless.context().draw_data(), 320, 240, clear, everything);
    }
    Headless headless{{}, {320, 240}};
    FrameDamage damage;
};

TEST_F(Frames, TheFirstFrameIsWholeAndTheSameFrameAgainIsNothing) {
    EXPECT_TRUE(frame({100, 100}).full);
    const Damage again = frame({100, 100});
    EXPECT_TRUE(again.none()) << again.rects.size() << " rectangles";
}

TEST_F(Frames, AMovedBoxDamagesTheTilesItLeftAndTheTilesItReached) {
    (void)frame({100, 100});
    const Damage moved = frame({200, 40});
    ASSERT_FALSE(moved.full);
    ASSERT_FALSE(moved.rects.empty());
    const auto holds = [&](int x, int y) {
        // Right and bottom edges are exclusive, as in the sum of areas below.
        return std::ranges::any_of(moved.rects, [&](const PixelRect& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; });
    };
    EXPECT_TRUE(holds(105, 105)) << "where it was";
    EXPECT_TRUE(holds(205, 45)) << "where it is";
    EXPECT_FALSE(holds(10, 200)) << "far from both";
    int area = 0;
    for (const PixelRect& r : moved.rects) area += (r.right - r.left) * (r.bottom - r.top);
    // With tiles of at least 10 pixels the box touches at most 2 × 2 of them in each place, so 8
    // for both; 16 leaves room for a margin.
    EXPECT_LE(area, 4 * 4 * FrameDamage::tile_size * FrameDamage::tile_size) << "a few tiles, not the window";
}

TEST_F(Frames, ANewColourDamagesTheBox) {
    (void)frame({100, 100});
    const Damage recoloured = frame({100, 100}, Rgba::opaque(0xc80000));
    EXPECT_FALSE(recoloured.none());
    EXPECT_FALSE(recoloured.full);
}

TEST_F(Frames, ANewClearColourOrATellingToDrawEverythingIsWhole) {
    (void)frame({100, 100});
    EXPECT_TRUE(frame({100, 100}, Rgba::black(), {0, 0, 0, 1}).full);
    EXPECT_TRUE(frame({100, 100}, Rgba::black(), {0, 0, 0, 1}, true).full);
    // The frame forced whole was still remembered, so the same frame without the flag has nothing
    // to draw.
    EXPECT_TRUE(frame({100, 100}, Rgba::black(), {0, 0, 0, 1}).none());
}

TEST_F(Frames, ANewSizeIsWhole) {
    (void)frame({100, 100});
    (void)headless.frame([](Ui&) {});
    EXPECT_TRUE(damage.next(*headless.context().draw_data(), 321, 240, white, false).full);
}

}  // namespace
}  // namespace vellumary::toolkit
