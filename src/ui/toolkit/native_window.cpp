/*
 * Asks SDL for the X11 id of a window, giving 0 for a null window, a failed query or another
 * window system; the version must be filled in first, because SDL checks it.
 */
#include "src/ui/toolkit/native_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace vellumary::toolkit {

std::uint64_t x11_window_id(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<std::uint64_t>(info.info.x11.window);
}

}  // namespace vellumary::toolkit
