#include "src/display/toolkit/window.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "src/display/toolkit/gl_driver_warm_up.h"
#include "src/display/toolkit/native_window.h"
#include "src/platform/linux/x11_errors.h"

namespace vellumary::toolkit {

struct Waker::State {
    std::mutex mutex;
    bool alive = true;
    std::uint32_t event_type = 0;
    std::atomic<bool> pending{false};
};

void Waker::wake() const {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    // Wakes coalesce: one event in the queue is enough until the loop's next frame begins.
    if (!state_->alive || state_->pending.exchange(true)) return;
    SDL_Event event{};
    event.type = state_->event_type;
    SDL_PushEvent(&event);
}

std::array<float, 4> WindowApp::clear_colour(const Style& style) const {
    const Rgba c = style.panel_fill;
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f};
}

struct Window::Native {
    SDL_Window* window = nullptr;
    std::unique_ptr<Renderer> renderer;
    std::map<CursorIcon, SDL_Cursor*> cursors;
    ~Native() {
        renderer.reset();
        for (auto& [icon, cursor] : cursors) SDL_FreeCursor(cursor);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

namespace {

Key key_from_symbol(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<Key>(static_cast<int>(Key::Num0) + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (k - SDLK_F1));
    if (k >= SDLK_F13 && k <= SDLK_F24) return static_cast<Key>(static_cast<int>(Key::F13) + (k - SDLK_F13));
    switch (k) {
        case SDLK_TAB: return Key::Tab;
        case SDLK_LEFT: return Key::ArrowLeft;
        case SDLK_RIGHT: return Key::ArrowRight;
        case SDLK_UP: return Key::ArrowUp;
        case SDLK_DOWN: return Key::ArrowDown;
        case SDLK_PAGEUP: return Key::PageUp;
        case SDLK_PAGEDOWN: return Key::PageDown;
        case SDLK_HOME: return Key::Home;
        case SDLK_END: return Key::End;
        case SDLK_INSERT: return Key::Insert;
        case SDLK_DELETE: return Key::Delete;
        case SDLK_BACKSPACE: return Key::Backspace;
        case SDLK_SPACE: return Key::Space;
        case SDLK_RETURN: case SDLK_KP_ENTER: return Key::Enter;
        case SDLK_ESCAPE: return Key::Escape;
        case SDLK_COMMA: return Key::Comma;
        case SDLK_MINUS: return Key::Minus;
        case SDLK_PERIOD: return Key::Period;
        case SDLK_EQUALS: return Key::Equals;
        case SDLK_PLUS: case SDLK_KP_PLUS: return Key::Plus;
        case SDLK_SLASH: return Key::Slash;
        case SDLK_SEMICOLON: return Key::Semicolon;
        case SDLK_PASTE: return Key::Paste;
        case SDLK_COPY: return Key::Copy;
        case SDLK_CUT: return Key::Cut;
        default: return Key::None;
    }
}

// The letter or digit printed where a US keyboard has it: the same key under every layout.
Key letter_or_digit_at(SDL_Scancode s) {
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return static_cast<Key>(static_cast<int>(Key::A) + (s - SDL_SCANCODE_A));
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return static_cast<Key>(static_cast<int>(Key::Num1) + (s - SDL_SCANCODE_1));
    if (s == SDL_SCANCODE_0) return Key::Num0;
    return Key::None;
}

// Shortcuts name keys, not characters: a key whose symbol is no Latin letter, digit or named key
// (Cyrillic, Greek, the symbols on a French digit row) counts by its place on the keyboard.
Key key_from(const SDL_Keysym& keysym) {
    const Key by_symbol = key_from_symbol(keysym.sym);
    return by_symbol != Key::None ? by_symbol : letter_or_digit_at(keysym.scancode);
}

// A press with Ctrl and without AltGr is a chord: it types nothing, whatever character the
// layout puts on its key (the Latin letters' control codes are dropped already).
bool types_nothing(Uint16 m) { return (m & KMOD_CTRL) != 0 && (m & (KMOD_RALT | KMOD_MODE)) == 0; }

Modifiers modifiers_from(Uint16 m) {
    return {(m & KMOD_ALT) != 0, (m & KMOD_CTRL) != 0, (m & KMOD_SHIFT) != 0, (m & KMOD_GUI) != 0};
}

SDL_SystemCursor system_cursor(CursorIcon icon) {
    switch (icon) {
        case CursorIcon::PointingHand: return SDL_SYSTEM_CURSOR_HAND;
        case CursorIcon::Text: return SDL_SYSTEM_CURSOR_IBEAM;
        case CursorIcon::ResizeHorizontal: return SDL_SYSTEM_CURSOR_SIZEWE;
        case CursorIcon::ResizeVertical: return SDL_SYSTEM_CURSOR_SIZENS;
        case CursorIcon::NotAllowed: return SDL_SYSTEM_CURSOR_NO;
        case CursorIcon::Default: break;
    }
    return SDL_SYSTEM_CURSOR_ARROW;
}

// The window manager's frame around the client area: left, top, right and bottom widths. None
// without a window manager, and before the manager has framed the window.
std::array<int, 4> frame_extents(SDL_Window* window) {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) return {0, 0, 0, 0};
    return {left, top, right, bottom};
}

// The frame's left and top widths: how far the client area lies from the frame's corner.
std::array<int, 2> frame_borders(SDL_Window* window) {
    const auto extents = frame_extents(window);
    return {extents[0], extents[1]};
}

bool shown(SDL_Window* window) { return (SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN) == 0; }

WindowState window_state(SDL_Window* window) {
    const Uint32 flags = SDL_GetWindowFlags(window);
    WindowState state;
    state.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    state.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    state.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    // SDL gives the client area's corner; the frame's is the one a saved position restores.
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    const auto [left, top] = frame_borders(window);
    state.outer_position = std::array{x - left, y - top};
    state.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    int w = 0, h = 0, fw = 0, fh = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GetWindowSizeInPixels(window, &fw, &fh);
    const float ppp = w > 0 ? static_cast<float>(fw) / static_cast<float>(w) : 1.0f;
    state.pixels_per_point = ppp;
    state.inner_size = Vec2{static_cast<float>(w), static_cast<float>(h)};
    // Without a window manager there are no borders; the corner is then the client's.
    state.outer_top_left = Vec2{static_cast<float>(x - left) / ppp, static_cast<float>(y - top) / ppp};
    return state;
}

// Where the window is made, before any frame is known: no larger than the work area, centred in
// the primary one when no position is asked for, and moved into its work area unless it waits out
// of sight (a hidden window parked off-screen keeps its corner).
DisplayRect initial_rect(const WindowOptions& options, const std::vector<DisplayRect>& areas) {
    DisplayRect rect{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, options.width, options.height};
    if (options.position) {
        rect.x = (*options.position)[0];
        rect.y = (*options.position)[1];
    }
    if (areas.empty()) return rect;
    if (options.position && !options.hidden) return fit_in_work_area(rect, areas);
    const DisplayRect& primary = areas.front();
    rect.width = std::min(rect.width, primary.width);
    rect.height = std::min(rect.height, primary.height);
    if (!options.position) {
        rect.x = primary.x + (primary.width - rect.width) / 2;
        rect.y = primary.y + (primary.height - rect.height) / 2;
    }
    return rect;
}

void set_icon(SDL_Window* window, const WindowIcon& icon) {
    const auto expected = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != expected) return;
    // SDL copies the pixels into the window's icon; the surface only borrows them meanwhile.
    std::vector<unsigned char> pixels = icon.rgba;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), icon.width, icon.height, 32,
                                                              icon.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

}  // namespace

std::expected<std::unique_ptr<Window>, std::string> Window::open(WindowOptions options, ContextOptions context_options) {
    std::unique_ptr<Window> self(new Window());
    self->options_ = std::move(options);
    // Only video: with joystick or sensor subsystems SDL would poll instead of sleeping.
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", self->options_.app_id.c_str(), 1);
    SDL_SetHint(SDL_HINT_APP_NAME, self->options_.app_name.c_str());
    // The desktop services (tray, hot keys, selection) are X11's, so the window is too.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    // The program answers terminating signals itself; SDL's handler would make them a click on
    // close, which may only hide the window to the tray.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // A composition longer than the editing event's 32 bytes comes whole in the extended event.
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    // Before the video layer: it keeps the handler it finds and hands its unwanted errors to it.
    x11::install_error_handler();
    const RendererPlan plan = plan_renderer(self->options_.renderer);
    const RendererKind kind = plan.kind;
    self->renderer_kind_ = kind;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(std::string("SDL video: ") + SDL_GetError());
    self->native_ = std::make_unique<Native>();
    Native& n = *self->native_;
    // Mapped only once its first frame has run: that frame gives the keyboard to a field, and the
    // GUI library drops what is typed in a frame where no field is being edited yet.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    if (kind == RendererKind::OpenGL) {
        prepare_gl_window();
        flags |= SDL_WINDOW_OPENGL;
    }
    const std::vector<DisplayRect> areas = work_areas();
    const DisplayRect rect = initial_rect(self->options_, areas);
    n.window = SDL_CreateWindow(self->options_.title.c_str(), rect.x, rect.y, rect.width, rect.height, flags);
    if (!n.window) return std::unexpected(std::string("window: ") + SDL_GetError());
    // A frame that the window manager adds later must fit the work area too.
    if (!areas.empty() && !self->options_.hidden) self->framing_ = FramePlacement{{rect.x, rect.y}, {0, 0}};
    SDL_SetWindowMinimumSize(n.window, self->options_.min_width, self->options_.min_height);
    set_icon(n.window, self->options_.icon);
    // The drag's enter and leave come only as the window system's own messages.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);

    self->wake_ = std::make_shared<Waker::State>();
    self->wake_->event_type = SDL_RegisterEvents(1);
    self->context_ = std::make_unique<Context>(std::move(context_options));
    ImGui::SetCurrentContext(self->context_->library_context());
    auto renderer = kind == RendererKind::OpenGL ? make_gl_renderer(n.window) : make_software_renderer(n.window);
    if (!renderer) return std::unexpected(renderer.error());
    n.renderer = std::move(*renderer);
    self->context_->set_texture_store(n.renderer->textures());
    self->context_->on_atlas_rebuilt([&renderer = *n.renderer, &redraw_all = self->redraw_all_] {
        renderer.upload_font_atlas();
        redraw_all = true;
    });
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(std::max(SDL_GetWindowDisplayIndex(n.window), 0), &mode) == 0 && mode.refresh_rate > 0) {
        self->display_interval_ = 1.0 / mode.refresh_rate;
    }
    return self;
}

Window::~Window() {
    if (wake_) {
        std::lock_guard lock(wake_->mutex);
        wake_->alive = false;
    }
    if (context_) ImGui::SetCurrentContext(context_->library_context());
    native_.reset();
}

void Window::collect(FrameInput& input, bool wait) {
    SDL_Event event;
    bool have = false;
    bool chord_pressed = false;  // the last key press was a chord; its text, which follows it, is dropped
    if (wait && next_frame_at_ != 0.0) {
        if (!next_frame_at_) {
            have = SDL_WaitEvent(&event) == 1;
        } else {
            double remaining = *next_frame_at_ - steady_seconds();
            int ms = remaining <= 0 ? 0 : static_cast<int>(std::ceil(remaining * 1000.0));
            have = SDL_WaitEventTimeout(&event, ms) == 1;
        }
    } else {
        have = SDL_PollEvent(&event) == 1;
    }
    // A frame that finds nothing waiting was asked for by the last one: it continues what woke
    // that one, so a repaint asked for while answering a wake keeps the wakes' pace.
    if (have) only_woken_ = true;
    if (!have && wait) have = pace(event);
    while (have) {
        // The window system's own messages (property changes, mostly) are not input either.
        only_woken_ = only_woken_ && (event.type == wake_->event_type || event.type == SDL_SYSWMEVENT);
        switch (event.type) {
            case SDL_QUIT: input.close_requested = true; break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) input.close_requested = true;
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED) redraw_all_ = true;
                if (event.window.event == SDL_WINDOWEVENT_LEAVE) input.events.emplace_back(PointerGoneEvent{});
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) input.events.emplace_back(FocusEvent{true});
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) input.events.emplace_back(FocusEvent{false});
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                KeyEvent k{key_from(event.key.keysym), modifiers_from(event.key.keysym.mod),
                           event.type == SDL_KEYDOWN, event.key.repeat != 0};
                chord_pressed = k.pressed && types_nothing(event.key.keysym.mod);
                if (k.key == Key::None) break;
                // Clipboard chords stay key events: the application decides what they do.
                input.events.emplace_back(k);
                break;
            }
            case SDL_TEXTINPUT:
                if (!std::exchange(chord_pressed, false)) input.events.emplace_back(TextEvent{event.text.text});
                break;
            case SDL_TEXTEDITING: input.events.emplace_back(CompositionEvent{event.edit.text}); break;
            case SDL_TEXTEDITING_EXT:
                input.events.emplace_back(CompositionEvent{event.editExt.text});
                SDL_free(event.editExt.text);  // the event's own copy, ours to free
                break;
            case SDL_MOUSEMOTION:
                input.events.emplace_back(PointerMovedEvent{{static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)}});
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                auto b = event.button.button == SDL_BUTTON_LEFT    ? PointerButton::Primary
                         : event.button.button == SDL_BUTTON_RIGHT ? PointerButton::Secondary
                                                                   : PointerButton::Middle;
                input.events.emplace_back(PointerButtonEvent{{static_cast<float>(event.button.x), static_cast<float>(event.button.y)},
                                                             b, event.type == SDL_MOUSEBUTTONDOWN,
                                                             modifiers_from(static_cast<Uint16>(SDL_GetModState()))});
                break;
            }
            case SDL_MOUSEWHEEL: input.events.emplace_back(ScrollEvent{{event.wheel.preciseX, event.wheel.preciseY}}); break;
            case SDL_DROPFILE:
                input.events.emplace_back(DroppedFileEvent{event.drop.file ? event.drop.file : ""});
                SDL_free(event.drop.file);
                break;
            case SDL_SYSWMEVENT:
                switch (drag_signal(event)) {
                    case DragSignal::Entered:
                        files_hovered_ = true;
                        only_woken_ = false;
                        break;
                    case DragSignal::Left:
                    case DragSignal::Dropped:
                        files_hovered_ = false;
                        only_woken_ = false;
                        break;
                    case DragSignal::Nothing: break;
                }
                break;
            default: break;
        }
        have = SDL_PollEvent(&event) == 1;
        if (!have && wait) have = pace(event);
    }
    // Wakes stay coalesced until the frame begins: what is posted while the loop paces waits for
    // this frame instead of waking the loop once more for each post.
    wake_->pending = false;
    input.files_hovered = files_hovered_;
}

bool Window::pace(SDL_Event& event) {
    // An answer's words arrive as wakes: a few more frames a second show no more of them.
    constexpr double woken_interval = 1.0 / 30;
    const double interval = only_woken_ ? std::max(woken_interval, display_interval_) : display_interval_;
    const double remaining = last_frame_at_ + interval - steady_seconds();
    if (remaining <= 0) return false;
    return SDL_WaitEventTimeout(&event, static_cast<int>(std::ceil(remaining * 1000.0))) == 1;
}

bool Window::step(WindowApp& app, bool wait) {
    FrameInput input;
    collect(input, wait);
    bool keep_open = true;
    draw(app, std::move(input), keep_open);
    return keep_open;
}

void Window::place_frame(std::array<int, 2> corner) {
    SDL_Window* window = native_->window;
    const auto [left, top, right, bottom] = frame_extents(window);
    int width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    // The whole frame stays in the work area: a window larger than it shrinks.
    const DisplayRect fitted =
        fit_in_work_area({corner[0], corner[1], width + left + right, height + top + bottom}, work_areas());
    const int fitted_width = fitted.width - left - right, fitted_height = fitted.height - top - bottom;
    if (fitted_width != width || fitted_height != height) SDL_SetWindowSize(window, fitted_width, fitted_height);
    // SDL places the client area; the frame's corner lies the borders above and left of it.
    SDL_SetWindowPosition(window, fitted.x + left, fitted.y + top);
    framing_ = FramePlacement{{fitted.x, fitted.y}, {left, top}};
}

void Window::follow_frame() {
    if (!framing_ || !shown(native_->window)) return;
    SDL_Window* window = native_->window;
    const FramePlacement placed = *framing_;
    const auto borders = frame_borders(window);
    if (borders == placed.borders) {
        // Framed as it was placed: done. Unframed, a manager may still frame it on a later frame.
        if (borders != std::array{0, 0}) framing_.reset();
        return;
    }
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    const bool untouched = x == placed.corner[0] + placed.borders[0] && y == placed.corner[1] + placed.borders[1];
    framing_.reset();
    // The manager framed the window after it was placed; a window the user moved meanwhile stays
    // where it is, its frame brought into the work area all the same.
    place_frame(untouched ? placed.corner : std::array{x - borders[0], y - borders[1]});
}

void Window::draw(WindowApp& app, FrameInput input, bool& keep_open) {
    Native& n = *native_;
    last_frame_at_ = steady_seconds();
    follow_frame();
    int w = 0, h = 0, fw = 0, fh = 0;
    SDL_GetWindowSize(n.window, &w, &h);
    SDL_GetWindowSizeInPixels(n.window, &fw, &fh);
    input.screen_size = {static_cast<float>(w), static_cast<float>(h)};
    input.modifiers = modifiers_from(static_cast<Uint16>(SDL_GetModState()));
    input.window = window_state(n.window);
    context_->fonts().set_pixels_per_point(w > 0 ? static_cast<float>(fw) / static_cast<float>(w) : 1.0f);

    Context& ctx = *context_;
    ctx.begin_frame(std::move(input));
    app.raw_input_hook(ctx.input());
    app.update(ctx);
    FrameOutput out = ctx.end_frame();
    if (!std::exchange(first_frame_done_, true) && !options_.hidden &&
        std::ranges::find(out.commands, ViewportCommand::Hide) == out.commands.end()) {
        SDL_ShowWindow(n.window);
    }

    // A hidden window still runs its frames (the tray's wakes need them) but has nothing to show;
    // a shown one draws only what differs from the picture it shows.
    if ((SDL_GetWindowFlags(n.window) & SDL_WINDOW_HIDDEN) == 0) {
        const std::array<float, 4> clear = app.clear_colour(ctx.style());
        const Damage damage = damage_.next(*ctx.draw_data(), fw, fh, clear, std::exchange(redraw_all_, false));
        if (!damage.none()) {
            n.renderer->draw(*ctx.draw_data(), clear, damage, keep_pixels_ ? &pixels_ : nullptr);
            n.renderer->present(damage);
            ++presented_;
        }
        ++frames_;
    } else {
        redraw_all_ = true;
    }
    // Textures released while the frame was built are no longer named by anything to draw; a
    // later one may take an old one's handle, so the next picture is drawn whole.
    if (n.renderer->textures()->end_frame()) redraw_all_ = true;

    auto& cursor = n.cursors[out.cursor];
    if (!cursor) cursor = SDL_CreateSystemCursor(system_cursor(out.cursor));
    if (cursor) SDL_SetCursor(cursor);
    for (ViewportCommand c : out.commands) {
        if (c == ViewportCommand::Hide) SDL_HideWindow(n.window);
        if (c == ViewportCommand::Show) SDL_ShowWindow(n.window);
        if (c == ViewportCommand::Minimize) SDL_MinimizeWindow(n.window);
        if (c == ViewportCommand::Focus) SDL_RaiseWindow(n.window);
    }
    if (out.text_input_rect) {
        SDL_Rect caret{static_cast<int>(out.text_input_rect->min.x), static_cast<int>(out.text_input_rect->min.y),
                       std::max(1, static_cast<int>(out.text_input_rect->width())),
                       std::max(1, static_cast<int>(out.text_input_rect->height()))};
        SDL_SetTextInputRect(&caret);
    }
    if (out.outer_position) place_frame(*out.outer_position);
    next_frame_at_.reset();
    if (out.repaint_after) next_frame_at_ = *out.repaint_after <= 0 ? 0.0 : steady_seconds() + *out.repaint_after;
    keep_open = !out.close;
}

std::vector<std::uint8_t> Window::read_pixels(int x, int y, int width, int height) const {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * 4);
    for (int row = y; row < y + height; ++row) {
        for (int col = x; col < x + width; ++col) {
            if (col < 0 || col >= pixels_.width || row < 0 || row >= pixels_.height) {
                out.insert(out.end(), 4, 0);
                continue;
            }
            const auto at = (static_cast<std::size_t>(row) * pixels_.width + col) * 4;
            out.insert(out.end(), pixels_.rgba.begin() + static_cast<std::ptrdiff_t>(at),
                       pixels_.rgba.begin() + static_cast<std::ptrdiff_t>(at + 4));
        }
    }
    return out;
}

std::array<int, 2> Window::size() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(native_->window, &w, &h);
    return {w, h};
}

std::uint64_t Window::native_id() const { return x11_window_id(native_->window); }

float Window::pixels_per_point() const {
    int w = 0, h = 0, fw = 0, fh = 0;
    SDL_GetWindowSize(native_->window, &w, &h);
    SDL_GetWindowSizeInPixels(native_->window, &fw, &fh);
    return w > 0 ? static_cast<float>(fw) / static_cast<float>(w) : 1.0f;
}

std::vector<DisplayRect> display_rects() {
    std::vector<DisplayRect> rects;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return rects;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) == 0) rects.push_back({r.x, r.y, r.w, r.h});
    }
    return rects;
}

std::vector<DisplayRect> work_areas() {
    std::vector<DisplayRect> rects;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return rects;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayUsableBounds(i, &r) == 0) rects.push_back({r.x, r.y, r.w, r.h});
    }
    return rects;
}

namespace {

long long overlap(const DisplayRect& a, const DisplayRect& b) {
    const long long width = std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const long long height = std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? width * height : 0;
}

// The start of a span of `length` moved into [area_start, area_start + area_length).
int fitted_start(int start, int length, int area_start, int area_length) {
    return std::max(area_start, std::min(start, area_start + area_length - length));
}

}  // namespace

DisplayRect fit_in_work_area(DisplayRect outer, const std::vector<DisplayRect>& areas) {
    if (areas.empty()) return outer;
    // The first of the largest overlaps: the first area when none holds any of the window.
    const DisplayRect& area = *std::ranges::max_element(areas, {}, [&](const DisplayRect& a) { return overlap(outer, a); });
    outer.width = std::min(outer.width, area.width);
    outer.height = std::min(outer.height, area.height);
    outer.x = fitted_start(outer.x, outer.width, area.x, area.width);
    outer.y = fitted_start(outer.y, outer.height, area.y, area.height);
    return outer;
}

std::expected<void, std::string> run(WindowOptions options, ContextOptions context_options, const AppFactory& make_app) {
    auto window = Window::open(std::move(options), std::move(context_options));
    if (!window) return std::unexpected(window.error());
    std::unique_ptr<WindowApp> app = make_app((*window)->context(), **window);
    if (!app) return std::unexpected(std::string("the application was not built"));
    while ((*window)->step(*app)) {
    }
    app->on_exit();
    return {};
}

}  // namespace vellumary::toolkit
