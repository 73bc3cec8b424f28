// The toolkit's vertical scroll area: it scrolls only by what its content overflows, and its bar
// rests out of sight, takes no width from the content while it floats, and shows on the pointer.
#include "src/display/toolkit/areas.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string_view>

#include "src/display/toolkit/headless.h"
#include "support/scroll_vertices.h"

namespace vellumary::toolkit {
namespace {

constexpr Rect area_rect{{10, 10}, {210, 110}};  // 200 × 100


struct ScrollArea : ::testing::Test {
    Headless headless;
    float content_height = 100;
    ScrollBarStyle bar;
    Rect content_rect;    // the content area's rectangle in the last frame
    float first_top = 0;  // where the content's first item stood

    FrameOutput frame(std::vector<InputEvent> events = {}) {
        return headless.frame(
            [this](Ui& root) {
                Ui holder = root.child(area_rect, Direction::TopDown);
                ScrollAreaOptions options;
                options.salt = Id::make("scroll-area-test");
                options.max_height = area_rect.height();
                options.bar = bar;
                (void)scroll_area(holder, options, [this](Ui& content, Rect) {
                    content_rect = content.max_rect();
                    // Two items whose heights and the gap between them fill `content_height`.
                    const float gap = content.item_spacing().y;
                    const float first = (content_height - gap) / 2;
                    const Response top = content.allocate_exact_size({50, first}, Sense::hover());
                    first_top = top.rect.min.y;
                    (void)content.allocate_exact_size({50, first}, Sense::hover());
                });
            },
            std::move(events));
    }
    void settle() {
        for (int i = 0; i < 4; ++i) (void)frame();
    }
    void wheel(Vec2 at) {
        (void)frame({PointerMovedEvent{at}});
        for (int i = 0; i < 3; ++i) (void)frame({ScrollEvent{{0, -3}}});
        (void)frame();
    }
};

TEST_F(ScrollArea, ContentAsTallAsTheAreaDoesNotScrollAndShowsNoBar) {
    settle();
    const float top = first_top;
    wheel(area_rect.center());
    EXPECT_EQ(first_top, top) << "the gap after the last item is no reason to scroll";
    EXPECT_EQ(test::scroll_vertices(headless.context()), 0u) << "nothing to scroll, no bar";
}

TEST_F(ScrollArea, TallerContentScrollsByItsOverflowOnly) {
    content_height = 130;
    settle();
    const float top = first_top;
    wheel(area_rect.center());
    EXPECT_FLOAT_EQ(first_top, top - 30);
}

TEST_F(ScrollArea, AFloatingBarRestsUnseenTakesNoWidthAndShowsOnThePointer) {
    content_height = 300;
    bar.idle_colour = Rgba::opaque(0x787878);
    settle();
    EXPECT_FLOAT_EQ(content_rect.width(), area_rect.width()) << "no width kept for the bar";
    (void)frame({PointerGoneEvent{}});
    (void)frame();
    EXPECT_EQ(test::scroll_vertices(headless.context()), 0u) << "at rest the bar is not drawn";
    (void)frame({PointerMovedEvent{area_rect.center()}});
    (void)frame();
    EXPECT_GT(test::scroll_vertices(headless.context()), 0u) << "with the pointer over the area the handle shows";
}

TEST_F(ScrollArea, ABarThatDoesNotFloatKeepsItsStripBesideTheContent) {
    content_height = 300;
    bar.floating = false;
    bar.active_width = 10;
    bar.inner_margin = 4;
    bar.outer_margin = 2;
    settle();
    EXPECT_FLOAT_EQ(content_rect.width(), area_rect.width() - 16);
}

TEST_F(ScrollArea, DraggingTheHandleScrollsTheContent) {
    content_height = 300;
    settle();
    const float top = first_top;
    // The handle (a third of the track) starts at the top of the bar at the right edge.
    const Vec2 grip{area_rect.max.x - 3, area_rect.min.y + 10};
    (void)frame({PointerMovedEvent{grip}});
    (void)frame({PointerButtonEvent{grip, PointerButton::Primary, true, {}}});
    // The hand rests on the handle for a few frames before it moves.
    for (int i = 0; i < 3; ++i) (void)frame();
    (void)frame({PointerMovedEvent{{grip.x, grip.y + 40}}});
    (void)frame();
    (void)frame({PointerButtonEvent{{grip.x, grip.y + 40}, PointerButton::Primary, false, {}}});
    (void)frame();
    EXPECT_LT(first_top, top - 50) << "40 px of the 67 px travel scroll 120 of the 200 px overflow";
}

}  // namespace
}  // namespace vellumary::toolkit
