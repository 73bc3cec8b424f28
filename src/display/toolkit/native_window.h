// The system's id of an SDL window, kept apart because the X11 headers define macros (None,
// Bool, Status) that clash with the toolkit's names.
#pragma once

#include <cstdint>

struct SDL_Window;
union SDL_Event;

namespace vellumary::toolkit {

// The X11 window id, 0 when the video driver is not X11.
[[nodiscard]] std::uint64_t x11_window_id(SDL_Window* window);

// What a window-system event says of a drag of files over the window (the drop itself arrives
// as SDL's own drop event).
enum class DragSignal : std::uint8_t { Nothing, Entered, Left, Dropped };
[[nodiscard]] DragSignal drag_signal(const SDL_Event& event);

}  // namespace vellumary::toolkit
