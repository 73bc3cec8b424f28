/*
 * Lets the pointer select text in a laid-out label and copy it. On each call selectable_label
 * turns the pointer's position into a byte offset, updates the one selection that labels share
 * through the widget memory, then paints backgrounds before glyphs. The range is kept as bytes and
 * turned back into glyph positions, row by row, when painted. Copy and Cut are taken only by the
 * label that owns a non-empty range.
 */
#include "src/display/toolkit/label.h"

#include <algorithm>
#include <string>

#include "src/display/toolkit/access.h"

namespace vellumary::toolkit {
namespace {

// Where a row's text ends, the overflow mark aside.
std::size_t row_end(const Galley& galley, const Row& row) {
    if (row.glyphs.empty()) return row.byte_begin;
    return std::min<std::size_t>(row.byte_end, galley.job().text.size());
}

bool pressed_outside(Context& ctx, Rect rect) {
    // Consumed events count as well, so a press that another widget took still ends the selection.
    for (const auto& entry : ctx.input().entries()) {
        const auto* b = std::get_if<PointerButtonEvent>(&entry.event);
        if (b && b->pressed && !rect.contains(b->pos)) return true;
    }
    return false;
}

void paint_range(Painter& painter, const Galley& galley, Vec2 pos, std::size_t lo, std::size_t hi, Rgba fill) {
    for (const Row& row : galley.rows()) {
        float left = 0;
        float right = 0;
        bool any = false;
        for (const PlacedGlyph& g : row.glyphs) {
            // A glyph belongs to the range by its first byte. Each row gets one rectangle, from
            // its first selected glyph to its last in display order.
            if (g.byte < lo || g.byte >= hi) continue;
            if (!any) left = g.x;
            right = g.x + g.advance;
            any = true;
        }
        if (!any) continue;
        const Rect r{{pos.x + left, pos.y + row.rect.min.y}, {pos.x + right, pos.y + row.rect.max.y}};
        painter.add(RectShape{r, {}, fill, {}, StrokeKind::Middle, 0});
    }
}

// Every Copy and Cut command of the frame is taken; gives whether there was one.
bool take_copy_commands(Context& ctx) {
    return ctx.input().consume_if([](const InputEvent& e) {
        return std::holds_alternative<CopyEvent>(e) || std::holds_alternative<CutEvent>(e);
    }) > 0;
}

}  // namespace

Id label_selection_id() { return Id::make("vellumary-label-selection"); }

std::size_t byte_at(const Galley& galley, Vec2 point) {
    const auto& rows = galley.rows();
    if (rows.empty()) return 0;
    // Points below the text fall to the last row.
    const Row* row = &rows.back();
    if (point.y < rows.front().rect.min.y) row = &rows.front();
    for (const Row& r : rows) {
        if (point.y < r.rect.max.y) {
            row = &r;
            break;
        }
    }
    // Glyphs stand in display order: the left half of a right-to-left glyph is after it.
    for (const PlacedGlyph& g : row->glyphs) {
        // For a left-to-right glyph at x 10 with advance 8 and bytes 3 to 4, x 13 gives 3, while x
        // 15 passes on to the next glyph or the row's end. Were it right-to-left, 13 would give 4
        // and 15 would give 3.
        if (point.x < g.x + g.advance / 2) return g.right_to_left() ? g.byte_end : g.byte;
        if (point.x < g.x + g.advance && g.right_to_left()) return g.byte;
    }
    return row_end(galley, *row);
}

Response selectable_label(Ui& ui, const std::shared_ptr<const Galley>& galley, Rgba colour, bool highlight_all) {
    Context& ctx = ui.ctx();
    Response r = ui.allocate_exact_size(galley->size(), Sense{true, false});
    ctx.access().report(r, AccessRole::Label, galley->job().text);
    Memory& memory = ctx.memory();
    LabelSelection& selection = memory.get_or_insert(label_selection_id(), LabelSelection{});
    const Vec2 pointer = ctx.pointer_pos() - r.rect.min;
    if (r.is_pointer_button_down_on) {
        // A new press sets both ends; while the drag lasts only the cursor moves. Release clears
        // dragging, so pressing the same label again starts a new range.
        if (!(selection.owner == r.id && selection.dragging)) {
            selection = {r.id, byte_at(*galley, pointer), byte_at(*galley, pointer), true};
        }
        selection.cursor = byte_at(*galley, pointer);
    } else if (selection.owner == r.id) {
        selection.dragging = false;
        if (pressed_outside(ctx, r.rect)) selection = {};
    }
    if (r.hovered) ctx.set_cursor(CursorIcon::Text);

    Painter painter = ui.painter();
    const Style& style = ctx.style();
    if (highlight_all) painter.add(RectShape{r.rect, {}, style.selection_fill, {}, StrokeKind::Middle, 0});
    // A plain click leaves both ends equal: nothing is painted, and Copy and Cut stay in the log
    // for other widgets.
    if (selection.owner == r.id && selection.anchor != selection.cursor) {
        const std::size_t lo = std::min(selection.anchor, selection.cursor);
        const std::size_t hi = std::max(selection.anchor, selection.cursor);
        paint_range(painter, *galley, r.rect.min, lo, hi, style.selection_fill);
        if (take_copy_commands(ctx)) ctx.copy_text(galley->job().text.substr(lo, hi - lo));
    }
    if (!galley->empty()) painter.galley(r.rect.min, galley, colour);
    return r;
}

}  // namespace vellumary::toolkit
