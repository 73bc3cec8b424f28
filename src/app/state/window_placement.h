// Where the window goes when the App is built: the saved position when a monitor holds it, else
// an 800 x 640 window centred on the primary monitor; in a minimized start, the same at the first
// showing when the window is still off-screen.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "src/services/startup_view.h"
#include "src/display/toolkit/geometry.h"
#include "src/display/toolkit/window.h"

namespace vellumary::app {

// What the App found about the window's position; read again when the window is brought forward.
struct Placement {
    bool started_minimized = false;
    toolkit::Rect primary;  // points
    bool saved_on_monitor = false;
    main::WindowPoint saved_position;
    // The next showing moves a window that no monitor holds (to the position in physical pixels,
    // when given, else centred on the primary).
    bool move_on_show = false;
    std::optional<main::WindowPoint> move_to;
};

struct PlacementOutcome {
    Placement placement;
    // The window's new outer position in physical pixels, when it moves.
    std::optional<std::array<int, 2>> outer_position;
};

// Half the size of the window that a position on no monitor centres.
inline constexpr toolkit::Vec2 centred_half_size{400, 320};

// Whether a monitor holds the point 40 px right of and 10 px below the corner (physical pixels),
// borders included.
[[nodiscard]] bool on_some_monitor(const std::vector<toolkit::DisplayRect>& monitors, main::WindowPoint corner);

// The top-left corner that centres an 800 x 640 window in `area`, never left of or above it.
[[nodiscard]] toolkit::Vec2 centred_corner(toolkit::Rect area);

// `monitors` in physical pixels, the first the primary.
[[nodiscard]] PlacementOutcome place_window(const std::vector<toolkit::DisplayRect>& monitors, float pixels_per_point,
                                            std::optional<main::WindowPoint> saved, bool started_minimized);

}  // namespace vellumary::app
