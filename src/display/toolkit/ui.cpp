/*
 * An area hands out places from a cursor, and each place taken moves the cursor on by the item's
 * size and the spacing. Interactions pass the rectangle to Dear ImGui as an item and turn the
 * library's hover, press and focus state into a Response. Outside a frame the library is left
 * alone: responses carry only their geometry and enabled state, and painters get no draw list.
 * Children take over the parent's settings and a clip no larger than its own, but do not move its
 * cursor.
 */
#include "src/display/toolkit/ui.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace vellumary::toolkit {
namespace {

ImRect to_imrect(Rect r) { return ImRect({r.min.x, r.min.y}, {r.max.x, r.max.y}); }

}  // namespace

Ui::Ui(Context& context, Id id, Rect max_rect, Rect clip, Direction direction, bool enabled)
    : context_(&context), id_(id), max_rect_(max_rect), clip_(clip), direction_(direction), enabled_(enabled),
      cursor_(max_rect.min), content_bottom_(max_rect.min.y) {}

void Ui::add_space(float px) {
    if (direction_ == Direction::TopDown) {
        cursor_.y += px;
        // Only vertical space counts as content; in a row the gap just shifts the next item.
        content_bottom_ = std::max(content_bottom_, cursor_.y);
    } else {
        cursor_.x += px;
    }
}

Vec2 Ui::item_spacing() const { return item_spacing_.value_or(context_->style().item_spacing); }

const ScrollBarStyle& Ui::scroll_bar() const {
    static const ScrollBarStyle default_bar;
    return scroll_bar_ ? *scroll_bar_ : default_bar;
}

bool Ui::pointer_on_layer() const {
    if (!context_->in_frame()) return false;
    const ImGuiWindow* hovered = GImGui->HoveredWindow;
    const ImGuiWindow* current = ImGui::GetCurrentWindowRead();
    // Roots are compared so that a child window, such as a scrolled region, counts as the same
    // layer as its parent.
    return hovered != nullptr && current != nullptr && hovered->RootWindow == current->RootWindow;
}

void Ui::advance_past(Rect rect) {
    const Vec2 spacing = item_spacing();
    content_bottom_ = std::max(content_bottom_, rect.max.y);
    if (direction_ == Direction::TopDown) {
        // The maximum keeps a rectangle placed further up from pulling the layout back. With the
        // cursor at 10, a bottom edge of 30 and spacing 4, the next item starts at 34 while the
        // content ends at 30.
        cursor_.y = std::max(cursor_.y, rect.max.y + spacing.y);
    } else {
        cursor_.x = std::max(cursor_.x, rect.max.x + spacing.x);
        // Measured from the line's top, so the tallest item decides where the next line begins.
        row_extent_ = std::max(row_extent_, rect.max.y - cursor_.y);
    }
    placed_any_ = true;
}

void Ui::wrap_for(float width) {
    if (direction_ != Direction::LeftToRightWrapping) return;
    const bool line_holds_items = cursor_.x > max_rect_.min.x;
    // An item wider than the whole area stays on an empty line, as wrapping would not help it. In
    // an area from 0 to 100 with spacing 5, items 40 wide start at 0 and 45; the third would reach
    // 130 and wraps.
    if (!line_holds_items || cursor_.x + width <= max_rect_.max.x) return;
    cursor_ = {max_rect_.min.x, cursor_.y + row_extent_ + item_spacing().y};
    row_extent_ = 0;
}

Response Ui::allocate_exact_size(Vec2 size, Sense sense) {
    // Must come before the rectangle is made, because it may move the cursor to a new line.
    wrap_for(size.x);
    Rect rect = Rect::from_min_size(cursor_, size);
    advance_past(rect);
    return interact(rect, next_auto_id(), sense);
}

Response Ui::interact(Rect rect, Id id, Sense sense) {
    Response r;
    r.id = id;
    r.rect = rect;
    r.sense = sense;
    r.enabled = enabled_;
    if (!context_->in_frame()) return r;
    ImGuiContext& g = *GImGui;
    const ImGuiID library_id = id.short_form();
    ImGui::PushClipRect({clip_.min.x, clip_.min.y}, {clip_.max.x, clip_.max.y}, true);
    // Focusable widgets are Tab stops; the library only tabs between inputable items.
    ImGuiItemFlags flags = sense.focusable ? ImGuiItemFlags_Inputable : ImGuiItemFlags_NoNav;
    // Pushed before the item is added so that the library registers it as disabled; the pop below
    // must stay under the same condition.
    if (!enabled_) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
    const ImRect bb = to_imrect(rect);
    // For an item the library reports as clipped away, the hover and click fields keep their false
    // defaults.
    if (ImGui::ItemAdd(bb, library_id, nullptr, flags)) {
        if (sense.click || sense.focusable) {
            bool hovered = false;
            bool held = false;
            // The library presses on Space only; Enter reaches a focused widget as its input
            // request, which landing by Tab also makes.
            const bool enter = g.NavActivateInputId == library_id && ImGui::IsKeyPressed(g.IO.KeyMap[ImGuiKey_Enter], false);
            r.fake_primary_click = enabled_ && (g.NavActivateId == library_id || enter);
            // The library drops a press whose item nothing marked alive since the last frame, so
            // a press held past the next frame would never end in a click.
            if (g.ActiveId == library_id) ImGui::KeepAliveID(library_id);
            r.clicked = ImGui::ButtonBehavior(bb, library_id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
            r.clicked = r.clicked || r.fake_primary_click;
            r.secondary_clicked = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
            r.double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
            r.hovered = hovered;
            // The library can also hold an item active from the keyboard, hence the check of the
            // real mouse button.
            r.is_pointer_button_down_on = held && !r.fake_primary_click && g.IO.MouseDown[0];
            // A widget that is focusable but not clickable still reports hover, secondary and
            // double clicks.
            if (!sense.click) r.clicked = r.fake_primary_click = false;
        } else {
            r.hovered = ImGui::ItemHoverable(bb, library_id);
        }
    }
    if (!enabled_) {
        ImGui::PopItemFlag();
        r.clicked = r.secondary_clicked = r.double_clicked = r.fake_primary_click = false;
    }
    ImGui::PopClipRect();
    // Done outside the visibility check, so a widget scrolled out of view is still noted as
    // focusable and sees its focus come and go.
    if (sense.focusable) {
        context_->note_focusable(id, library_id);
        // The library moved its focus here when it was asked.
        (void)context_->take_focus_request(id);
        r.has_focus = context_->has_focus(id);
        bool had = context_->had_focus_last_frame(id);
        // Both edges compare with the last frame, so each is reported only in the frame where
        // focus changes.
        r.gained_focus = r.has_focus && !had;
        r.lost_focus = !r.has_focus && had;
    }
    return r;
}

Painter Ui::painter() const {
    ImDrawList* list = context_->in_frame() ? ImGui::GetWindowDrawList() : nullptr;
    return Painter(*context_, list, clip_, enabled_ ? 1.0f : context_->style().disabled_opacity);
}

Ui Ui::child(Rect rect, Direction direction) { return child_with_id(rect, direction, next_auto_id()); }

Ui Ui::child_with_id(Rect rect, Direction direction, Id id) {
    // Settings are copied at this moment: disabling the parent or changing its spacing afterwards
    // does not reach a child already made.
    Ui child(*context_, id, rect, clip_.intersect(rect), direction, enabled_);
    child.item_spacing_ = item_spacing_;
    child.scroll_bar_ = scroll_bar_;
    return child;
}

}  // namespace vellumary::toolkit
