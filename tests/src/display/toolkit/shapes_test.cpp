// The painter's background slot: shapes filled in after the content lie behind it, through a
// painter with another clip too, and slots nest. Shaded rectangles: the white one, recoloured.
// Paths over the caller's points: what the stored path draws.
#include "src/display/toolkit/shapes.h"

#include <gtest/gtest.h>

#include <tuple>

#include "src/display/toolkit/headless.h"
#include "support/draw_order.h"

namespace vellumary::toolkit {
namespace {

// No rounding and no stroke, so the square is drawn in its fill colour alone.
RectShape square(Rect rect, Rgba fill) { return {rect, {}, fill, {}, StrokeKind::Middle, 0}; }

// The tests find a shape by the colour of its vertices, so these five must stay distinct.
constexpr Rgba outer_background{0, 0, 255, 255};
constexpr Rgba content{255, 0, 0, 255};
constexpr Rgba inner_background{255, 255, 0, 255};
constexpr Rgba inner_content{0, 255, 0, 255};
constexpr Rgba after{255, 0, 255, 255};

// Expected order from back to front: outer background, content, inner background, inner content,
// after. The calls come in another order, with both backgrounds filled late.
TEST(BackgroundSlot, FilledShapesLieBehindWhatWasAddedMeanwhileAndSlotsNest) {
    Headless headless;
    const Rect wide_clip{{0, 0}, {400, 300}};
    // The second frame's slots reuse the splitters the first frame's gave back.
    for (int frame = 0; frame < 2; ++frame) {
    (void)headless.frame([&](Ui& root) {
        Ui area = root.child({{50, 50}, {150, 150}}, Direction::TopDown);
        Painter painter = area.painter();
        BackgroundSlot outer = painter.reserve_background();
        painter.add(square({{60, 60}, {70, 70}}, content));
        {
            // The inner slot lives in its own scope, so it closes before the outer one is filled.
            BackgroundSlot inner = painter.reserve_background();
            painter.add(square({{80, 80}, {90, 90}}, inner_content));
            const std::array<Shape, 1> shapes{square({{75, 75}, {95, 95}}, inner_background)};
            inner.fill(painter, shapes);
        }
        // Filled from a painter whose clip is wider than the area's.
        Ui spill(root.ctx(), Id::make("spill"), area.max_rect(), wide_clip, Direction::TopDown, true);
        Painter wide = spill.painter();
        // Reaches 10 beyond the area on each side, so its clip matters: the area's own clip would
        // cut it at 50 and 150.
        const std::array<Shape, 1> shapes{square({{40, 40}, {160, 160}}, outer_background)};
        outer.fill(wide, shapes);
        // Added once the outer slot is filled, so it has to land on top of everything before it.
        painter.add(square({{100, 100}, {110, 110}}, after));
    });
    const auto drawn = test::drawn_vertices(headless.context());
    // A colour that was not drawn gives SIZE_MAX and so cannot pass as lying behind another.
    const auto at = [&](Rgba colour) { return test::first_drawn(drawn, colour).value_or(SIZE_MAX); };
    // Fatal, because the index is used on drawn further down.
    ASSERT_NE(at(outer_background), SIZE_MAX);
    EXPECT_LT(at(outer_background), at(content));
    EXPECT_LT(at(content), at(inner_background));
    EXPECT_LT(at(inner_background), at(inner_content));
    EXPECT_LT(at(inner_content), at(after));
    EXPECT_EQ(drawn[at(outer_background)].clip, wide_clip) << "the fill keeps its own painter's clip";
    EXPECT_EQ(drawn[at(content)].clip, (Rect{{50, 50}, {150, 150}}));
    }
}

TEST(BackgroundSlot, ASlotNeverFilledClosesEmpty) {
    Headless headless;
    (void)headless.frame([&](Ui& root) {
        Painter painter = root.painter();
        { BackgroundSlot unused = painter.reserve_background(); painter.add(square({{10, 10}, {20, 20}}, content)); }
        painter.add(square({{30, 30}, {40, 40}}, after));
    });
    const auto drawn = test::drawn_vertices(headless.context());
    // The two defaults differ on purpose: a missing content gives SIZE_MAX on the left and a
    // missing after gives 0 on the right, so either one fails the comparison.
    EXPECT_LT(test::first_drawn(drawn, content).value_or(SIZE_MAX), test::first_drawn(drawn, after).value_or(0));
}

// The vertex's height as red and the coverage it was drawn with as green, marked by its blue.
Rgba marked(const Shading& shading, Vec2 pos, std::uint8_t coverage) {
    // The height has to fit in 0 to 255 to survive the cast; the rectangle below spans 10 to 40.
    return {static_cast<std::uint8_t>(pos.y), coverage, shading.first.b, 255};
}

TEST(PathView, DrawsWhatThePathShapeOfTheSamePointsDraws) {
    const std::vector<Vec2> points{{10, 10}, {40, 12}, {30, 35}, {12, 30}};
    const Rgba fill{0, 0, 200, 255};
    const Stroke stroke{1.5f, {0, 0, 201, 255}};
    // Draws in a fresh headless context and returns colour, position and clip of the vertices, so
    // two calls can be compared exactly. The clip ends at 36 and cuts the point at x = 40, and the
    // second, half-opaque pass covers the faded path as well.
    const auto drawn = [&](auto&& draw) {
        Headless headless;
        (void)headless.frame([&](Ui& root) {
            Painter painter = root.painter().with_clip_rect({{0, 0}, {36, 36}});
            draw(painter);
            Painter half = painter.multiplied_opacity(0.5f);
            draw(half);
        });
        std::vector<std::tuple<std::uint32_t, Vec2, Rect>> out;
        for (const auto& v : test::drawn_vertices(headless.context())) out.emplace_back(v.colour, v.pos, v.clip);
        return out;
    };
    for (const bool closed : {true, false}) {
        const auto shape = drawn([&](Painter& p) { p.add(PathShape{points, closed, fill, stroke}); });
        const auto view = drawn([&](Painter& p) { p.add(PathView{points, closed, fill, stroke}); });
        // Two empty lists would be equal too, so the comparison needs something drawn.
        EXPECT_FALSE(shape.empty());
        EXPECT_EQ(view, shape) << (closed ? "closed" : "open");
    }
}

TEST(ShadedRectShape, IsTheWhiteRectangleWithEachVertexRecoloured) {
    Headless headless;
    const RectShape white{{{10, 10}, {60, 40}}, Rounding::same(6), Rgba::white(), {}, StrokeKind::Middle, 0};
    // The mark goes in as blue of the first colour, which marked copies to each vertex. That lets
    // the two draws be told apart afterwards.
    auto shaded = [&](std::uint8_t mark) { return ShadedRectShape{white, marked, Shading{white.rect, {0, 0, mark, 255}, {}, {}}}; };
    std::vector<std::pair<Vec2, Rgba>> expected;
    (void)headless.frame([&](Ui& root) {
        const Mesh mesh = tessellate(root.ctx(), white);
        // Walks the indices rather than the vertices, because the drawn list it is compared with
        // repeats a vertex for each triangle that uses it.
        for (std::uint32_t i : mesh.indices) {
            const Vertex& v = mesh.vertices[i];
            // The alpha of the white rectangle's vertex serves as its coverage, since white at
            // full opacity leaves nothing else in it.
            expected.emplace_back(v.pos, marked(Shading{{}, {0, 0, 200, 255}, {}, {}}, v.pos, v.colour.a));
        }
        Painter painter = root.painter();
        painter.add(shaded(200));
        // Blue 202 at half opacity becomes 101, while the first draw keeps 200, so neither filter
        // below picks up the other's vertices.
        painter.multiplied_opacity(0.5f).add(shaded(202));
    });
    ASSERT_FALSE(expected.empty());
    std::vector<std::pair<Vec2, Rgba>> full, half;
    for (const auto& v : test::drawn_vertices(headless.context())) {
        const Rgba colour = Rgba::from_straight_abgr(v.colour);
        if (colour.b == 200) full.emplace_back(v.pos, colour);
        if (colour.b == 101) half.emplace_back(v.pos, colour);
    }
    EXPECT_EQ(full, expected);
    ASSERT_EQ(half.size(), expected.size()) << "through a mesh, at half opacity";
    for (std::size_t i = 0; i < half.size(); ++i) {
        EXPECT_EQ(half[i].first, expected[i].first);
        // Halving may round either way, hence the tolerance of 1. Alpha goes from 255 to 127.5 and
        // is expected as 128.
        EXPECT_NEAR(half[i].second.g, expected[i].second.g / 2.0, 1);
        EXPECT_EQ(half[i].second.a, 128);
    }
}

}  // namespace
}  // namespace vellumary::toolkit
