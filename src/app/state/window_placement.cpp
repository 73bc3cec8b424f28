/*
 * Decides at startup where the window goes, and records what a later showing needs to know.
 * Monitors arrive in physical pixels, the centring works in points, and the result is scaled back
 * to pixels. An empty outer_position means that nothing is moved now, either because no position
 * was saved or because the window starts minimized.
 */
#include "src/app/state/window_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellumary::app {

namespace {

// When the system names no monitor, the centring keeps the window at the origin.
constexpr toolkit::Rect fallback_primary{{0, 0}, {800, 640}};

toolkit::Rect primary_in_points(const std::vector<toolkit::DisplayRect>& monitors, float pixels_per_point) {
    if (monitors.empty()) return fallback_primary;
    // A zero, negative, infinite or NaN scale counts as 1, so the divisions below stay finite.
    const float scale = pixels_per_point > 0 && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f;
    const auto& m = monitors.front();
    return toolkit::Rect::from_min_size({static_cast<float>(m.x) / scale, static_cast<float>(m.y) / scale},
                                        {static_cast<float>(m.width) / scale, static_cast<float>(m.height) / scale});
}

int rounded_pixel(double value) {
    // Casting NaN or an out-of-range double to int is undefined, hence this test and the clamp.
    if (std::isnan(value)) return 0;
    const double limit_low = std::numeric_limits<int>::min();
    const double limit_high = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(std::round(value), limit_low, limit_high));
}

}  // namespace

bool on_some_monitor(const std::vector<toolkit::DisplayRect>& monitors, main::WindowPoint corner) {
    // A corner at (-30, -5) still counts on a monitor that starts at (0, 0), since the tested
    // point is (10, 5). The sums are made in double so that a far edge cannot overflow int.
    const double x = static_cast<double>(corner.x) + 40;
    const double y = static_cast<double>(corner.y) + 10;
    return std::ranges::any_of(monitors, [&](const toolkit::DisplayRect& m) {
        return x >= m.x && x <= static_cast<double>(m.x) + m.width && y >= m.y && y <= static_cast<double>(m.y) + m.height;
    });
}

toolkit::Vec2 centred_corner(toolkit::Rect area) {
    const toolkit::Vec2 centre = area.center();
    // An area of 640 x 480 at the origin has its centre at (320, 240), which would give (-80,
    // -80); the maximum brings it back to (0, 0).
    return {std::max(centre.x - centred_half_size.x, area.min.x), std::max(centre.y - centred_half_size.y, area.min.y)};
}

PlacementOutcome place_window(const std::vector<toolkit::DisplayRect>& monitors, float pixels_per_point,
                              std::optional<main::WindowPoint> saved, bool started_minimized) {
    PlacementOutcome outcome;
    Placement& placement = outcome.placement;
    placement.started_minimized = started_minimized;
    placement.primary = primary_in_points(monitors, pixels_per_point);
    if (saved) {
        placement.saved_position = *saved;
        placement.saved_on_monitor = on_some_monitor(monitors, *saved);
    }
    if (started_minimized) {
        // The window waits off-screen; its first showing brings it where a normal start puts it.
        placement.move_on_show = true;
        if (saved && placement.saved_on_monitor) placement.move_to = *saved;
        return outcome;
    }
    if (!saved) return outcome;
    if (placement.saved_on_monitor) {
        outcome.outer_position = {rounded_pixel(saved->x), rounded_pixel(saved->y)};
        return outcome;
    }
    const float scale = pixels_per_point > 0 && std::isfinite(pixels_per_point) ? pixels_per_point : 1.0f;
    const toolkit::Vec2 corner = centred_corner(placement.primary);
    // With a primary of 1920 x 1080 pixels at scale 1.5, the area is 1280 x 720 points, the corner
    // (240, 40), and the window goes to pixel (360, 60).
    outcome.outer_position = {rounded_pixel(static_cast<double>(corner.x) * scale),
                              rounded_pixel(static_cast<double>(corner.y) * scale)};
    return outcome;
}

}  // namespace vellumary::app
