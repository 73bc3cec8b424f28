// One GUI context: the library's state, the fonts, the frame's input log, per-widget memory,
// animation, repaint deadlines and the two theme styles. Runs headless (widget tests) or inside
// a window's event loop.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/display/toolkit/access.h"
#include "src/display/toolkit/fonts.h"
#include "src/display/toolkit/glyph_atlas.h"
#include "src/display/toolkit/geometry.h"
#include "src/display/toolkit/id.h"
#include "src/display/toolkit/input.h"
#include "src/display/toolkit/memory.h"
#include "src/display/toolkit/style.h"
#include "src/display/toolkit/texture.h"

struct ImGuiContext;
struct ImDrawData;
struct ImDrawList;
struct ImDrawListSplitter;

namespace vellumary::toolkit {

class Ui;

// Seconds on a monotonic clock; tests inject their own.
using Clock = std::function<double()>;
[[nodiscard]] double steady_seconds();

enum class CursorIcon : std::uint8_t { Default, PointingHand, Text, ResizeHorizontal, ResizeVertical, NotAllowed };
enum class ViewportCommand : std::uint8_t { Close, CancelClose, Hide, Show, Minimize, Focus };

struct ContextOptions {
    Clock clock = steady_seconds;
    float pixels_per_point = 1.0f;
    std::function<void(const std::string&)> write_clipboard;
    // The desktop's theme, when it reports one.
    std::function<std::optional<Theme>()> system_theme;
};

// What the desktop reports of the window itself at the start of a frame.
struct WindowState {
    std::optional<std::array<int, 2>> outer_position;  // the frame's corner, physical pixels; none when unknown
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    std::optional<bool> focused;            // none when not reported
    std::optional<Vec2> inner_size;         // points
    std::optional<Vec2> outer_top_left;     // points, the frame's corner
    std::optional<float> pixels_per_point;  // of the window's drawable

    friend bool operator==(const WindowState&, const WindowState&) = default;
};

struct FrameInput {
    Vec2 screen_size{800, 600};
    std::vector<InputEvent> events;
    Modifiers modifiers;
    bool close_requested = false;
    WindowState window;
    bool files_hovered = false;  // a drag with files is over the window
};

struct FrameOutput {
    // Seconds until the next frame is wanted (0: at once); none: wait for input.
    std::optional<double> repaint_after;
    CursorIcon cursor = CursorIcon::Default;
    std::vector<ViewportCommand> commands;
    // The window's new outer position in physical pixels, when a frame asked to move it.
    std::optional<std::array<int, 2>> outer_position;
    // Where the text being typed goes (the caret of the edit being edited), for the input
    // method's candidate window; none when no edit is being edited.
    std::optional<Rect> text_input_rect;
    bool close = false;  // the window should close now
};

class Context {
public:
    explicit Context(ContextOptions options = {});
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void begin_frame(FrameInput input);
    FrameOutput end_frame();
    [[nodiscard]] Ui root();
    [[nodiscard]] bool in_frame() const { return in_frame_; }
    [[nodiscard]] std::uint64_t frame_number() const { return frame_number_; }
    // The frame's time on the input clock (s), fixed during a frame.
    [[nodiscard]] double time() const { return time_; }
    [[nodiscard]] Rect screen_rect() const { return {{0, 0}, screen_size_}; }
    [[nodiscard]] float pixels_per_point() const { return fonts_.pixels_per_point(); }

    [[nodiscard]] InputLog& input() { return log_; }
    [[nodiscard]] Memory& memory() { return memory_; }
    // This frame's accessibility records, emptied when a frame begins.
    [[nodiscard]] AccessLog& access() { return access_; }
    [[nodiscard]] Fonts& fonts() { return fonts_; }
    // Where textures go: the window's renderer, or memory without a window.
    [[nodiscard]] const std::shared_ptr<TextureStore>& texture_store() const { return textures_; }
    // Glyphs drawn into the former store's pages are drawn again into the new one's.
    void set_texture_store(std::shared_ptr<TextureStore> store) {
        fonts_.glyphs().clear();
        textures_ = std::move(store);
    }
    [[nodiscard]] std::shared_ptr<const Texture> load_texture(std::string_view name, const Pixels& pixels,
                                                              const TextureOptions& options) {
        return toolkit::load_texture(textures_, name, pixels, options);
    }
    [[nodiscard]] Vec2 pointer_pos() const;
    [[nodiscard]] bool pointer_primary_down() const;

    // Linear animation towards the flag over the given time; 0 to 1. Asks for frames while moving.
    float animate_bool(Id id, bool value, float seconds);
    void request_repaint();
    void request_repaint_after(double seconds);

    [[nodiscard]] const Style& style() const;
    [[nodiscard]] bool dark_mode() const { return style().dark_mode; }
    [[nodiscard]] Style& style_of(Theme theme) { return theme == Theme::Dark ? dark_ : light_; }
    [[nodiscard]] Theme theme() const;
    void set_theme_preference(ThemePreference preference) { preference_ = preference; }
    [[nodiscard]] ThemePreference theme_preference() const { return preference_; }
    void set_fallback_theme(Theme theme) { fallback_theme_ = theme; }

    // Hands the text to the desktop's clipboard, when the context was given a way there.
    void copy_text(const std::string& text) {
        if (options_.write_clipboard) options_.write_clipboard(text);
    }
    void set_cursor(CursorIcon icon) { cursor_ = icon; }
    void send_viewport_command(ViewportCommand command);
    // Moves the window's outer top-left corner to (x, y) physical pixels after this frame.
    void set_outer_position(int x, int y) { outer_position_ = std::array<int, 2>{x, y}; }
    // The caret of the edit being edited this frame, for the input method.
    void set_text_input_rect(Rect rect) { text_input_rect_ = rect; }
    [[nodiscard]] bool close_requested() const { return close_requested_; }
    [[nodiscard]] bool files_hovered() const { return files_hovered_; }
    // The window's state as this frame began.
    [[nodiscard]] const WindowState& window_state() const { return window_state_; }

    // Keyboard focus, by widget id. A requested focus counts from the request on; a text edit
    // takes it (and starts being edited) where it is next drawn.
    [[nodiscard]] bool has_focus(Id id) const;
    [[nodiscard]] bool had_focus_last_frame(Id id) const;
    // A text edit holds the keyboard: something else than the program's widgets may type there.
    [[nodiscard]] bool text_edit_focused() const;
    void request_focus(Id id);
    // The widget that holds the keyboard focus now, among those drawn this frame or the last;
    // the zero id when none does.
    [[nodiscard]] Id focused_id() const;
    // Cancels the keyboard-focus move (Tab, arrows) that this frame's keys started.
    void cancel_focus_move();
    // Widgets that can hold the focus tell the context their library id, for `focused_id`.
    void note_focusable(Id id, std::uint32_t library_id);
    // True once for the text edit whose focus was requested; it then starts being edited.
    [[nodiscard]] bool take_focus_request(Id id);
    void scroll_to_rect(Rect rect);
    // The library id of the password edit whose text the library's edit state may hold, 0: none.
    [[nodiscard]] std::uint32_t& secret_edit_owner() { return secret_edit_; }
    // The library id of the text edit whose editing state is kept (the one being edited), 0: none.
    [[nodiscard]] std::uint32_t& edited_text_edit() { return edited_edit_; }
    // After a password edit took this frame's typing: wipes it from the input log and from the
    // library's character queue.
    void wipe_typed_text();

    [[nodiscard]] ImDrawData* draw_data() const;
    [[nodiscard]] ImDrawList* scratch_list();
    // Splitters for background slots, handed back when a slot closes: they keep their channels'
    // buffers, so the slots of a steady frame allocate nothing.
    [[nodiscard]] std::unique_ptr<ImDrawListSplitter> take_splitter();
    void give_back_splitter(std::unique_ptr<ImDrawListSplitter> splitter);
    [[nodiscard]] ImGuiContext* library_context() const { return imgui_; }
    // Characters the library should no longer see this frame (a consumed event's).
    void withdraw(const InputEvent& event);
    // Called after the atlas was rebuilt, before the frame that uses it (the renderer uploads it).
    void on_atlas_rebuilt(std::function<void()> hook) { atlas_hook_ = std::move(hook); }

private:
    void apply_style();
    void new_library_frame();
    std::size_t feed(const std::vector<InputEvent>& events);
    void ensure_fonts();

    ContextOptions options_;
    std::function<void()> atlas_hook_;
    Fonts fonts_;
    ImGuiContext* imgui_ = nullptr;
    std::unique_ptr<ImDrawList> scratch_;
    std::vector<std::unique_ptr<ImDrawListSplitter>> spare_splitters_;
    InputLog log_;
    Memory memory_;
    AccessLog access_;
    std::shared_ptr<TextureStore> textures_ = std::make_shared<MemoryTextureStore>();
    Style light_ = Style::light();
    Style dark_ = Style::dark();
    ThemePreference preference_ = ThemePreference::System;
    Theme fallback_theme_ = Theme::Light;
    std::vector<InputEvent> carried_;
    std::set<int> suppressed_keys_;
    // This frame's and the previous frame's focusable widgets by library id, the latest note last;
    // kept between frames (cleared, not freed) so that a steady frame allocates nothing.
    std::vector<std::pair<std::uint32_t, Id>> focusables_;
    std::vector<std::pair<std::uint32_t, Id>> last_focusables_;
    std::optional<Id> focus_request_;
    std::uint64_t focus_request_frame_ = 0;
    std::string clipboard_buffer_;
    Vec2 screen_size_{800, 600};
    double time_ = 0;
    double last_time_ = -1;
    std::optional<double> repaint_at_;
    std::uint64_t frame_number_ = 0;
    std::uint32_t last_focus_ = 0;
    std::uint32_t last_active_ = 0;
    std::uint32_t secret_edit_ = 0;
    std::uint32_t edited_edit_ = 0;
    CursorIcon cursor_ = CursorIcon::Default;
    std::vector<ViewportCommand> commands_;
    std::optional<std::array<int, 2>> outer_position_;
    std::optional<Rect> text_input_rect_;
    WindowState window_state_;
    bool close_requested_ = false;
    bool files_hovered_ = false;
    bool close_cancelled_ = false;
    bool had_input_ = false;
    bool in_frame_ = false;
};

}  // namespace vellumary::toolkit
