// A drawing area: a rectangle laid out top to bottom or left to right, with automatic widget ids,
// interactions for rectangles, a clipped painter and an enabled state inherited by children.
#pragma once
#include <cstdint>
#include <optional>

#include "src/display/toolkit/context.h"
#include "src/display/toolkit/geometry.h"
#include "src/display/toolkit/scroll_style.h"
#include "src/display/toolkit/id.h"
#include "src/display/toolkit/shapes.h"

namespace vellumary::toolkit {

struct Sense {
    bool click = false;
    bool focusable = false;
    [[nodiscard]] static constexpr Sense hover() { return {}; }
    [[nodiscard]] static constexpr Sense click_and_focus() { return {true, true}; }
};

// What happened to a widget in this frame.
struct Response {
    Id id;
    Rect rect;
    Sense sense;
    bool enabled = true;
    bool hovered = false;
    bool clicked = false;  // primary button, or activated from the keyboard
    bool secondary_clicked = false;
    bool double_clicked = false;
    bool fake_primary_click = false;  // the keyboard's activation
    bool is_pointer_button_down_on = false;
    bool has_focus = false;
    bool gained_focus = false;
    bool lost_focus = false;
    bool changed = false;
};

// A wrapping row lays its items left to right and starts a new line, one item height and the
// vertical spacing lower, for an item that would pass the right edge of a line already holding one.
enum class Direction : std::uint8_t { TopDown, LeftToRight, LeftToRightWrapping };

class Ui {
public:
    Ui(Context& context, Id id, Rect max_rect, Rect clip, Direction direction, bool enabled);

    [[nodiscard]] Context& ctx() const { return *context_; }
    [[nodiscard]] Id id() const { return id_; }
    // The area's next automatic id, the same in every frame the area is drawn alike.
    [[nodiscard]] Id next_auto_id() { return id_.with(next_id_++); }
    // Counts widgets that were left out (scrolled away), so the ids after them stay the same.
    void skip_auto_ids(std::uint64_t count) { next_id_ += count; }
    [[nodiscard]] Rect max_rect() const { return max_rect_; }
    [[nodiscard]] Rect clip_rect() const { return clip_; }
    [[nodiscard]] Vec2 cursor() const { return cursor_; }
    [[nodiscard]] Rect available_rect() const { return {cursor_, max_rect_.max}; }
    [[nodiscard]] Vec2 available_size() const { return available_rect().size(); }
    [[nodiscard]] Direction direction() const { return direction_; }
    [[nodiscard]] bool is_enabled() const { return enabled_; }
    // The gap left after each item: the style's unless this area sets its own.
    [[nodiscard]] Vec2 item_spacing() const;
    void set_item_spacing(Vec2 spacing) { item_spacing_ = spacing; }
    // The bar of the scroll areas drawn inside this area: set here or inherited, else the default.
    [[nodiscard]] const ScrollBarStyle& scroll_bar() const;
    void set_scroll_bar(const ScrollBarStyle& bar) { scroll_bar_ = bar; }
    // The lowest edge the laid-out items and spaces reached, without the gap after the last item.
    [[nodiscard]] float content_bottom() const { return content_bottom_; }
    // Whether the pointer is over this area's layer, not over a pop-up or another window in front.
    [[nodiscard]] bool pointer_on_layer() const;
    void disable() { enabled_ = false; }
    void add_space(float px);

    // Takes exactly this size at the next place (on a new line of a wrapping row when it does not
    // fit beside the line's items), with the next automatic id.
    Response allocate_exact_size(Vec2 size, Sense sense);
    // Takes a rectangle the caller placed, moving the layout past it.
    void advance_past(Rect rect);
    Response interact(Rect rect, Id id, Sense sense);
    [[nodiscard]] Painter painter() const;
    [[nodiscard]] Ui child(Rect rect, Direction direction);
    [[nodiscard]] Ui child_with_id(Rect rect, Direction direction, Id id);

private:
    void wrap_for(float width);

    Context* context_;
    Id id_;
    Rect max_rect_;
    Rect clip_;
    Direction direction_;
    bool enabled_;
    Vec2 cursor_;
    float row_extent_ = 0;
    std::uint64_t next_id_ = 0;
    std::optional<Vec2> item_spacing_;
    std::optional<ScrollBarStyle> scroll_bar_;
    float content_bottom_ = 0;
    bool placed_any_ = false;
};

}  // namespace vellumary::toolkit
