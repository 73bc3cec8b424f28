/*
 * Turns the start-up view into the toolkit's window and context options, rounding its sizes and
 * position to whole pixels; a minimized start takes the parked position even when the view holds a
 * saved one.
 */
#include "src/startup/window_setup.h"

#include <cmath>

#include "src/platform/clipboard.h"

namespace vellumary::main {

namespace {

// Rounds halves away from zero, so 799.5 becomes 800 and -0.5 becomes -1, where a plain cast would
// cut towards zero.
int pixels(float points) { return static_cast<int>(std::lround(points)); }

constexpr int parked = -32000;

}  // namespace

WindowSetup window_setup(const StartupView& view, bool minimized) {
    WindowSetup setup;
    toolkit::WindowOptions& window = setup.window;
    window.title = "Vellumary";
    window.app_id = "vellumary";
    window.width = pixels(view.inner_size.width);
    window.height = pixels(view.inner_size.height);
    window.min_width = pixels(min_inner_size.width);
    window.min_height = pixels(min_inner_size.height);
    window.hidden = minimized;
    if (minimized) {
        window.position = std::array{parked, parked};
    } else if (view.position) {
        window.position = std::array{pixels(view.position->x), pixels(view.position->y)};
    }
    // A copy that the clipboard owner does not confirm leaves the clipboard as it was.
    setup.context.write_clipboard = [](const std::string& text) { (void)clipboard::write_text(text); };
    return setup;
}

}  // namespace vellumary::main
