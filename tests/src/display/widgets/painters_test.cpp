/*
 * Tests the painting helpers shared by the widgets: hover and press timing, surfaces, gradients,
 * shadows, inner shading, arcs, focus rings and raised cards. The timing tests move a clock by
 * hand and run one frame per step, so the fades have exact values. The painting tests count the
 * shapes a painter received, read the fields of returned shapes, or tessellate them and look at
 * vertex positions and colours. Nothing is compared with a stored picture.
 */
#include "src/display/widgets/painters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "src/display/toolkit/headless.h"
#include "src/display/widgets/colour.h"
#include "support/draw_order.h"

namespace vellumary::widgets {
namespace {

using toolkit::Headless;
using toolkit::InputEvent;
using toolkit::PointerButtonEvent;
using toolkit::PointerMovedEvent;
using toolkit::Sense;
using toolkit::Ui;
using toolkit::Vec2;

constexpr Rect button_rect{{100, 100}, {200, 134}};

toolkit::ContextOptions on_clock(toolkit::Clock clock) {
    toolkit::ContextOptions options;
    options.clock = std::move(clock);
    return options;
}

// A window-less context on a clock the test moves by hand.
struct Fixture {
    double now = 0;
    Headless headless{on_clock([this] { return now; })};
    HoverState last;
    toolkit::FrameOutput out;

    // The clock is set before the frame runs, so events and animation see the same time. The hover
    // state is kept for the test because it is computed inside the frame body.
    void frame(double at, std::vector<InputEvent> events = {}) {
        now = at;
        out = headless.frame([&](Ui& ui) {
            Response r = ui.interact(button_rect, toolkit::Id::make("button"), Sense::click_and_focus());
            last = hover_progress(ui.ctx(), r);
        }, std::move(events));
    }
};

TEST(HoverProgress, FadesInAndOutOverPointOneTwoSeconds) {
    Fixture f;
    f.frame(0.0, {PointerMovedEvent{{10, 10}}});
    f.frame(0.0);
    f.frame(0.0);
    const struct {
        double at;
        Vec2 pointer;
        float hover;
        bool hovered;
    } timeline[] = {
        {1.00, {150, 110}, 0.0f, true}, {1.03, {150, 110}, 0.25f, true}, {1.06, {150, 110}, 0.5f, true},
        {1.12, {150, 110}, 1.0f, true}, {1.50, {150, 110}, 1.0f, true}, {1.53, {10, 10}, 1.0f, false},
        {1.56, {10, 10}, 0.75f, false}, {1.62, {10, 10}, 0.25f, false}, {1.65, {10, 10}, 0.0f, false},
    };
    Vec2 pointer{10, 10};
    for (const auto& step : timeline) {
        std::vector<InputEvent> events;
        if (!(step.pointer == pointer)) events.emplace_back(PointerMovedEvent{step.pointer});
        pointer = step.pointer;
        // The first sight of a change: in the frame the pointer moves hover is still where it was.
        if (!events.empty()) f.frame(step.at, std::move(events));
        f.frame(step.at);
        EXPECT_NEAR(f.last.hover, step.hover, 1e-4) << "at " << step.at;
        EXPECT_EQ(f.last.hovered, step.hovered) << "at " << step.at;
    }
    EXPECT_FALSE(f.out.repaint_after.has_value()) << "nothing animates at the end";
}

TEST(HoverProgress, AClickHoldsThePressThenFades) {
    Fixture f;
    f.frame(0.0, {PointerMovedEvent{{150, 110}}});
    f.frame(0.0);
    f.frame(0.0);
    f.frame(1.0, {PointerButtonEvent{{150, 110}, toolkit::PointerButton::Primary, true, {}}});
    EXPECT_EQ(f.last.press, 1.0f);
    f.frame(1.05, {PointerButtonEvent{{150, 110}, toolkit::PointerButton::Primary, false, {}}});
    EXPECT_EQ(f.last.press, 1.0f) << "released at once";
    f.frame(1.05);
    // The hold starts with the release at 1.05 and ends at 1.19, which is the 0.14 s asked for
    // here. Nothing changes in between, so one wake-up is enough. The fade then takes 0.12 s: 0.75
    // at 1.22 and 0 at 1.31.
    ASSERT_TRUE(f.out.repaint_after.has_value());
    EXPECT_NEAR(*f.out.repaint_after, 0.14, 1e-6) << "one delayed repaint at the end of the hold";
    const std::pair<double, float> timeline[] = {{1.10, 1.0f}, {1.19, 1.0f}, {1.22, 0.75f}, {1.25, 0.5f}, {1.31, 0.0f}};
    for (auto [at, press] : timeline) {
        f.frame(at);
        EXPECT_NEAR(f.last.press, press, 1e-4) << "at " << at;
    }
    EXPECT_FALSE(f.out.repaint_after.has_value()) << "the faded press asks for no frame";
    f.frame(1.40);
    EXPECT_EQ(f.last.press, 0.0f);
}

TEST(HoverProgress, ADeadlineFromAClockThatWentBackIsDropped) {
    Fixture f;
    f.frame(5.0, {PointerMovedEvent{{150, 110}}});
    f.frame(5.0, {PointerButtonEvent{{150, 110}, toolkit::PointerButton::Primary, true, {}}});
    f.frame(5.0, {PointerButtonEvent{{150, 110}, toolkit::PointerButton::Primary, false, {}}});
    // The release at 5.0 set a hold lasting to about 5.14. Seen from 4.0 that would be more than a
    // second away, longer than a hold can be, so the press drops to 0 at once, without a fade.
    f.frame(4.0, {PointerMovedEvent{{10, 10}}});
    EXPECT_EQ(f.last.press, 0.0f);
}

struct PaintFixture {
    Headless headless;
    template <class Body>
    void frame(Body body, bool dark = false) {
        // The theme is set before the frame begins, so the palette looked up inside the body
        // matches the dark argument.
        headless.context().set_theme_preference(dark ? toolkit::ThemePreference::Dark : toolkit::ThemePreference::Light);
        headless.frame([&](Ui& ui) {
            Painter painter = ui.painter();
            body(ui, painter);
        });
    }
};

TEST(PaintSurface, PressSinksFlipsAndSwapsShadowForShading) {
    PaintFixture f;
    f.frame([](Ui&, Painter& painter) {
        // The last two arguments are hover and press. The returned rectangle is the one that was
        // painted: unchanged at rest and 1 px lower at full press.
        const Rect at_rest = paint_surface(painter, PEARL, button_rect, Rounding::same(10), PEARL.control, PEARL.field, std::nullopt, 0, 0);
        EXPECT_EQ(at_rest, button_rect);
        EXPECT_EQ(painter.shapes_added(), 5u) << "three shadow layers, gradient, edge light";
    });
    f.frame([](Ui&, Painter& painter) {
        const Rect pressed = paint_surface(painter, PEARL, button_rect, Rounding::same(10), PEARL.control, PEARL.field, std::nullopt, 0, 1);
        EXPECT_EQ(pressed, button_rect.translate({0, 1}));
        EXPECT_EQ(painter.shapes_added(), 1u + INSET_SHALLOW.top_left.size()) << "gradient and inner shading only";
    });
}

TEST(PaintSurface, SelectedOutlineOnlyInGraphite) {
    PaintFixture f;
    for (bool dark : {false, true}) {
        f.frame([dark](Ui& ui, Painter& painter) {
            paint_active_surface(painter, current_palette(ui.ctx()), button_rect, Rounding::same(6), 0.5f, 0);
            // The extra shape in the dark theme is the outline. In the light theme the count
            // equals that of a plain surface at rest.
            EXPECT_EQ(painter.shapes_added(), dark ? 6u : 5u);
        }, dark);
    }
}

TEST(PaintVerticalGradient, ColoursRunTopToBottomAndSurviveThinRects) {
    PaintFixture f;
    f.frame([](Ui&, Painter& painter) {
        const Rgba top = Rgba::opaque(0xff0000), bottom = Rgba::opaque(0x0000ff);
        // Without rounding, the colour of a vertex depends on its height alone: at y = 50 it must
        // be the even mix of red and blue.
        auto mesh = toolkit::tessellate(painter.context(), paint_vertical_gradient({{0, 0}, {50, 100}}, Rounding::same(0), top, bottom));
        ASSERT_FALSE(mesh.vertices.empty());
        for (const auto& v : mesh.vertices) {
            // Edge vertices fade out for smoothing, so their colour is no longer the plain mix and
            // only fully opaque ones are compared.
            if (v.colour.a != 255) continue;  // the fringe
            const float t = std::clamp(v.pos.y / 100.0f, 0.0f, 1.0f);
            EXPECT_EQ(v.colour, mix(top, bottom, t)) << v.pos.y;
        }
        // At half a pixel high the gradient must still give a mesh instead of collapsing to
        // nothing.
        auto thin = toolkit::tessellate(painter.context(), paint_vertical_gradient({{0, 0}, {50, 0.5f}}, Rounding::same(0), top, bottom));
        EXPECT_FALSE(thin.vertices.empty());
    });
}

TEST(PaintShadow, LayersFollowTheElevationAndFitTheRadius) {
    // The rectangle starts at the origin, so the corner of a shifted layer is its offset. The
    // smaller side is 10, which cuts the requested radius of 40 to 5.
    const Rect r{{0, 0}, {20, 10}};
    const struct {
        float elevation;
        Vec2 main_offset;
        float main_blur;
    } table[] = {{0.0f, {2.4f, 3.0f}, 6}, {1.0f, {3.3f, 4.2f}, 9}, {7.0f, {3.3f, 4.2f}, 9}};
    for (const auto& row : table) {
        // The layers come in a fixed order: rim, main, contact. The last argument is the strength,
        // and at 0.5 it halves the main and contact fills.
        auto layers = paint_shadow(GRAPHITE, r, Rounding::same(40), row.elevation, std::nullopt, 0.5f);
        const auto& rim = std::get<toolkit::RectShape>(layers[0]);
        const auto& main = std::get<toolkit::RectShape>(layers[1]);
        const auto& contact = std::get<toolkit::RectShape>(layers[2]);
        EXPECT_EQ(rim.rect, r.translate({-1.8f, -1.8f}));
        EXPECT_FLOAT_EQ(rim.blur_width, 4);
        EXPECT_NEAR(main.rect.min.x, row.main_offset.x, 1e-5);
        EXPECT_NEAR(main.rect.min.y, row.main_offset.y, 1e-5);
        EXPECT_FLOAT_EQ(main.blur_width, row.main_blur);
        EXPECT_EQ(main.fill, scale(GRAPHITE.shadow, 0.5f));
        EXPECT_EQ(contact.rect, r.translate({1, 1}));
        EXPECT_EQ(contact.fill, scale(GRAPHITE.contact_shadow, 0.5f));
        EXPECT_EQ(main.rounding, Rounding::same(5)) << "half the smaller side";
    }
    // A given tint takes the place of the palette's shadow colour in the main layer; at strength 1
    // it is used unchanged.
    auto tinted = paint_shadow(PEARL, r, Rounding::same(4), 0, PEARL.accent_shadow, 1);
    EXPECT_EQ(std::get<toolkit::RectShape>(tinted[1]).fill, PEARL.accent_shadow);
}

TEST(PaintTopHighlight, GlowsOnTopShadesBelowAndFadesOnTheSides) {
    PaintFixture f;
    f.frame([](Ui&, Painter& painter) {
        auto mesh = toolkit::tessellate(painter.context(), paint_top_highlight(PEARL, {{0, 0}, {100, 40}}, Rounding::same(0), 1.0f));
        bool saw_top = false, saw_bottom = false;
        // Red is compared with alpha, not with a fixed value, so the check holds at whatever
        // strength the highlight is drawn. A visible vertex between y 1 and 39 is a failure,
        // because both effects must have faded before the middle of the sides. The two flags keep
        // an empty mesh from passing.
        for (const auto& v : mesh.vertices) {
            if (v.colour.a == 0) continue;
            if (v.pos.y < 1) {
                EXPECT_TRUE(v.colour.r == v.colour.a) << "grey top highlight";
                saw_top = true;
            } else if (v.pos.y > 39) {
                EXPECT_LT(v.colour.r, v.colour.a) << "dark bottom shade";
                saw_bottom = true;
            } else {
                ADD_FAILURE() << "a side vertex far from both edges is lit at y " << v.pos.y;
            }
        }
        EXPECT_TRUE(saw_top);
        EXPECT_TRUE(saw_bottom);
    });
}

TEST(InnerShading, DarkOnTopLeftLightOnBottomRightOneRingPerEntry) {
    PaintFixture f;
    f.frame([](Ui&, Painter& painter) {
        const Rect r{{0, 0}, {100, 60}};
        auto rings = inner_shading(GRAPHITE, r, Rounding::same(6), INSET_DEEP, 1.0f);
        ASSERT_EQ(rings.size(), 7u);
        const auto outer = toolkit::tessellate(painter.context(), rings[0]);
        for (const auto& v : outer.vertices) {
            if (v.colour.a == 0) continue;
            // The range from y 10 to 50 stays clear of the 6 px corners. One ring carries both
            // sides, dark on the left and light on the right.
            if (v.pos.x < 2 && v.pos.y > 10 && v.pos.y < 50) {
                EXPECT_EQ(v.colour.r, 0) << "left edge: black inner shade";
            }
            if (v.pos.x > 98 && v.pos.y > 10 && v.pos.y < 50) {
                EXPECT_GT(v.colour.r, 0) << "right edge: grey inner glow";
            }
        }
        auto shallow = inner_shading(GRAPHITE, r, Rounding::same(6), INSET_SHALLOW, 1.0f);
        EXPECT_EQ(shallow.size(), 4u);
    });
}

TEST(ArcPath, NinePointsFromStartToEnd) {
    // Nine points make eight equal steps over the half circle around (10, 20). Index 4 is the
    // quarter turn, at (10, 25), so the angle grows downwards on screen. The path stays open, or a
    // line would join its two ends.
    auto arc = std::get<toolkit::PathShape>(arc_path(10, 20, 5, 0, std::numbers::pi_v<float>, {1.8f, Rgba::white()}));
    ASSERT_EQ(arc.points.size(), 9u);
    EXPECT_NEAR(arc.points.front().x, 15, 1e-5);
    EXPECT_NEAR(arc.points.front().y, 20, 1e-5);
    EXPECT_NEAR(arc.points[4].x, 10, 1e-5);
    EXPECT_NEAR(arc.points[4].y, 25, 1e-5);
    EXPECT_NEAR(arc.points.back().x, 5, 1e-5);
    EXPECT_FALSE(arc.closed);
    EXPECT_FLOAT_EQ(arc.stroke.width, 1.8f);
    // A zero width, a negative width and a transparent colour each give a stroke that counts as
    // invisible.
    for (toolkit::Stroke none : {toolkit::Stroke{0, Rgba::white()}, toolkit::Stroke{-1, Rgba::white()}, toolkit::Stroke{2, Rgba::transparent()}}) {
        auto bare = std::get<toolkit::PathShape>(arc_path(0, 0, 1, 0, 1, none));
        EXPECT_FALSE(bare.stroke.visible());
    }
}

TEST(FocusRing, DrawnOnlyWhileFocusedWithTheOuterRadiusCapped) {
    Headless headless;
    const toolkit::Id id = toolkit::Id::make("focusable");
    std::optional<ShapeIdx> ring;
    std::size_t shapes = 0;
    auto body = [&](std::uint8_t radius) {
        // The radius is captured by value because the returned lambda runs after the outer call
        // has ended; the results are captured by reference so the test can read them.
        return [&, radius](Ui& ui) {
            Response r = ui.interact(button_rect, id, Sense::click_and_focus());
            ring = focus_ring(ui, r, button_rect, radius);
            // Shape indices start at 0 and the ring is added last, so its index plus one is the
            // number of shapes: band 0 and ring 1 give 2.
            shapes = ring ? ring->value + 1 : 0;
        };
    };
    headless.frame(body(254));
    EXPECT_FALSE(ring.has_value());
    // The focus is requested in a frame of its own and the ring is checked in the next one. The
    // widget is registered here too, under the same id.
    headless.frame([&](Ui& ui) {
        (void)ui.interact(button_rect, id, Sense::click_and_focus());
        ui.ctx().request_focus(id);
    });
    headless.frame(body(254));
    ASSERT_TRUE(ring.has_value());
    EXPECT_EQ(shapes, 2u) << "gap band then ring";
    // The outer radius is the inner one plus 2, held at 255, the largest value of the 8-bit
    // radius: 253 gives 255, and 254 would give 256.
    const std::pair<int, int> radii[] = {{0, 2}, {10, 12}, {253, 255}, {254, 255}, {255, 255}};
    for (auto [inner, outer] : radii) EXPECT_EQ(focus_ring_outer_radius(static_cast<std::uint8_t>(inner)), outer) << inner;
}

TEST(RaisedCard, TheGradientEndsPerTheme) {
    EXPECT_EQ(raised_colours(widgets::PEARL), (CardColours{{195, 196, 200, 255}, {177, 178, 181, 255}}));
    EXPECT_EQ(raised_colours(widgets::GRAPHITE), (CardColours{{62, 65, 69, 255}, {34, 36, 40, 255}}));
}

TEST(RaisedCard, TheShadowClipWidensOnlyWhereTheCardLiesInside) {
    const Rect clip{{0, 100}, {800, 500}};
    // Each side moves out by 24 px, so 0 becomes -24 and 500 becomes 524. In the second case the
    // card starts at 50, above the clip's 100, so the top stays while the other three sides still
    // widen.
    EXPECT_EQ(shadow_clip(clip, {{20, 120}, {400, 300}}), (Rect{{-24, 76}, {824, 524}}));
    // Scrolled partly above the clip: the top edge stays.
    EXPECT_EQ(shadow_clip(clip, {{20, 50}, {400, 300}}), (Rect{{-24, 100}, {824, 524}}));
}

// The shadow's main layer reaches below the card by its offset and half its blur: 3 + 3 at
// elevation 0, 4.2 + 4.5 at elevation 1.
TEST(RaisedCard, TheShadowReachesByTheElevation) {
    for (const auto& [elevation, reach] : {std::pair{0.0f, 6.0f}, std::pair{1.0f, 8.7f}}) {
        // A fresh context per elevation, so the lowest vertex belongs to this card. Its bottom is
        // at 200, so the shadow must end at 206 and at 208.7.
        Headless headless;
        const Rect card{{100, 100}, {300, 200}};
        (void)headless.frame([&](Ui& root) { paint_raised_card(root, card, elevation); });
        EXPECT_NEAR(vellumary::test::lowest_drawn(vellumary::test::drawn_vertices(headless.context())) - card.max.y, reach, 0.01f) << elevation;
    }
}

}  // namespace
}  // namespace vellumary::widgets
