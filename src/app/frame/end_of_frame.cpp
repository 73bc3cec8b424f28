// The last steps of the frame logic: the window's close request, its saved geometry and the end
// of the on-top state after a bring-to-front.
#include "src/app/state/app.h"
#include "src/app/settings/settings_edits.h"
#include "src/platform/windows.h"

namespace vellumary {

void App::end_of_frame(toolkit::Context& context) {
    // A copy: the hide below may change what the context reports.
    const toolkit::WindowState state = context.window_state();
    if (context.close_requested() && !quit_requested) {
        // Without a tray icon a hidden window could not be reached again.
        if (close_to_tray && tray_available()) {
            context.send_viewport_command(toolkit::ViewportCommand::CancelClose);
            hide_to_tray(context);
        } else {
            quit_requested = true;
        }
    }
    if (window_shown->load() && !started_minimized && !hide_pending && !exit_after_first_frame && settings_bridge) {
        if (auto edit = app::next_geometry(saved_geometry, state)) {
            send_settings_edit(app::edit_window_geometry(edit->size, edit->position));
        }
    }
    end_pin(state.focused.value_or(false));
}

void App::end_pin(bool focused) {
    const bool due = unpin_deadline && clock_now() >= *unpin_deadline;
    if (!focused && !due) return;
    if (pinned) {
        pinned = false;
        if (window_handle != 0) windows::unpin(window_handle);
    }
    unpin_deadline.reset();
}

}  // namespace vellumary
