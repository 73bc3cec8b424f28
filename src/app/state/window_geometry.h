// The window's size and position as the settings keep them: which frames count, and when a
// changed geometry is sent to the settings writer.
#pragma once

#include <cstdint>
#include <optional>

#include "src/services/startup_view.h"
#include "src/display/toolkit/context.h"

namespace vellumary::app {

// A coordinate at or beyond this (a window parked off-screen at -32000) is not saved.
inline constexpr float geometry_position_limit = 30000.0f;

// What was last sent: size in points, position in physical pixels.
struct SavedGeometry {
    main::WindowSize size;
    uint32_t position_known = 0;
    main::WindowPoint position;
    friend bool operator==(const SavedGeometry&, const SavedGeometry&) = default;
};

// An edit to send; a position only when this frame gave a usable one (the flag 1).
struct GeometryEdit {
    main::WindowSize size;
    std::optional<main::WindowPoint> position;
    friend bool operator==(const GeometryEdit&, const GeometryEdit&) = default;
};

// The outer corner in physical pixels, when known and inside the limit (NaN counts as outside).
[[nodiscard]] std::optional<main::WindowPoint> usable_position(const toolkit::WindowState& state);

// For a visible window: the edit this frame's report calls for, with `saved` brought up to date;
// none for a minimized, maximized or fullscreen window, one without a size, or no change.
[[nodiscard]] std::optional<GeometryEdit> next_geometry(SavedGeometry& saved, const toolkit::WindowState& state);

}  // namespace vellumary::app
