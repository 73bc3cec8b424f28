// The program's window: SDL2, drawn with OpenGL 3.3 or the toolkit's own rasteriser, driving one
// Context. Its loop sleeps in SDL_WaitEventTimeout until input arrives, a Waker fires, or the
// earliest requested repaint is due.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/display/toolkit/context.h"
#include "src/display/toolkit/input.h"
#include "src/display/toolkit/renderer.h"

union SDL_Event;

namespace vellumary::toolkit {

// 8-bit RGBA pixels, unmultiplied; an empty icon sets none.
struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

struct WindowOptions {
    std::string title = "Vellumary";
    std::string app_id = "vellumary";
    std::string app_name = "Vellumary";
    WindowIcon icon;
    int width = 800;
    int height = 640;
    int min_width = 420;
    int min_height = 380;
    std::optional<std::array<int, 2>> position;
    bool hidden = false;
    RendererChoice renderer = RendererChoice::Automatic;
};

// Wakes the window's loop for a frame; safe from any thread and after the window is gone.
class Waker {
public:
    struct State;
    Waker() = default;
    explicit Waker(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void wake() const;

private:
    std::shared_ptr<State> state_;
};

// What the loop drives each frame.
class WindowApp {
public:
    virtual ~WindowApp() = default;
    // Sees the frame's input first; may consume events before any widget or the library does.
    virtual void raw_input_hook(InputLog& input) { (void)input; }
    virtual void update(Context& context) = 0;
    [[nodiscard]] virtual std::array<float, 4> clear_colour(const Style& style) const;
    virtual void on_exit() {}
};

class Window {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<Window>, std::string> open(WindowOptions options,
                                                                                ContextOptions context_options = {});
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    [[nodiscard]] Context& context() { return *context_; }
    [[nodiscard]] Waker waker() const { return Waker(wake_); }
    // Waits (when asked) for input, a wake or the next repaint deadline, then draws one frame.
    // Gives false once the window should close.
    bool step(WindowApp& app, bool wait = true);
    // Keeps a copy of each drawn frame's pixels (read before the buffers swap) for read_pixels.
    void keep_frame_pixels(bool keep) { keep_pixels_ = keep; }
    // RGBA rows of the last kept frame, top row first.
    [[nodiscard]] std::vector<std::uint8_t> read_pixels(int x, int y, int width, int height) const;
    [[nodiscard]] std::array<int, 2> size() const;
    // The X11 window id, 0 when the video driver is not X11.
    [[nodiscard]] std::uint64_t native_id() const;
    // Pixels per point of the window's drawable.
    [[nodiscard]] float pixels_per_point() const;
    // Frames run while the window was shown, whether or not their picture had to be drawn again.
    [[nodiscard]] std::uint64_t frames_drawn() const { return frames_; }
    // Frames whose picture differed from the one shown, and so were drawn and presented.
    [[nodiscard]] std::uint64_t frames_presented() const { return presented_; }
    [[nodiscard]] RendererKind renderer_kind() const { return renderer_kind_; }
    // Whether the loop would sleep without a deadline (nothing animating, no repaint asked for).
    [[nodiscard]] bool idle() const { return !next_frame_at_; }

private:
    struct Native;
    Window() = default;
    void collect(FrameInput& input, bool wait);
    // Waits until this frame may be drawn (taking the first event that comes meanwhile): frames
    // come no faster than the display shows them, and those that only wakes ask for (an answer
    // streaming in) about 30 a second. False once it may.
    [[nodiscard]] bool pace(SDL_Event& event);
    void draw(WindowApp& app, FrameInput input, bool& keep_open);
    // Moves the window so that its frame's top-left corner is at `corner` (physical pixels).
    void place_frame(std::array<int, 2> corner);
    // A frame the window manager added after the window was placed moves it back to the corner.
    void follow_frame();

    WindowOptions options_;
    std::unique_ptr<Native> native_;
    std::unique_ptr<Context> context_;
    std::shared_ptr<Waker::State> wake_;
    std::optional<double> next_frame_at_ = 0.0;
    std::uint64_t frames_ = 0;
    std::uint64_t presented_ = 0;
    FrameDamage damage_;
    bool redraw_all_ = true;  // the next picture is drawn whole (exposed, shown again, new textures)
    double last_frame_at_ = -1;
    double display_interval_ = 1.0 / 60;
    bool only_woken_ = false;  // since the last input, the frames have had wakes and nothing else
    RendererKind renderer_kind_ = RendererKind::OpenGL;
    bool first_frame_done_ = false;  // the window is shown after it, unless it starts hidden
    bool keep_pixels_ = false;
    // The corner asked for and the borders it was placed with, while the frame may still change.
    struct FramePlacement {
        std::array<int, 2> corner;
        std::array<int, 2> borders;
    };
    std::optional<FramePlacement> framing_;
    bool files_hovered_ = false;  // between the drag's enter and its leave or drop
    FramePixels pixels_;
};

// A monitor's rectangle in physical pixels.
struct DisplayRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

// Every monitor's rectangle, display 0 the primary; empty when the video layer is not running.
[[nodiscard]] std::vector<DisplayRect> display_rects();
// What of each monitor windows may take, in the same order: the window manager's work area
// (_NET_WORKAREA, less its panels) where it gives one, else the whole monitor.
[[nodiscard]] std::vector<DisplayRect> work_areas();

// A window's outer rectangle (its frame included) shrunk to the work area that holds most of it
// (the first when none holds any of it) and moved inside it; the rectangle as it was without
// any area.
[[nodiscard]] DisplayRect fit_in_work_area(DisplayRect outer, const std::vector<DisplayRect>& areas);

using AppFactory = std::function<std::unique_ptr<WindowApp>(Context&, Window&)>;
// Opens the window, builds the app inside the loop and runs until the window closes.
[[nodiscard]] std::expected<void, std::string> run(WindowOptions options, ContextOptions context_options,
                                                   const AppFactory& make_app);

}  // namespace vellumary::toolkit
