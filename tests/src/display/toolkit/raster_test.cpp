// The software rasteriser against the rules a GPU follows: which pixels a shape covers, shared
// edges drawn once, interpolated colours, sampled textures and the clip.
#include "src/display/toolkit/raster.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

namespace vellumary::toolkit::raster {
namespace {

constexpr ImU32 opaque_white = IM_COL32(255, 255, 255, 255);
constexpr ImU32 half_white = IM_COL32(255, 255, 255, 128);

ImDrawVert vertex(float x, float y, ImU32 colour = opaque_white, float u = 0, float v = 0) {
    ImDrawVert out;
    out.pos = ImVec2(x, y);
    out.uv = ImVec2(u, v);
    out.col = colour;
    return out;
}

struct Box {
    int left, top, right, bottom;  // pixel columns [left, right), rows [top, bottom)
    friend bool operator==(const Box&, const Box&) = default;
};

Canvas black(int width = 40, int height = 30) {
    Canvas canvas;
    canvas.resize(width, height);
    canvas.clear(0);
    return canvas;
}

const Clip whole{0, 0, 1000, 1000};

// The pixels that are no longer black.
std::set<std::pair<int, int>> drawn(const Canvas& canvas) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < canvas.height; ++y) {
        for (int x = 0; x < canvas.width; ++x) {
            if (canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x] != 0) out.insert({x, y});
        }
    }
    return out;
}

std::set<std::pair<int, int>> box_pixels(Box box) {
    std::set<std::pair<int, int>> out;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) out.insert({x, y});
    }
    return out;
}

// A rectangle's corners clockwise from the top left, as the library emits them.
std::vector<ImDrawVert> corners(ImVec2 min, ImVec2 max, ImU32 colour = opaque_white) {
    return {vertex(min.x, min.y, colour), vertex(max.x, min.y, colour), vertex(max.x, max.y, colour),
            vertex(min.x, max.y, colour)};
}

// The library's order, drawn as one rectangle, and the other diagonal, drawn as two triangles.
const std::vector<ImDrawIdx> as_rectangle{0, 1, 2, 0, 2, 3};
const std::vector<ImDrawIdx> as_triangles{0, 1, 3, 1, 2, 3};

TEST(Raster, APixelIsCoveredWhenItsCentreLiesInsideOnEitherPath) {
    struct Case {
        ImVec2 min, max;
        Box covered;
    };
    const Case cases[] = {
        {{10, 5}, {20, 15}, {10, 5, 20, 15}},          // on pixel edges
        {{10.4f, 5}, {10.6f, 6}, {10, 5, 11, 6}},      // narrow, over one centre
        {{10.6f, 5}, {11.4f, 6}, {0, 0, 0, 0}},        // between two centres
        {{0.5f, 0.5f}, {1.5f, 1.5f}, {0, 0, 1, 1}},    // a centre on the top-left edge is in
        {{2.2f, 3.7f}, {6.5f, 8.5f}, {2, 4, 6, 8}},    // a centre on the right or bottom edge is out
        {{-5, -5}, {3, 2}, {0, 0, 3, 2}},              // beyond the canvas
    };
    for (const Case& c : cases) {
        for (const auto* order : {&as_rectangle, &as_triangles}) {
            Canvas canvas = black();
            const auto v = corners(c.min, c.max);
            draw_triangles(canvas, whole, v, *order, nullptr);
            EXPECT_EQ(drawn(canvas), box_pixels(c.covered))
                << c.min.x << "," << c.min.y << " " << c.max.x << "," << c.max.y << (order == &as_rectangle ? " rectangle" : " triangles");
        }
    }
}

TEST(Raster, TrianglesSharingEdgesBlendEveryPixelOnce) {
    // A fan of half-white triangles around a centre, as filled round shapes are drawn: a pixel
    // blended twice would be lighter than the rest, one left out black.
    std::vector<ImDrawVert> v{vertex(20, 15, half_white)};
    constexpr int steps = 24;
    for (int i = 0; i < steps; ++i) {
        const double angle = 2 * 3.14159265358979 * i / steps;
        v.push_back(vertex(static_cast<float>(20 + 12.3 * std::cos(angle)), static_cast<float>(15 + 11.7 * std::sin(angle)), half_white));
    }
    std::vector<ImDrawIdx> indices;
    for (int i = 0; i < steps; ++i) {
        indices.insert(indices.end(), {0, static_cast<ImDrawIdx>(1 + i), static_cast<ImDrawIdx>(1 + (i + 1) % steps)});
    }
    Canvas canvas = black();
    draw_triangles(canvas, whole, v, indices, nullptr);
    std::set<std::uint32_t> values;
    for (const auto& [x, y] : drawn(canvas)) values.insert(canvas.pixels[static_cast<std::size_t>(y) * canvas.width + x]);
    EXPECT_EQ(values, (std::set<std::uint32_t>{0x808080})) << "every covered pixel blended once";
    EXPECT_NEAR(static_cast<double>(drawn(canvas).size()), 3.14159 * 12.3 * 11.7, 25.0);
}

TEST(Raster, ColoursAreInterpolatedBetweenTheCorners) {
    const ImU32 red = IM_COL32(255, 0, 0, 255), blue = IM_COL32(0, 0, 255, 255);
    // Left to right over a row, and top to bottom down a column.
    const std::vector<ImDrawVert> across{vertex(0, 0, red), vertex(100, 0, blue), vertex(100, 100, blue), vertex(0, 100, red)};
    const std::vector<ImDrawVert> down{vertex(0, 0, red), vertex(100, 0, red), vertex(100, 100, blue), vertex(0, 100, blue)};
    for (const auto* order : {&as_rectangle, &as_triangles}) {
        for (const auto* v : {&across, &down}) {
            Canvas canvas = black(100, 100);
            draw_triangles(canvas, whole, *v, *order, nullptr);
            const auto at = [&](int along) {
                return v == &across ? canvas.pixels[static_cast<std::size_t>(along)] : canvas.pixels[static_cast<std::size_t>(along) * 100];
            };
            EXPECT_EQ(at(0), 0xfe0001u);  // the first centre is half a pixel in
            EXPECT_EQ(at(99), 0x0100feu);
            EXPECT_NEAR(static_cast<int>(at(50) >> 16), 126, 1);
            EXPECT_NEAR(static_cast<int>(at(50) & 0xff), 129, 1);
        }
    }
}

TEST(Raster, TexturesAreSampledNearestOrBilinearlyAndTinted) {
    Texture coverage{4, 1, false, {}, {0, 255, 0, 255}};
    Texture colours{2, 1, false, {IM_COL32(255, 0, 0, 255), IM_COL32(0, 255, 0, 255)}, {}};
    struct Case {
        const char* what;
        Texture* texture;
        bool linear;
        float shift;  // of the drawn rectangle against the pixel grid
        ImU32 tint;
        std::vector<std::uint32_t> row;
    };
    const Case cases[] = {
        {"coverage, nearest", &coverage, false, 0, opaque_white, {0, 0xffffff, 0, 0xffffff}},
        {"coverage, tinted", &coverage, false, 0, IM_COL32(255, 0, 0, 255), {0, 0xff0000, 0, 0xff0000}},
        {"coverage, linear on the grid", &coverage, true, 0, opaque_white, {0, 0xffffff, 0, 0xffffff}},
        {"coverage, linear half a pixel off", &coverage, true, 0.5f, opaque_white, {0, 0x808080, 0x808080, 0x808080}},
        {"colours, nearest", &colours, false, 0, opaque_white, {0xff0000, 0x00ff00, 0, 0}},
    };
    for (const Case& c : cases) {
        c.texture->linear = c.linear;
        const float width = static_cast<float>(c.texture->width);
        const std::vector<ImDrawVert> v{vertex(c.shift, 0, c.tint, 0, 0), vertex(c.shift + width, 0, c.tint, 1, 0),
                                        vertex(c.shift + width, 1, c.tint, 1, 1), vertex(c.shift, 1, c.tint, 0, 1)};
        for (const auto* order : {&as_rectangle, &as_triangles}) {
            Canvas canvas = black(4, 1);
            draw_triangles(canvas, whole, v, *order, c.texture);
            EXPECT_EQ(canvas.pixels, c.row) << c.what << (order == &as_rectangle ? " rectangle" : " triangles");
        }
    }
}

TEST(Raster, NothingIsDrawnOutsideTheClip) {
    Canvas canvas = black();
    const auto v = corners({0, 0}, {40, 30});
    draw_triangles(canvas, Clip{5, 6, 12, 9}, v, as_rectangle, nullptr);
    EXPECT_EQ(drawn(canvas), box_pixels({5, 6, 12, 9}));
    Canvas other = black();
    draw_triangles(other, Clip{5, 6, 12, 9}, v, as_triangles, nullptr);
    EXPECT_EQ(drawn(other), box_pixels({5, 6, 12, 9}));
}

TEST(Raster, IndicesBeyondTheVerticesAndFlatTrianglesDrawNothing) {
    Canvas canvas = black();
    const std::vector<ImDrawVert> v{vertex(0, 0), vertex(10, 0), vertex(20, 0)};
    draw_triangles(canvas, whole, v, std::vector<ImDrawIdx>{0, 1, 2, 0, 1, 7}, nullptr);
    EXPECT_TRUE(drawn(canvas).empty());
}

}  // namespace
}  // namespace vellumary::toolkit::raster
