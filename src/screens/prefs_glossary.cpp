/*
 * Draws the Glossary card anew each frame and edits the App's working rows in place through
 * references. A row is known by the number in its position member, not by its index: the ids of
 * its controls, the focus test and the removal all use that number. glossary_tab passes the rows
 * to rows(), which skips those out of sight and hands the others to glossary_row. A removal is
 * only noted during that walk and carried out after it; adding a row and counting the complete
 * ones come later still, so no reference into the list is held when it changes.
 */
#include "src/screens/prefs_glossary.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/base/unicode.h"
#include "core/i18n/i18n.h"
#include "core/translate/prompt.h"
#include "src/app/settings/glossary_pairs.h"
#include "src/app/state/app.h"
#include "src/display/widgets/buttons.h"
#include "src/display/widgets/painters.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_field.h"
#include "src/display/widgets/text_layout.h"
#include "src/screens/prefs_view.h"

namespace vellumary::prefs_view {

namespace {

using toolkit::Rect;
using toolkit::Vec2;

constexpr float extra_space = 8;
constexpr float arrow_size = 14;
constexpr std::uint8_t remove_radius = 7;
constexpr float cross_half = 4;
constexpr float cross_stroke = 2;

toolkit::Id source_id(std::uint64_t position) { return widgets::text_input_id("prefs-glossary-source").with(position); }
toolkit::Id target_id(std::uint64_t position) { return widgets::text_input_id("prefs-glossary-target").with(position); }
toolkit::Id row_id(std::uint64_t position) { return toolkit::Id::make("prefs-glossary-row").with(position); }
// Built on row_id, which also names the row's child area. worth_drawing asks for focus by these
// same ids, so a control drawn under another id would lose its row once scrolled away.
toolkit::Id remove_id(std::uint64_t position) { return row_id(position).with("remove"); }

void arrow(toolkit::Ui& row) {
    auto& ctx = row.ctx();
    const widgets::Palette& palette = widgets::current_palette(ctx);
    // The box has a fixed width whatever the glyph measures, so the target fields of all drawn
    // rows line up.
    const auto box = row.allocate_exact_size({GLOSSARY_ARROW_WIDTH, GLOSSARY_ROW_HEIGHT}, toolkit::Sense::hover());
    auto galley = widgets::layout_line(ctx.fonts(), "\u2192", widgets::regular(arrow_size), palette.text_muted);
    const Vec2 size = galley->size();
    const Vec2 c = box.rect.center();
    // Centres the glyph: in a 20 by 34 box at the origin the centre is (10, 17), so a galley of 14
    // by 18 goes to (3, 8).
    row.painter().galley({c.x - 0.5f * size.x, c.y - 0.5f * size.y}, galley, palette.text_muted);
}

// The cross on the secondary surface; the main text colour under the pointer, else the secondary.
bool remove_button(toolkit::Ui& row, toolkit::Id id, std::string_view accessible_label) {
    auto& ctx = row.ctx();
    const widgets::Palette& palette = widgets::current_palette(ctx);
    const Rect rect = Rect::from_min_size(row.cursor(), {GLOSSARY_REMOVE_WIDTH, GLOSSARY_ROW_HEIGHT});
    row.advance_past(rect);
    const auto response = row.interact(rect, id, toolkit::Sense::click_and_focus());
    // The cross is painted as two lines and holds no text, so the button's name comes from the
    // label alone.
    ctx.access().report(response, toolkit::AccessRole::Button, accessible_label);
    const widgets::HoverState state = widgets::hover_progress(ctx, response);
    auto painter = row.painter();
    const auto colours = widgets::secondary_surface(palette, state.hover);
    const Rect surface = widgets::paint_surface(painter, palette, response.rect, toolkit::Rounding::same(remove_radius),
                                                colours.top, colours.bottom, std::nullopt, state.hover, state.press);
    // The cross is centred on the rectangle that paint_surface returns, not on the response's, so
    // it stays in the middle of the surface as painted.
    const Vec2 c = surface.center();
    const toolkit::Stroke stroke{cross_stroke, state.hovered ? palette.text : palette.text_secondary};
    painter.add(toolkit::LineShape{{c.x - cross_half, c.y - cross_half}, {c.x + cross_half, c.y + cross_half}, stroke});
    painter.add(toolkit::LineShape{{c.x + cross_half, c.y - cross_half}, {c.x - cross_half, c.y + cross_half}, stroke});
    (void)widgets::focus_ring(row, response, response.rect, remove_radius);
    if (state.hovered) ctx.set_cursor(toolkit::CursorIcon::PointingHand);
    return response.clicked;
}

// A row is drawn while it lies within a row of the shown part, so that Tab reaches the next one,
// or while one of its controls holds the focus; the others only take their room, so that
// thousands of rows cost no layout.
bool worth_drawing(const toolkit::Ui& content, const Rect& rect, std::uint64_t position) {
    // One row and its gap, 34 + 8 = 42. With a shown part from 0 to 400, a row starting at 442 is
    // still drawn and one starting at 443 is not; above, a row ending at −42 is the last one
    // drawn.
    constexpr float reach = GLOSSARY_ROW_HEIGHT + GLOSSARY_ROW_GAP;
    const Rect clip = content.clip_rect();
    if (rect.max.y >= clip.min.y - reach && rect.min.y <= clip.max.y + reach) return true;
    const toolkit::Context& ctx = content.ctx();
    // Every focusable control of a row has to be asked here; one added to glossary_row needs its
    // id in this test too.
    return ctx.has_focus(source_id(position)) || ctx.has_focus(target_id(position)) ||
           ctx.has_focus(remove_id(position));
}

void rows(toolkit::Ui& content, PromptsView& prompts) {
    const float field = glossary_field_width(content.available_size().x);
    const std::size_t count = prompts.rows.size();
    // Erasing inside the loop would shift the rows under the reference and leave count too high,
    // so the request waits here.
    GlossaryRemoval removal;
    for (std::size_t i = 0; i < count; ++i) {
        GlossaryRow& row = prompts.rows[i];
        // The same rectangle that glossary_row takes, so the height of the list does not depend on
        // which rows are drawn.
        const Rect rect = Rect::from_min_size(content.cursor(), {content.available_size().x, GLOSSARY_ROW_HEIGHT});
        if (!worth_drawing(content, rect, row.position)) {
            content.advance_past(rect);
            continue;
        }
        // The name uses the row's present place in the list, not its position number, which may
        // have gaps after removals. With an empty source, row 3 of 7 is called "… 3/7", which
        // keeps the labels of several empty rows apart.
        const std::string name = glossary_row_name(row, i + 1, count);
        const GlossaryRowLabels labels{fmt::format("{} {}", i18n::tr("GlossarySourceWatermark"), name),
                                       fmt::format("{} {}", i18n::tr("GlossaryTargetWatermark"), name),
                                       fmt::format("{} {}", i18n::tr("GlossaryRemove"), name)};
        glossary_row(content, field, row, labels, removal);
    }
    if (removal.requested) {
        // Looks the row up by its number; this relies on no two rows sharing one, as both would
        // go.
        std::erase_if(prompts.rows, [&](const GlossaryRow& row) { return row.position == removal.position; });
    }
}

}  // namespace

float glossary_field_width(float available) {
    constexpr float fixed = GLOSSARY_REMOVE_WIDTH + GLOSSARY_ARROW_WIDTH + 3 * GLOSSARY_ROW_GAP;
    // For 500 available each field gets (500 − 76) / 2 = 212. Below 156 the fields stay at 40 and
    // the row is wider than its area.
    return std::max(GLOSSARY_FIELD_LEAST, (std::max(available, 1.0f) - fixed) / 2);
}

std::string glossary_row_name(const GlossaryRow& row, std::size_t position, std::size_t count) {
    const std::string_view source = unicode::trim(row.source_term);
    // Returns a copy, because the trimmed view points into text that the row's field can edit
    // later in the same frame.
    if (!source.empty()) return std::string(source);
    return fmt::format("\u2026 {}/{}", position, count);
}

std::size_t complete_rows(std::span<const GlossaryRow> rows) {
    return static_cast<std::size_t>(std::ranges::count_if(
        rows, [](const GlossaryRow& row) { return settings_bridge::usable_pair(row.source_term, row.target_term); }));
}

// Exactly the limit shows no note; the first complete row beyond it does. Rows with a missing term
// do not count.
bool glossary_note_shown(std::span<const GlossaryRow> rows) { return complete_rows(rows) > prompt::glossary_limit; }

void glossary_row(toolkit::Ui& ui, float field_width, GlossaryRow& row, const GlossaryRowLabels& labels,
                  GlossaryRemoval& removal) {
    const Rect rect = Rect::from_min_size(ui.cursor(), {ui.available_size().x, GLOSSARY_ROW_HEIGHT});
    toolkit::Ui line = ui.child_with_id(rect, toolkit::Direction::LeftToRight, row_id(row.position));
    line.set_item_spacing({GLOSSARY_ROW_GAP, 0});
    (void)widgets::text_field(line, field_width, source_id(row.position), row.source_term,
                              i18n::tr("GlossarySourceWatermark"), labels.source, false, false);
    arrow(line);
    (void)widgets::text_field(line, field_width, target_id(row.position), row.target_term,
                              i18n::tr("GlossaryTargetWatermark"), labels.target, false, false);
    // Left untouched without a click, so a request from an earlier row survives the rows after it.
    // If two came in one frame, the later would win.
    if (remove_button(line, remove_id(row.position), labels.remove)) removal = {true, row.position};
    ui.advance_past(rect);
}

void glossary_tab(toolkit::Ui& column, App& app) {
    PromptsView& prompts = app.view_state.settings.prompts;
    (void)card(column, [&](toolkit::Ui& content) {
        (void)field_label(content, i18n::tr("GlossaryHint"));
        content.add_space(extra_space);
        rows(content, prompts);
        content.add_space(extra_space);
        const std::string_view add = i18n::tr("GlossaryAddBtn");
        // Runs after rows(), so the list may reallocate freely and the new row is first drawn in
        // the next frame. next_row counts up with each addition and is not lowered by a removal,
        // so a removed row's number, and with it its ids, is not handed out again here.
        if (secondary_button(content, add, add).clicked) prompts.rows.push_back({"", "", prompts.next_row++});
        // Counted after this frame's typing, removal and addition, so the note follows them at
        // once.
        if (glossary_note_shown(prompts.rows)) {
            const std::string limit = std::to_string(prompt::glossary_limit);
            const std::string text = i18n::tr_args("GlossaryTooMany", {std::string_view(limit)});
            content.ctx().access().report(note(content, text), toolkit::AccessRole::Label, text);
        }
    });
}

}  // namespace vellumary::prefs_view
