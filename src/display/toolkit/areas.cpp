/*
 * Provides scrolling regions, windows in front of the rest and hover texts on top of Dear ImGui.
 * scroll_area opens an ImGui child, gives the content a Ui shifted up by the scroll, reports the
 * used height back to ImGui and then draws its own bar from that height. The scroll of the last
 * frame and the hold on a dragged handle live in the context's memory under ids derived from the
 * area's. on_hover_text measures its text first and then shows it through foreground_area. The
 * ImGui calls run just inside a frame, and each Begin and Push has its End and Pop.
 */
#include "src/display/toolkit/areas.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "src/display/toolkit/text.h"

namespace vellumary::toolkit {
namespace {

ImVec2 iv(Vec2 v) { return {v.x, v.y}; }

std::uint32_t with_opacity(Rgba c, float k) {
    std::uint32_t s = c.straight_abgr();
    // Alpha sits in the top eight bits and the colour bits below stay untouched: an alpha of 200
    // at opacity 0.5 becomes 100.
    const auto a = static_cast<std::uint32_t>(std::lround(static_cast<float>(s >> 24) * std::clamp(k, 0.0f, 1.0f)));
    return (s & 0x00FFFFFFu) | (a << 24);
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The bar's state this frame, from the pointer: away, over the area, on the bar, dragging.
enum class BarState : std::uint8_t { Dormant, Active, Interacting };

float opacity_for(const BarOpacity& opacity, BarState state) {
    switch (state) {
        case BarState::Dormant: return opacity.dormant;
        case BarState::Active: return opacity.active;
        case BarState::Interacting: return opacity.interacting;
    }
    return opacity.dormant;
}

// Where the pointer took hold of the handle, from its top.
struct HandleGrab {
    // Kept in the context's memory from the press until the bar is let go, since the bar itself is
    // rebuilt each frame.
    float offset = 0;
};

// The bar of the current scroll child over `rect`: nothing while all of the content shows; else a
// handle (at least its minimum length) that the pointer drags, over a track, both as opaque as
// the bar's state asks.
void scroll_bar(Context& ctx, Id id, Rect rect, const ScrollBarStyle& bar, float content_height) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    const float view = rect.height();
    const float max_scroll = content_height - view;
    // Content that is less than half a pixel too tall counts as fitting.
    if (max_scroll <= 0.5f || view <= 0) return;
    const float right = rect.max.x - bar.outer_margin;
    // The pointer can reach the full active width even while the bar is drawn at its thin dormant
    // width.
    const Rect reach{{right - bar.active_width, rect.min.y}, {right, rect.max.y}};
    const ImGuiID library_id = id.short_form();
    const ImRect bb({reach.min.x, reach.min.y}, {reach.max.x, reach.max.y});
    bool hovered = false;
    bool held = false;
    if (ImGui::ItemAdd(bb, library_id, nullptr, ImGuiItemFlags_NoNav)) {
        // Kept alive while held, or the library would end the drag a frame after the press.
        if (g.ActiveId == library_id) ImGui::KeepAliveID(library_id);
        (void)ImGui::ButtonBehavior(bb, library_id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
    }
    const Vec2 pointer{g.IO.MousePos.x, g.IO.MousePos.y};
    // Root windows are compared, so the pointer still counts as over the area when it is on a
    // child nested in it.
    const bool over_area = g.HoveredWindow != nullptr && g.HoveredWindow->RootWindow == window->RootWindow &&
                           rect.intersect(Rect{{window->ClipRect.Min.x, window->ClipRect.Min.y},
                                               {window->ClipRect.Max.x, window->ClipRect.Max.y}})
                               .contains(pointer);
    const BarState state = held || hovered ? BarState::Interacting : over_area ? BarState::Active : BarState::Dormant;
    const float width = !bar.floating || state == BarState::Interacting ? bar.active_width : bar.dormant_width;

    const float track = view;
    // The handle's share of the track is the view's share of the content. A view of 200 over
    // content of 800 gives a handle of 50, a travel of 150 and a greatest scroll of 600; a scroll
    // of 300 puts the handle 75 down.
    const float length = std::min(track, std::max(track * view / content_height, bar.handle_min_length));
    // At least 1, because a handle filling the track would otherwise make the drag divide by zero.
    const float travel = std::max(track - length, 1.0f);
    float scroll = std::clamp(ImGui::GetScrollY(), 0.0f, max_scroll);
    if (held) {
        HandleGrab& grab = ctx.memory().get_or_insert(id, HandleGrab{});
        const float top_now = rect.min.y + scroll / max_scroll * travel;
        // The hold is measured just in the frame of the press; later frames reuse it, so the
        // handle does not jump under the pointer.
        if (g.ActiveIdIsJustActivated) {
            // A press on the handle keeps its hold; one beside it brings the handle's middle there.
            const bool on_handle = pointer.y >= top_now && pointer.y <= top_now + length;
            grab.offset = on_handle ? pointer.y - top_now : length / 2;
        }
        // The handle's placing turned round: with those numbers, a hold of 10 and the pointer 85
        // below the top give 75 / 150 * 600 = 300. The clamp lets the pointer leave the track.
        scroll = std::clamp((pointer.y - grab.offset - rect.min.y) / travel, 0.0f, 1.0f) * max_scroll;
        ImGui::SetScrollY(scroll);
        // ImGui applies the new scroll when the child next begins, so another frame is needed to
        // show it.
        ctx.request_repaint();
    } else {
        ctx.memory().remove(id);
    }
    // The handle follows the scroll as it will be drawn, the content already placed by this frame's.
    const float top = rect.min.y + scroll / max_scroll * travel;
    const Rect handle{{right - width, top}, {right, top + length}};
    const Rect strip{{right - width, rect.min.y}, {right, rect.max.y}};
    const Style& style = ctx.style();
    const Rgba idle = bar.idle_colour.value_or(style.noninteractive_stroke.colour);
    const Rgba colour = held                            ? bar.pressed_colour.value_or(idle)
                        : handle.contains(pointer) && hovered ? bar.hovered_colour.value_or(idle)
                                                              : idle;
    const float radius = width / 2;
    ImDrawList* list = window->DrawList;
    list->PushClipRect(iv(rect.min), iv(rect.max), true);
    const float background = opacity_for(bar.background, state);
    if (background > 0) {
        list->AddRectFilled(iv(strip.min), iv(strip.max), with_opacity(style.extreme_background, background), radius);
    }
    const float handle_opacity = opacity_for(bar.handle, state);
    if (handle_opacity > 0) list->AddRectFilled(iv(handle.min), iv(handle.max), with_opacity(colour, handle_opacity), radius);
    list->PopClipRect();
}

// The scroll that the options ask of this frame, from the last frame's; none to leave it.
std::optional<float> asked_scroll(const ScrollAreaOptions& options, float last, float view) {
    if (!options.to_top && !options.reveal) return std::nullopt;
    float scroll = options.to_top ? 0.0f : last;
    if (const auto& span = options.reveal) {
        // The bottom is brought into view first and the top second, so the top wins when the span
        // is taller than the view. With a view of 100 at scroll 0, a span from 150 to 300 first
        // asks for 200 and then settles on 150.
        if (span->bottom > scroll + view) scroll = span->bottom - view;
        if (span->top < scroll) scroll = span->top;
    }
    scroll = std::max(scroll, 0.0f);
    // Nothing is asked when the span already shows, which leaves the user's own scrolling alone.
    if (!options.to_top && scroll == last) return std::nullopt;
    return scroll;
}

constexpr float tooltip_padding = 6;
constexpr float tooltip_wrap = 320;

}  // namespace

bool scroll_area(Ui& ui, const ScrollAreaOptions& options, const std::function<void(Ui&, Rect visible)>& content) {
    Context& ctx = ui.ctx();
    const Rect available = ui.available_rect();
    const float max_height = std::isnan(options.max_height) ? 0.0f : std::max(options.max_height, 0.0f);
    // Takes the height on offer, but at least min_scrolled_height and never more than max_height.
    // With a minimum of 64 and a maximum of 300, 40 on offer gives 64 and 500 gives 300.
    const float height = std::min(max_height, std::max(available.height(), std::min(options.min_scrolled_height, max_height)));
    const Rect rect = Rect::from_min_size(available.min, {std::max(available.width(), 0.0f), finite_or(height, 0)});
    // The room is taken before the early return, so the layout after the area is the same whether
    // or not it is drawn.
    ui.advance_past(rect);
    if (!ctx.in_frame() || rect.width() <= 0 || rect.height() <= 0) return false;

    const ScrollBarStyle bar = options.bar.value_or(ui.scroll_bar());
    // A floating bar lies over the content; any other keeps its own strip beside it.
    const float reserved = bar.floating ? 0.0f : bar.active_width + bar.inner_margin + bar.outer_margin;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::SetCursorScreenPos(iv(rect.min));
    const Id id = ui.id().with(options.salt.value());
    // The last frame's scroll, known before the area begins, so that an asked scroll applies in
    // this very frame (the library clamps it to the content).
    const Id last_scroll = id.with("last-scroll");
    const float last = ctx.memory().get_or_insert(last_scroll, 0.0f);
    // The negative x tells ImGui to leave the horizontal scroll as it is.
    if (const auto asked = asked_scroll(options, last, rect.height())) ImGui::SetNextWindowScroll({-1.0f, *asked});
    const bool shown = ImGui::BeginChildEx("##scroll", id.short_form(), iv(rect.size()), false,
                                           ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding |
                                               ImGuiWindowFlags_NoScrollbar);
    if (shown) {
        // Asked before the content runs, against the height known from the last frame: lines added
        // in this frame must not make a view at the bottom look scrolled away. One pixel of slack
        // absorbs rounding.
        const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
        const float scroll = ImGui::GetScrollY();
        ctx.memory().insert(last_scroll, scroll);
        const Rect visible = rect.intersect(ui.clip_rect());
        // The top is moved up by the scroll and the bottom is practically endless, so the content
        // can take the height it needs.
        Rect inner{{rect.min.x, rect.min.y - scroll}, {std::max(rect.max.x - reserved, rect.min.x), 1e30f}};
        Ui body(ctx, id, inner, visible, Direction::TopDown, ui.is_enabled());
        body.set_scroll_bar(ui.scroll_bar());
        // The content receives the visible rectangle with the scroll added, as if it had never
        // moved: a top of 50 at scroll 300 arrives as 350. It can use this to skip what is out of
        // sight.
        content(body, visible.translate({0, scroll}));
        // The content's own height: the gap after its last item is no reason to scroll.
        const float used = std::max(body.content_bottom() - inner.min.y, 0.0f);
        ImGui::SetCursorScreenPos({rect.min.x, inner.min.y});
        // This empty item tells ImGui how tall the content is, from which it works out the scroll
        // range.
        ImGui::Dummy({1, used});
        // Comes after the item, so that the end of the content is what gets aligned with the
        // bottom of the view.
        if (options.stick_to_bottom && at_bottom) ImGui::SetScrollHereY(1.0f);
        scroll_bar(ctx, id.with("scroll-bar"), rect, bar, used);
    }
    // ImGui wants EndChild even when BeginChildEx returned false.
    ImGui::EndChild();
    ImGui::PopStyleVar(1);
    return shown;
}

// Outside a frame it draws nothing and still returns the rectangle. Without takes_input the
// pointer passes through to what lies below.
Rect foreground_area(Context& ctx, Id id, Vec2 pos, Vec2 min_size, const std::function<void(Ui&)>& content,
                     bool takes_input) {
    const Rect rect = Rect::from_min_size(pos, {std::max(min_size.x, 0.0f), std::max(min_size.y, 0.0f)});
    if (!ctx.in_frame()) return rect;
    ImGui::SetNextWindowPos(iv(rect.min));
    ImGui::SetNextWindowSize(iv(rect.size()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    // The id in the name keeps the same window from frame to frame and separates areas open at
    // once.
    const std::string name = fmt::format("##foreground-{:016x}", id.value());
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                     (takes_input ? 0 : ImGuiWindowFlags_NoInputs));
    // Begin has already read both values; popping them here keeps them from windows that the
    // content opens.
    ImGui::PopStyleVar(2);
    // Repeated each frame, so an area opened later in the frame lies above the earlier ones.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    Ui area(ctx, id, rect, rect, Direction::TopDown, true);
    content(area);
    ImGui::End();
    return rect;
}

Response& on_hover_text(Ui& ui, Response& response, std::string_view text) {
    Context& ctx = ui.ctx();
    if (!ctx.in_frame() || !response.hovered || text.empty() || response.is_pointer_button_down_on) return response;
    const Style& style = ctx.style();
    auto galley = layout_simple(ctx.fonts(), text, FontId{"proportional", 14}, style.text_colour, tooltip_wrap);
    const Vec2 size = galley->size() + Vec2{2 * tooltip_padding, 2 * tooltip_padding};
    const Rect screen = ctx.screen_rect();
    const Vec2 pointer = ctx.pointer_pos();
    Vec2 pos{pointer.x + 12, pointer.y + 20};
    // The right edge is held first and the left edge last, so a text wider than the screen shows
    // its beginning.
    pos.x = std::max(screen.min.x, std::min(pos.x, screen.max.x - size.x));
    // Without room below, the text goes above the pointer: on a screen ending at 600, a pointer at
    // 590 and a height of 30 give 552.
    if (pos.y + size.y > screen.max.y) pos.y = pointer.y - 8 - size.y;
    // The area takes no input, or the tooltip could take the hover from the widget that shows it
    // and flicker.
    foreground_area(ctx, response.id.with("tooltip"), pos, size, [&](Ui& area) {
        Painter painter = area.painter();
        const Rect box = area.max_rect();
        painter.add(RectShape{box, Rounding::same(6), style.window_fill, style.noninteractive_stroke, StrokeKind::Inside, 0});
        painter.galley(box.min + Vec2{tooltip_padding, tooltip_padding}, galley, style.text_colour);
    }, false);
    return response;
}

}  // namespace vellumary::toolkit
