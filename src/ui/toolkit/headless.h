// Frames without a window, for widget tests and measurements: the same Context, fed by hand.
#pragma once
#include <functional>
#include <vector>

#include "src/ui/toolkit/context.h"
#include "src/ui/toolkit/ui.h"

namespace vellumary::toolkit {

class Headless {
public:
    explicit Headless(ContextOptions options = {}, Vec2 screen_size = {800, 600})
        : context_(std::move(options)), screen_size_(screen_size) {}
    [[nodiscard]] Context& context() { return context_; }
    // What the following frames report of the window (minimized, maximized, ...).
    void set_window_state(WindowState window) { window_ = window; }
    FrameOutput frame(const std::function<void(Ui&)>& body, std::vector<InputEvent> events = {}) {
        context_.begin_frame({screen_size_, std::move(events), {}, false, window_});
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
};

}  // namespace vellumary::toolkit
