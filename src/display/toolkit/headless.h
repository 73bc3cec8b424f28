// Frames without a window, for widget tests and measurements: the same Context, fed by hand.
#pragma once
#include <functional>
#include <utility>
#include <vector>

#include "src/display/toolkit/context.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::toolkit {

class Headless {
public:
    explicit Headless(ContextOptions options = {}, Vec2 screen_size = {800, 600})
        : context_(std::move(options)), screen_size_(screen_size) {}
    [[nodiscard]] Context& context() { return context_; }
    // What the following frames report of the window (minimized, maximized, ...).
    void set_window_state(WindowState window) { window_ = window; }
    void set_screen_size(Vec2 size) { screen_size_ = size; }
    // The next frame reports a close request (the window's close button); later ones do not.
    void request_close() { close_next_ = true; }
    void set_files_hovered(bool hovered) { files_hovered_ = hovered; }
    FrameOutput frame(const std::function<void(Ui&)>& body, std::vector<InputEvent> events = {}) {
        const bool close = std::exchange(close_next_, false);
        context_.begin_frame({screen_size_, std::move(events), {}, close, window_, files_hovered_});
        Ui root = context_.root();
        body(root);
        return context_.end_frame();
    }
    // Runs frames while one is wanted at once (fonts to bake, input to settle), at most `limit`.
    int settle(const std::function<void(Ui&)>& body, int limit = 10) {
        int frames = 0;
        FrameOutput out;
        do {
            out = frame(body);
            ++frames;
        } while (frames < limit && out.repaint_after && *out.repaint_after <= 0);
        return frames;
    }

private:
    Context context_;
    Vec2 screen_size_;
    WindowState window_;
    bool close_next_ = false;
    bool files_hovered_ = false;
};

}  // namespace vellumary::toolkit
