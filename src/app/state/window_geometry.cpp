/*
 * Turns one frame's window report into at most one settings edit, measured against the geometry
 * last sent. The corner is scaled to physical pixels and range-checked first. An edit updates
 * `saved` as it is returned, so one that the caller drops is not produced again until the geometry
 * changes.
 */
#include "src/app/state/window_geometry.h"

#include <cmath>

namespace vellumary::app {

namespace {

bool within_limit(float coordinate) { return std::fabs(coordinate) < geometry_position_limit; }

}  // namespace

std::optional<main::WindowPoint> usable_position(const toolkit::WindowState& state) {
    if (!state.outer_top_left || !state.pixels_per_point) return std::nullopt;
    const float ppp = *state.pixels_per_point;
    const main::WindowPoint at{state.outer_top_left->x * ppp, state.outer_top_left->y * ppp};
    // A NaN fails the comparison and so counts as too large.
    if (!within_limit(at.x) || !within_limit(at.y)) return std::nullopt;
    return at;
}

std::optional<GeometryEdit> next_geometry(SavedGeometry& saved, const toolkit::WindowState& state) {
    if (state.minimized || state.maximized || state.fullscreen || !state.inner_size) return std::nullopt;
    const main::WindowSize size{state.inner_size->x, state.inner_size->y};
    const std::optional<main::WindowPoint> position = usable_position(state);
    // While position_known is 0, the first usable position counts as moved, even one equal to the
    // default point.
    const bool moved = position && !(saved.position_known == 1 && saved.position == *position);
    if (moved) {
        saved = SavedGeometry{size, 1, *position};
        return GeometryEdit{size, position};
    }
    if (saved.size == size) return std::nullopt;
    saved.size = size;
    return GeometryEdit{size, position};
}

}  // namespace vellumary::app
