/*
 * Draws the one-line, secret and multi-line text inputs around the toolkit's text edit, adding
 * frame, placeholder and accessibility record. text_field and text_editor read the focus, paint
 * the frame, run the edit on the caller's buffer and then draw the placeholder if the buffer is
 * empty. secret_field runs text_field on a scratch string, and text_editor runs its edit through
 * text_edit_body inside a scroll area. Ids must stay the same from frame to frame, since the
 * focus, the kept frame shapes and the scratch are looked up by them.
 */
#include "src/display/widgets/text_field.h"

#include <algorithm>
#include <cmath>

#include "src/display/bidi.h"
#include "src/display/toolkit/areas.h"
#include "src/display/toolkit/text_edit.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::widgets {
namespace {

using toolkit::Rect;
using toolkit::Vec2;

constexpr float field_inset = 10;
constexpr float pill_inset = 16;
constexpr std::uint8_t field_radius = 10;
constexpr std::size_t editor_rows = 4;

toolkit::Id nonzero(toolkit::Id id) { return id.value() == 0 ? toolkit::Id::from_value(1) : id; }

// The first part keeps ids of different uses apart: the same name serves both the editor's text
// edit and its scroll area.
toolkit::Id pair_id(std::string_view first, std::string_view name) { return nonzero(toolkit::Id::make(first).with(name)); }

// With `from_edit`, the value is brought up by the text edit's own changes instead of copied.
void report(toolkit::Context& ctx, const toolkit::Response& r, toolkit::AccessRole role, std::string_view label,
            const std::string& buffer, bool from_edit = false) {
    auto& record = ctx.access().report(r, role, label);
    record.enabled = true;
    // Returns before the buffer is read, so a password field reports its role, label and enabled
    // state but not its text.
    if (role == toolkit::AccessRole::PasswordInput) return;
    if (from_edit) {
        toolkit::report_text_edit_value(ctx, r.id, buffer);
    } else {
        record.value = buffer;
    }
}

// The editor's frame as last tessellated, kept while its box, focus, palette and font atlas stay.
struct EditorFrame {
    Rect rect;
    bool focused = false;
    // Only the address is compared, so another palette has to be another object for the shapes to
    // be rebuilt.
    const Palette* palette = nullptr;
    std::uint64_t fonts = 0;
    std::vector<Shape> shapes;
};

// Paints the frame from the kept shapes, so that a steady frame tessellates and allocates nothing.
void paint_editor_frame(toolkit::Ui& ui, toolkit::Id id, Rect rect, bool focused, const Palette& palette) {
    auto& ctx = ui.ctx();
    Painter painter = ui.painter();
    auto& kept = ctx.memory().get_or_insert(id.with("editor-frame"), EditorFrame{});
    const std::uint64_t fonts = ctx.fonts().generation();
    // The empty check covers the first frame, when the entry has just been inserted without
    // shapes. Gaining focus rebuilds them; typing alone changes none of these values.
    if (kept.shapes.empty() || kept.rect != rect || kept.focused != focused || kept.palette != &palette || kept.fonts != fonts) {
        kept = {rect, focused, &palette, fonts, field_frame_shapes(palette, rect, focused)};
    }
    for (const Shape& shape : kept.shapes) painter.add(shape);
}

void paint_pill_frame(toolkit::Ui& ui, Rect rect, bool focused) {
    const Palette& p = current_palette(ui.ctx());
    const std::uint8_t r = pill_radius(rect.height());
    Painter painter = ui.painter();
    paint_card(painter, p, rect, Rounding::same(r), INSET_DEEP);
    if (!focused) return;
    // Two rings outside the pill: the first covers 0 to 2 from the edge in the surface colour and
    // reads as a gap, the second, on the rectangle expanded by 2, covers 2 to 4 in the focus
    // colour.
    painter.add(toolkit::RectShape{rect, Rounding::same(r), {}, {2.0f, p.surface}, toolkit::StrokeKind::Outside, 0});
    painter.add(toolkit::RectShape{rect.expand(2), Rounding::same(focus_ring_outer_radius(r)), {}, {2.0f, p.focus},
                                   toolkit::StrokeKind::Outside, 0});
}

}  // namespace

toolkit::Id text_input_id(std::string_view name) { return pair_id("text-input", name); }

std::uint8_t pill_radius(float height) {
    // NaN would pass through the clamp, and converting it to an integer is undefined, so it is
    // caught first.
    if (std::isnan(height)) return 0;
    // 34 gives 17, 35 gives 17.5 and so 18, and 600 gives 300, held at 255. The clamp must come
    // before the cast, which is undefined for values out of range.
    return static_cast<std::uint8_t>(std::clamp(std::round(height * 0.5f), 0.0f, 255.0f));
}

toolkit::Response text_field(toolkit::Ui& ui, float width, toolkit::Id id, std::string& buffer, std::string_view placeholder,
                             std::string_view accessible_label, bool password, bool pill) {
    auto& ctx = ui.ctx();
    // Replaced before the first use, so that the focus check and the edit go by the same id.
    id = nonzero(id);
    const Palette& palette = current_palette(ctx);
    // std::max would give a NaN first argument back, so NaN needs its own test; it and negative
    // widths become 0.
    const float w = std::isnan(width) ? 0.0f : std::max(width, 0.0f);
    const Rect outer = Rect::from_min_size(ui.cursor(), {w, TEXT_FIELD_HEIGHT});
    ui.advance_past(outer);
    // Read before the edit runs, because the frame has to be painted under the text. A focus
    // change made inside text_edit is therefore not in this painting.
    const bool focused = ctx.has_focus(id);
    if (pill) {
        paint_pill_frame(ui, outer, focused);
    } else {
        paint_field_frame(ui, outer, focused);
    }
    const float m = pill ? pill_inset : field_inset;
    // The right edge never falls left of the left one: a pill 20 wide at x = 0 has its left at 16
    // and its right at 4, which is raised to 16 for a width of 0.
    const Rect inner{{outer.min.x + m, outer.min.y}, {std::max(outer.min.x + m, outer.max.x - m), outer.max.y}};
    toolkit::Ui area = ui.child_with_id(inner, toolkit::Direction::TopDown, ui.id().with(id.value()));
    toolkit::TextEditOptions options;
    options.font = regular(14);
    options.colour = palette.text;
    options.password = password;
    options.min_size = inner.size();
    toolkit::Response r = toolkit::text_edit(area, id, buffer, options);
    // Tested after the edit, so the placeholder is gone in the same frame in which the first
    // character arrives.
    if (buffer.empty() && !placeholder.empty()) {
        auto galley = layout_line(ctx.fonts(), placeholder, regular(14), palette.text_muted);
        const float top = inner.min.y + 0.5f * (inner.height() - galley->size().y);
        area.painter().galley({inner.min.x, top}, galley, palette.text_muted);
    }
    report(ctx, r, password ? toolkit::AccessRole::PasswordInput : toolkit::AccessRole::TextInput, accessible_label, buffer);
    return r;
}

toolkit::Response secret_field(toolkit::Ui& ui, float width, toolkit::Id id, SecretString& secret,
                               std::string_view placeholder, std::string_view accessible_label, bool masked) {
    // Room for a pasted key, so that typing does not move the scratch and leave copies behind.
    constexpr std::size_t headroom = 4096;
    // Kept by the context rather than the stack: the edit's session may still wipe it when the frame ends.
    std::string& scratch = ui.ctx().memory().get_or_insert(id.with("secret-scratch"), std::string());
    // Reserved before the copy: a secret of 40 bytes gets room for at least 4136, and an edit
    // within that room does not move the string.
    scratch.reserve(secret.size() + headroom);
    scratch.assign(secret.view());
    const toolkit::Response r = text_field(ui, width, id, scratch, placeholder, accessible_label, masked, false);
    // Must come before the wipe, which destroys the edited text. An unchanged field leaves the
    // secret untouched.
    if (r.changed) secret.assign(scratch);
    // Covers the capacity rather than the size, since characters deleted during the edit can
    // remain past the end. clear() alone would only reset the length.
    wipe_bytes(scratch.data(), scratch.capacity());
    scratch.clear();
    return r;
}

// Hands its outcome back through the pointers in `body`, which in text_editor aim at locals, so it
// must run before text_editor returns.
void text_edit_body(toolkit::Ui& ui, const TextEditBody& body) {
    toolkit::TextEditOptions options;
    options.font = regular(15);
    options.colour = body.palette->text;
    options.multiline = true;
    options.min_rows = editor_rows;
    options.right_to_left = body.right_to_left;
    // The edit fills its box, so a click anywhere in it places the caret.
    options.min_size = {body.inner.width(), body.inner.height()};
    *body.result = toolkit::text_edit(ui, body.id, *body.buffer, options);
    *body.ran = true;
}

toolkit::Response text_editor(toolkit::Ui& ui, Rect rect, std::string_view name, std::string& buffer,
                              std::string_view placeholder, std::string_view accessible_label,
                              const std::optional<toolkit::ScrollBarStyle>& bar) {
    auto& ctx = ui.ctx();
    const toolkit::Id id = text_input_id(name);
    const bool focused = ctx.has_focus(id);
    const Palette& palette = current_palette(ctx);
    paint_editor_frame(ui, id, rect, focused, palette);
    const Rect inner = rect.shrink(field_inset);
    ui.advance_past(rect);
    toolkit::Ui area = ui.child_with_id(inner, toolkit::Direction::TopDown, ui.id().with(id.value()));
    toolkit::Response result;
    bool ran = false;
    toolkit::ScrollAreaOptions scroll;
    scroll.salt = pair_id("text-input-scroll", name);
    scroll.max_height = inner.height();
    scroll.bar = bar;
    // One reference captured, so that the area's callback is held without an allocation.
    // An empty editor's caret stands where its placeholder begins: the interface's direction.
    const TextEditBody body{&buffer, id, &palette, inner, &result, &ran, bidi::starts_right_to_left(placeholder)};
    toolkit::scroll_area(area, scroll, [&body](toolkit::Ui& content, Rect) { text_edit_body(content, body); });
    // When the scroll area did not run its content, the box still gets a response under the edit's
    // id, sensing hover only, instead of the default-made one.
    if (!ran) result = area.interact(inner, id, toolkit::Sense::hover());
    if (buffer.empty() && !placeholder.empty()) {
        auto galley = toolkit::layout_simple(ctx.fonts(), placeholder, regular(15), palette.text_muted,
                                             toolkit::SimpleLayout{std::max(inner.width(), 0.0f), 0, false});
        area.painter().galley(inner.min, galley, palette.text_muted);
    }
    // If the edit did not run, it has no changes to bring the value up with, so `ran` being false
    // makes report copy the whole buffer.
    report(ctx, result, toolkit::AccessRole::MultilineTextInput, accessible_label, buffer, ran);
    return result;
}

}  // namespace vellumary::widgets
