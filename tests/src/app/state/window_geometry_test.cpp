// Which frames save the window's geometry, and what the saved edit carries.
#include "src/app/state/window_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vellumary {
namespace {

using app::GeometryEdit;
using app::SavedGeometry;

// An ordinary window, with size and corner in points. The maximized, minimized and fullscreen
// flags keep their defaults, and tests set them or clear an optional afterwards.
toolkit::WindowState normal(float width, float height, float x, float y, float ppp = 1.0f) {
    toolkit::WindowState state;
    state.inner_size = toolkit::Vec2{width, height};
    state.outer_top_left = toolkit::Vec2{x, y};
    state.pixels_per_point = ppp;
    return state;
}

// The steps share one SavedGeometry, so their order matters: each expected edit depends on what
// the earlier steps left there, and a step added in the middle can change the later results.
TEST(WindowGeometry, TheSequenceOfAWindowsLife) {
    struct Step {
        const char* what;
        toolkit::WindowState state;
        std::optional<GeometryEdit> sent;
    };
    toolkit::WindowState maximized = normal(1920, 1040, 0, 0);
    maximized.maximized = true;
    toolkit::WindowState minimized = normal(800, 640, 100, 50);
    minimized.minimized = true;
    toolkit::WindowState fullscreen = normal(1920, 1080, 0, 0);
    fullscreen.fullscreen = true;
    toolkit::WindowState sizeless = normal(0, 0, 10, 10);
    sizeless.inner_size.reset();
    toolkit::WindowState no_scale = normal(700, 500, 300, 200);
    no_scale.pixels_per_point.reset();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An unusable corner is no change by itself: at -32000 with the size still 900 by 700 nothing
    // is sent. With the width at 901 the size goes out alone. The limit is exclusive, so -30000 is
    // refused and -29999.5 is accepted, and that corner is then sent although the size stayed the
    // same.
    const Step steps[] = {
        {"the first normal frame always sends", normal(800, 640, 100, 50), GeometryEdit{{800, 640}, main::WindowPoint{100, 50}}},
        {"the same frame again sends nothing", normal(800, 640, 100, 50), std::nullopt},
        {"maximized sends nothing", maximized, std::nullopt},
        {"minimized sends nothing", minimized, std::nullopt},
        {"fullscreen sends nothing", fullscreen, std::nullopt},
        {"an unknown size sends nothing", sizeless, std::nullopt},
        {"restored as before: nothing", normal(800, 640, 100, 50), std::nullopt},
        {"a resize keeps the position with flag 1", normal(900, 700, 100, 50), GeometryEdit{{900, 700}, main::WindowPoint{100, 50}}},
        {"a move sends the position", normal(900, 700, 120, 60), GeometryEdit{{900, 700}, main::WindowPoint{120, 60}}},
        {"parked at -32000: size only, and unchanged", normal(900, 700, -32000, -32000), std::nullopt},
        {"at -30000 with a new size: flag 0", normal(901, 700, -30000, 60), GeometryEdit{{901, 700}, std::nullopt}},
        {"just inside the limit", normal(901, 700, -29999.5f, 60), GeometryEdit{{901, 700}, main::WindowPoint{-29999.5f, 60}}},
        {"NaN counts as too large", normal(902, 700, nan, 60), GeometryEdit{{902, 700}, std::nullopt}},
    };
    SavedGeometry saved;
    for (const Step& step : steps) EXPECT_EQ(app::next_geometry(saved, step.state), step.sent) << step.what;
    // Without pixel density the position is unknown; the size alone is sent and the old position kept.
    EXPECT_EQ(app::next_geometry(saved, no_scale), (GeometryEdit{{700, 500}, std::nullopt}));
    // The two last edits, for the NaN corner and the missing density, carried a size only. They
    // must not erase the corner saved by the step just inside the limit.
    EXPECT_EQ(saved.position_known, 1u);
    EXPECT_EQ(saved.position, (main::WindowPoint{-29999.5f, 60}));
}

// At density 2 the corner 100, 50 becomes 200, 100, while the size stays in points.
TEST(WindowGeometry, ThePositionIsTheOuterCornerInPhysicalPixels) {
    SavedGeometry saved;
    const auto edit = app::next_geometry(saved, normal(800, 640, 100, 50, 2.0f));
    ASSERT_TRUE(edit.has_value());
    EXPECT_EQ(edit->size, (main::WindowSize{800, 640}));  // points
    EXPECT_EQ(edit->position, (main::WindowPoint{200, 100}));
    // 15000 points is 30000 pixels at this density: too far.
    EXPECT_FALSE(app::usable_position(normal(800, 640, 15000, 0, 2.0f)).has_value());
    // -14999 points is -29998 pixels, just inside the limit, which applies after scaling.
    EXPECT_TRUE(app::usable_position(normal(800, 640, -14999, 0, 2.0f)).has_value());
}

}  // namespace
}  // namespace vellumary
