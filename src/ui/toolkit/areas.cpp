/*
 * Draws three kinds of area with Dear ImGui: a scrolling region, a bare window in front of the
 * others, and a hover tooltip built on that window. The first two work out their rectangle
 * themselves, hand the library its position and size, and run the content in a Ui of its own over
 * it. Outside a frame nothing is drawn, but scroll_area still advances the parent's layout and
 * foreground_area still returns its rectangle.
 */
#include "src/ui/toolkit/areas.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "src/ui/toolkit/text.h"

namespace vellumary::toolkit {
namespace {

ImVec2 iv(Vec2 v) { return {v.x, v.y}; }

// Alpha sits in the top byte, so only that byte is scaled: alpha 200 at k 0.5 gives 100, and the
// low 24 bits keep the colour.
std::uint32_t with_opacity(Rgba c, float k) {
    std::uint32_t s = c.straight_abgr();
    const auto a = static_cast<std::uint32_t>(std::lround(static_cast<float>(s >> 24) * std::clamp(k, 0.0f, 1.0f)));
    return (s & 0x00FFFFFFu) | (a << 24);
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

constexpr float tooltip_padding = 6;
constexpr float tooltip_wrap = 320;

}  // namespace

bool scroll_area(Ui& ui, const ScrollAreaOptions& options, const std::function<void(Ui&, Rect visible)>& content) {
    Context& ctx = ui.ctx();
    const Rect available = ui.available_rect();
    const float max_height = std::isnan(options.max_height) ? 0.0f : std::max(options.max_height, 0.0f);
    // The available height is raised to min_scrolled_height and capped by max_height: with 64 and
    // 300, 40 available gives 64 and 500 gives 300. A NaN maximum has become 0, and an infinite
    // result becomes 0 in the next line; in both cases nothing is drawn.
    const float height = std::min(max_height, std::max(available.height(), std::min(options.min_scrolled_height, max_height)));
    const Rect rect = Rect::from_min_size(available.min, {std::max(available.width(), 0.0f), finite_or(height, 0)});
    ui.advance_past(rect);
    if (!ctx.in_frame() || rect.width() <= 0 || rect.height() <= 0) return false;

    const Style& style = ctx.style();
    const ScrollBarStyle& bar = options.bar;
    const Rgba handle = bar.handle_colour.value_or(style.noninteractive_stroke.colour);
    const Rgba handle_hover = bar.handle_hover_colour.value_or(handle);
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, std::max(bar.dormant_width, bar.active_width));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, with_opacity(style.extreme_background, bar.background_opacity));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, with_opacity(handle, bar.handle_opacity));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, with_opacity(handle_hover, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, with_opacity(handle_hover, 1.0f));
    ImGui::SetCursorScreenPos(iv(rect.min));
    const Id id = ui.id().with(options.salt.value());
    const bool shown = ImGui::BeginChildEx("##scroll", id.short_form(), iv(rect.size()), false,
                                           ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding);
    if (shown) {
        // Read before the content runs, while the maximum still describes the previous frame's
        // content, so text added now does not count as having scrolled away from the bottom.
        const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
        const float scroll = ImGui::GetScrollY();
        const Rect visible = rect.intersect(ui.clip_rect());
        // The content's origin moves up by the scroll: an area at y 50 scrolled by 120 is laid out
        // from y -70. The bar's width stays free on the right whether or not the bar shows, and
        // the huge bottom leaves the height unbounded.
        Rect inner{{rect.min.x, rect.min.y - scroll}, {rect.max.x - ImGui::GetStyle().ScrollbarSize, 1e30f}};
        Ui body(ctx, id, inner, visible, Direction::TopDown, ui.is_enabled());
        // The callback's rectangle is in unscrolled coordinates: at scroll 120, a visible span
        // from 50 to 250 is passed as 170 to 370.
        content(body, visible.translate({0, scroll}));
        const float used = std::max(body.cursor().y - inner.min.y, 0.0f);
        ImGui::SetCursorScreenPos({rect.min.x, inner.min.y});
        // An item as tall as the content gives the library the size from which it derives the
        // scroll range; the call below aims at this item's bottom.
        ImGui::Dummy({1, used});
        if (options.stick_to_bottom && at_bottom) ImGui::SetScrollHereY(1.0f);
    }
    // Due even when BeginChildEx returned false; the pops match the four colours and two variables
    // pushed above.
    ImGui::EndChild();
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    return shown;
}

// Here min_size is the exact size, as the content is not measured. The library knows a window by
// its name, which is made from the id, so the caller must pass the same id every frame.
Rect foreground_area(Context& ctx, Id id, Vec2 pos, Vec2 min_size, const std::function<void(Ui&)>& content,
                     bool takes_input) {
    const Rect rect = Rect::from_min_size(pos, {std::max(min_size.x, 0.0f), std::max(min_size.y, 0.0f)});
    if (!ctx.in_frame()) return rect;
    ImGui::SetNextWindowPos(iv(rect.min));
    ImGui::SetNextWindowSize(iv(rect.size()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    const std::string name = fmt::format("##foreground-{:016x}", id.value());
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                     (takes_input ? 0 : ImGuiWindowFlags_NoInputs));
    ImGui::PopStyleVar(2);
    // Done on every call, so of several areas in a frame the last one run ends up in front.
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
    auto galley = layout(ctx.fonts(), LayoutJob::simple(std::string(text), FontId{"proportional", 14}, style.text_colour,
                                                        tooltip_wrap));
    const Vec2 size = galley->size() + Vec2{2 * tooltip_padding, 2 * tooltip_padding};
    const Rect screen = ctx.screen_rect();
    const Vec2 pointer = ctx.pointer_pos();
    Vec2 pos{pointer.x + 12, pointer.y + 20};
    // The left edge wins over the right, so a tooltip wider than the screen still shows its start.
    // On a screen from 0 to 800, a pointer at 750 and a width of 200 give 600 instead of 762.
    pos.x = std::max(screen.min.x, std::min(pos.x, screen.max.x - size.x));
    // Without room below, the box goes above the pointer: with the bottom at 600, a pointer at 580
    // and a height of 40, it starts at 532.
    if (pos.y + size.y > screen.max.y) pos.y = pointer.y - 8 - size.y;
    // The area takes no input, so the tooltip cannot take the hover from the widget it describes.
    foreground_area(ctx, response.id.with("tooltip"), pos, size, [&](Ui& area) {
        Painter painter = area.painter();
        const Rect box = area.max_rect();
        painter.add(RectShape{box, Rounding::same(6), style.window_fill, style.noninteractive_stroke, StrokeKind::Inside, 0});
        painter.galley(box.min + Vec2{tooltip_padding, tooltip_padding}, galley, style.text_colour);
    }, false);
    return response;
}

}  // namespace vellumary::toolkit
