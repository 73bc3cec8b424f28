#include "src/display/toolkit/context.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <chrono>
#include <utility>

#include "core/base/secret_string.h"
#include "src/display/toolkit/galley_cache.h"
#include "src/display/toolkit/text_edit.h"
#include "src/display/toolkit/ui.h"

namespace vellumary::toolkit {
namespace {

constexpr double first_frame_delta = 1.0 / 60.0;
constexpr double least_frame_delta = 1e-4;  // the library refuses a zero time step

ImVec4 to_vec4(Rgba c) {
    std::uint32_t s = c.straight_abgr();
    return {(s & 0xFF) / 255.0f, ((s >> 8) & 0xFF) / 255.0f, ((s >> 16) & 0xFF) / 255.0f, (s >> 24) / 255.0f};
}

struct AnimationState {
    float start_value = 0;
    bool target = false;
    double start_time = 0;
};

struct SetStyleColour {
    ImGuiStyle& style;
    void operator()(ImGuiCol which, Rgba c) const { style.Colors[which] = to_vec4(c); }
};

// The clipboard text the library's text edits paste: the frame's unconsumed paste only, so a
// consumed paste never reaches them, and taken as it is read, so it is inserted once.
const char* paste_for_library(void* user) {
    auto* context = static_cast<Context*>(user);
    const std::string* text = context->input().take_paste();
    return text ? text->c_str() : "";
}

// The navigation input the library derives from a keyboard key, if any.
std::optional<ImGuiNavInput> nav_input_of(Key key) {
    switch (key) {
        case Key::Space: return ImGuiNavInput_Activate;
        case Key::Enter: return ImGuiNavInput_Input;
        case Key::Escape: return ImGuiNavInput_Cancel;
        case Key::ArrowLeft: return ImGuiNavInput_KeyLeft_;
        case Key::ArrowRight: return ImGuiNavInput_KeyRight_;
        case Key::ArrowUp: return ImGuiNavInput_KeyUp_;
        case Key::ArrowDown: return ImGuiNavInput_KeyDown_;
        default: return std::nullopt;
    }
}

// The widget last noted under this library id.
std::optional<Id> noted(const std::vector<std::pair<std::uint32_t, Id>>& focusables, std::uint32_t library_id) {
    for (auto it = focusables.rbegin(); it != focusables.rend(); ++it) {
        if (it->first == library_id) return it->second;
    }
    return std::nullopt;
}

}  // namespace

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Context::Context(ContextOptions options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = steady_seconds;
    fonts_.set_pixels_per_point(options_.pixels_per_point);
    // The library configures whichever context is current: the new one is made current for that,
    // then the caller's is given back.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    imgui_ = ImGui::CreateContext(&fonts_.atlas());
    ImGui::SetCurrentContext(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the library's state is kept between runs
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
    io.ConfigInputTextCursorBlink = false;
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = paste_for_library;
    io.SetClipboardTextFn = [](void* user, const char* text) {
        auto* self = static_cast<Context*>(user);
        if (self->options_.write_clipboard) self->options_.write_clipboard(text);
    };
    const std::pair<ImGuiKey, Key> keys[] = {
        {ImGuiKey_Tab, Key::Tab},          {ImGuiKey_LeftArrow, Key::ArrowLeft}, {ImGuiKey_RightArrow, Key::ArrowRight},
        {ImGuiKey_UpArrow, Key::ArrowUp},  {ImGuiKey_DownArrow, Key::ArrowDown}, {ImGuiKey_PageUp, Key::PageUp},
        {ImGuiKey_PageDown, Key::PageDown}, {ImGuiKey_Home, Key::Home},          {ImGuiKey_End, Key::End},
        {ImGuiKey_Insert, Key::Insert},    {ImGuiKey_Delete, Key::Delete},       {ImGuiKey_Backspace, Key::Backspace},
        {ImGuiKey_Space, Key::Space},      {ImGuiKey_Enter, Key::Enter},         {ImGuiKey_Escape, Key::Escape},
        {ImGuiKey_KeyPadEnter, Key::Enter}, {ImGuiKey_A, Key::A},                {ImGuiKey_C, Key::C},
        {ImGuiKey_V, Key::V},              {ImGuiKey_X, Key::X},                 {ImGuiKey_Y, Key::Y},
        {ImGuiKey_Z, Key::Z}};
    for (auto [library_key, key] : keys) io.KeyMap[library_key] = static_cast<int>(key);
    scratch_ = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
    log_.on_consume([this](const InputEvent& e) { withdraw(e); });
    ImGui::SetCurrentContext(previous ? previous : imgui_);
}

Context::~Context() {
    scratch_.reset();
    ImGui::DestroyContext(imgui_);
}

const Style& Context::style() const { return theme() == Theme::Dark ? dark_ : light_; }

Theme Context::theme() const {
    switch (preference_) {
        case ThemePreference::Dark: return Theme::Dark;
        case ThemePreference::Light: return Theme::Light;
        case ThemePreference::System: break;
    }
    if (options_.system_theme) {
        if (auto t = options_.system_theme()) return *t;
    }
    return fallback_theme_;
}

void Context::ensure_fonts() {
    const bool rebuild = fonts_.rebuild_needed();
    if (rebuild) fonts_.rebuild();
    if (rebuild && atlas_hook_) atlas_hook_();
}

void Context::apply_style() {
    const Style& s = style();
    ImGuiStyle& st = ImGui::GetStyle();
    SetStyleColour set{st};
    set(ImGuiCol_WindowBg, s.window_fill);
    set(ImGuiCol_PopupBg, s.window_fill);
    set(ImGuiCol_ChildBg, Rgba::transparent());
    set(ImGuiCol_FrameBg, s.extreme_background);
    set(ImGuiCol_Text, s.text_colour);
    set(ImGuiCol_TextSelectedBg, s.selection_fill);
    set(ImGuiCol_Border, s.noninteractive_stroke.colour);
    set(ImGuiCol_Separator, s.noninteractive_stroke.colour);
    set(ImGuiCol_NavHighlight, s.selection_stroke.colour);
    st.WindowBorderSize = s.noninteractive_stroke.width;
    st.ItemSpacing = {s.item_spacing.x, s.item_spacing.y};
    st.DisabledAlpha = s.disabled_opacity;
    ImGui::GetIO().ConfigInputTextCursorBlink = s.text_cursor_blinks;
}

std::size_t Context::feed(const std::vector<InputEvent>& events) {
    ImGuiIO& io = ImGui::GetIO();
    std::set<int> keys_changed;
    std::set<int> buttons_changed;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const InputEvent& event = events[i];
        if (const auto* k = std::get_if<KeyEvent>(&event)) {
            int index = static_cast<int>(k->key);
            // The release of a withdrawn press ends the withdrawal even though the library never
            // saw the key go down; otherwise the key would stay dead for the library.
            if (!k->pressed && !io.KeysDown[index]) suppressed_keys_.erase(index);
            if (k->repeat || io.KeysDown[index] == k->pressed) continue;
            // A second change of the same key in one frame waits for the next frame.
            if (!keys_changed.insert(index).second) return i;
            if (!k->pressed) suppressed_keys_.erase(index);
            // The modifiers held with the key, not those when the frame began (Shift+Tab may be
            // over by then).
            io.KeyCtrl = k->modifiers.ctrl;
            io.KeyShift = k->modifiers.shift;
            io.KeyAlt = k->modifiers.alt;
            io.KeySuper = k->modifiers.super_key;
            io.KeysDown[index] = k->pressed && !suppressed_keys_.contains(index);
        } else if (const auto* t = std::get_if<TextEvent>(&event)) {
            // The library hears the typing as its widgets expect; the text edits read the log.
            io.AddInputCharactersUTF8(t->text.c_str());
        } else if (const auto* m = std::get_if<PointerMovedEvent>(&event)) {
            io.MousePos = {m->pos.x, m->pos.y};
        } else if (const auto* b = std::get_if<PointerButtonEvent>(&event)) {
            int index = static_cast<int>(b->button);
            if (!buttons_changed.insert(index).second) return i;
            io.MousePos = {b->pos.x, b->pos.y};
            io.MouseDown[index] = b->pressed;
        } else if (std::holds_alternative<PointerGoneEvent>(event)) {
            io.MousePos = {-FLT_MAX, -FLT_MAX};
        } else if (const auto* s = std::get_if<ScrollEvent>(&event)) {
            io.MouseWheel += s->delta.y;
            io.MouseWheelH += s->delta.x;
        } else if (const auto* f = std::get_if<FocusEvent>(&event)) {
            io.AddFocusEvent(f->focused);
        }
    }
    return events.size();
}

void Context::withdraw(const InputEvent& event) {
    ImGuiIO& io = ImGui::GetIO();
    if (const auto* k = std::get_if<KeyEvent>(&event); k && k->pressed) {
        int index = static_cast<int>(k->key);
        suppressed_keys_.insert(index);
        io.KeysDown[index] = false;
        io.KeysDownDuration[index] = -1.0f;
        ImGuiContext& g = *imgui_;
        if (k->key == Key::Enter || k->key == Key::Space) {
            g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavActivateInputId = 0;
        }
        // The library derived its navigation inputs from the key as the frame began; a text edit
        // would still end its editing on that Enter or Escape.
        if (const auto nav = nav_input_of(k->key)) {
            io.NavInputs[*nav] = 0;
            io.NavInputsDownDuration[*nav] = io.NavInputsDownDurationPrev[*nav] = -1.0f;
        }
    } else if (std::holds_alternative<TextEvent>(event)) {
        io.InputQueueCharacters.resize(0);
        for (const auto& entry : log_.entries()) {
            if (const auto* t = std::get_if<TextEvent>(&entry.event); t && !entry.consumed) {
                io.AddInputCharactersUTF8(t->text.c_str());
            }
        }
    }
}

void Context::wipe_typed_text() {
    log_.wipe_text();
    ImVector<ImWchar>& queue = imgui_->IO.InputQueueCharacters;
    if (queue.Data) wipe_bytes(queue.Data, static_cast<std::size_t>(queue.Capacity) * sizeof(ImWchar));
    queue.resize(0);
}

// The library's frame start, its Tab made to suit widgets that are not text edits.
void Context::new_library_frame() {
    ImGuiContext& g = *imgui_;
    // A Tab pressed last frame lands now; the library leaves its highlight off when it lands on
    // an item it would edit, and without the highlight it takes no Space or Enter and tabs
    // from the first item again.
    const bool tab_lands = g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing);
    ImGui::NewFrame();
    if (tab_lands && g.NavId != 0) g.NavDisableHighlight = false;
    // The library tabs onward only out of an edit being typed in; from a shown focus it would
    // start again at the first item.
    if (g.NavMoveScoringItems && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) && g.NavTabbingDir == 0 && g.NavId != 0 &&
        !g.NavDisableHighlight) {
        g.NavTabbingDir = +1;
    }
}

void Context::begin_frame(FrameInput input) {
    ImGui::SetCurrentContext(imgui_);
    access_.clear();
    ensure_fonts();
    time_ = options_.clock();
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = static_cast<float>(last_time_ < 0 ? first_frame_delta : std::max(time_ - last_time_, least_frame_delta));
    last_time_ = time_;
    screen_size_ = input.screen_size;
    io.DisplaySize = {input.screen_size.x, input.screen_size.y};
    io.DisplayFramebufferScale = {pixels_per_point(), pixels_per_point()};
    io.KeyCtrl = input.modifiers.ctrl;
    io.KeyShift = input.modifiers.shift;
    io.KeyAlt = input.modifiers.alt;
    io.KeySuper = input.modifiers.super_key;

    std::vector<InputEvent> events = std::move(carried_);
    carried_.clear();
    for (auto& e : input.events) events.push_back(std::move(e));
    std::size_t fed = feed(events);
    carried_.assign(std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(fed)),
                    std::make_move_iterator(events.end()));
    events.resize(fed);
    had_input_ = !events.empty() || !carried_.empty();
    log_.reset(std::move(events));
    log_.set_modifiers(input.modifiers);

    last_focusables_.swap(focusables_);
    focusables_.clear();
    close_requested_ = input.close_requested;
    window_state_ = input.window;
    files_hovered_ = input.files_hovered;
    close_cancelled_ = false;
    repaint_at_.reset();
    cursor_ = CursorIcon::Default;
    apply_style();
    new_library_frame();
    in_frame_ = true;
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("##vellumary-root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(3);
    // Until a click focuses a window the library reads no keys for its focus: Tab works from the start.
    if (!imgui_->NavWindow) ImGui::FocusWindow(ImGui::GetCurrentWindow());
}

Ui Context::root() {
    Rect screen = screen_rect();
    return Ui(*this, Id::make("vellumary-root"), screen, screen, Direction::TopDown, true);
}

FrameOutput Context::end_frame() {
    ImGuiContext& g = *imgui_;
    last_focus_ = g.NavDisableHighlight ? 0 : g.NavId;
    // A request that no text edit took by the frame after it was made has landed elsewhere.
    if (focus_request_ && focus_request_frame_ < frame_number_) focus_request_.reset();
    last_active_ = g.ActiveId;
    detail::release_inactive_edit(*this);
    ImGui::End();
    if (cursor_ == CursorIcon::Default && ImGui::GetMouseCursor() == ImGuiMouseCursor_TextInput) cursor_ = CursorIcon::Text;
    ImGui::Render();
    in_frame_ = false;
    ++frame_number_;
    fonts_.galleys().end_frame();

    FrameOutput out;
    // The library settles hover and focus one frame after input; fonts rebuild between frames.
    if (had_input_ || fonts_.rebuild_needed() || frame_number_ < 3) request_repaint();
    if (repaint_at_) out.repaint_after = std::max(0.0, *repaint_at_ - time_);
    out.cursor = cursor_;
    // Commands sent between frames (while the App is built) go out with the next frame.
    out.commands = std::exchange(commands_, {});
    out.outer_position = std::exchange(outer_position_, std::nullopt);
    out.text_input_rect = std::exchange(text_input_rect_, std::nullopt);
    out.close = close_requested_ && !close_cancelled_;
    for (auto c : out.commands) out.close = out.close || c == ViewportCommand::Close;
    return out;
}

Vec2 Context::pointer_pos() const {
    const ImVec2 p = imgui_->IO.MousePos;
    return {p.x, p.y};
}

bool Context::pointer_primary_down() const { return imgui_->IO.MouseDown[0]; }

float Context::animate_bool(Id id, bool value, float seconds) {
    auto* state = memory_.get<AnimationState>(id);
    if (!state) {
        memory_.insert(id, AnimationState{value ? 1.0f : 0.0f, value, time_});
        return value ? 1.0f : 0.0f;
    }
    auto progress_at = [&](double now) {
        float moved = seconds <= 0 ? 1.0f : static_cast<float>((now - state->start_time) / seconds);
        float goal = state->target ? 1.0f : 0.0f;
        float from = state->start_value;
        return goal > from ? std::min(goal, from + moved) : std::max(goal, from - moved);
    };
    if (state->target != value) {
        *state = {progress_at(time_), value, time_};
    }
    float now_value = progress_at(time_);
    if (now_value != (value ? 1.0f : 0.0f)) request_repaint();
    return now_value;
}

void Context::request_repaint() { repaint_at_ = time_; }

void Context::request_repaint_after(double seconds) {
    double at = time_ + std::max(0.0, seconds);
    if (!repaint_at_ || at < *repaint_at_) repaint_at_ = at;
}

void Context::send_viewport_command(ViewportCommand command) {
    if (command == ViewportCommand::CancelClose) {
        close_cancelled_ = true;
        return;
    }
    commands_.push_back(command);
}

bool Context::has_focus(Id id) const {
    if (focus_request_ == id) return true;
    const ImGuiContext& g = *imgui_;
    // A text edit holds the focus while it is edited, however it was entered.
    const std::uint32_t edit = text_edit_library_id(id);
    if (g.ActiveId == edit) return true;
    return (g.NavId == id.short_form() || g.NavId == edit) && !g.NavDisableHighlight;
}

bool Context::had_focus_last_frame(Id id) const {
    const std::uint32_t edit = text_edit_library_id(id);
    return last_focus_ == id.short_form() || last_focus_ == edit || last_active_ == edit;
}

bool Context::text_edit_focused() const { return edited_edit_ != 0 && imgui_->ActiveId == edited_edit_; }

void Context::request_focus(Id id) {
    if (!in_frame_) return;
    ImGui::SetFocusID(id.short_form(), ImGui::GetCurrentWindow());
    imgui_->NavDisableHighlight = false;
    focus_request_ = id;
    focus_request_frame_ = frame_number_;
}

bool Context::take_focus_request(Id id) {
    if (focus_request_ != id) return false;
    focus_request_.reset();
    return true;
}

void Context::note_focusable(Id id, std::uint32_t library_id) { focusables_.emplace_back(library_id, id); }

Id Context::focused_id() const {
    if (focus_request_) return *focus_request_;
    const auto known = [this](std::uint32_t library_id) -> std::optional<Id> {
        if (library_id == 0) return std::nullopt;
        if (auto id = noted(focusables_, library_id)) return id;
        return noted(last_focusables_, library_id);
    };
    const ImGuiContext& g = *imgui_;
    if (auto edited = known(g.ActiveId)) return *edited;
    if (!g.NavDisableHighlight) {
        if (auto focused = known(g.NavId)) return *focused;
    }
    return Id{};
}

void Context::cancel_focus_move() {
    if (in_frame_) ImGui::NavMoveRequestCancel();
}

void Context::scroll_to_rect(Rect rect) {
    if (!in_frame_) return;
    ImGui::ScrollToRect(ImGui::GetCurrentWindow(), ImRect({rect.min.x, rect.min.y}, {rect.max.x, rect.max.y}));
}

ImDrawData* Context::draw_data() const {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(imgui_);
    ImDrawData* data = ImGui::GetDrawData();
    ImGui::SetCurrentContext(previous);
    return data;
}

std::unique_ptr<ImDrawListSplitter> Context::take_splitter() {
    if (spare_splitters_.empty()) return std::make_unique<ImDrawListSplitter>();
    auto splitter = std::move(spare_splitters_.back());
    spare_splitters_.pop_back();
    return splitter;
}

void Context::give_back_splitter(std::unique_ptr<ImDrawListSplitter> splitter) {
    spare_splitters_.push_back(std::move(splitter));
}

ImDrawList* Context::scratch_list() {
    scratch_->_ResetForNewFrame();
    scratch_->PushClipRect({-1e30f, -1e30f}, {1e30f, 1e30f});
    scratch_->PushTextureID(fonts_.atlas().TexID);
    return scratch_.get();
}

}  // namespace vellumary::toolkit
