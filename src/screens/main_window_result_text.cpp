#include "src/screens/main_window_result_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "src/display/toolkit/access.h"
#include "src/display/toolkit/label.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::main_window {
namespace {

using toolkit::Galley;
using toolkit::Rect;
using toolkit::Vec2;

// Lines come in logical order, each in its paragraph's direction.
std::shared_ptr<const Galley> one_line(toolkit::Fonts& fonts, std::string text, bool right_to_left) {
    auto job = toolkit::LayoutJob::simple(std::move(text), widgets::regular(RESULT_TEXT_SIZE), toolkit::placeholder_colour);
    job.right_to_left = right_to_left;
    return toolkit::layout_anew(fonts, std::move(job));
}

// A paragraph longer than twice this, without right-to-left text, is laid out in pieces of about
// this size.
constexpr std::size_t paragraph_piece = 4096;

std::shared_ptr<const Galley> wrapped(toolkit::Fonts& fonts, std::string_view text, float width) {
    return toolkit::layout_anew(fonts, toolkit::LayoutJob::simple(std::string(text), widgets::regular(RESULT_TEXT_SIZE),
                                                                  toolkit::placeholder_colour, width));
}

// Where a piece may end at or after `at`: after a run of spaces close by, else at a character's start.
std::size_t piece_end(std::string_view text, std::size_t at) {
    const std::size_t look = std::min(text.size(), at + 512);
    for (std::size_t k = at; k < look; ++k) {
        if (text[k] != ' ') continue;
        while (k < text.size() && text[k] == ' ') ++k;
        return k;
    }
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

// Lays the paragraph out in pieces after the first `keep` of the drawing's: each piece ends where a
// row of the text laid from its start begins, so the rows are those of the whole paragraph. Gives
// the paragraph's height.
float lay_pieces(toolkit::Fonts& fonts, std::string_view text, float width, std::size_t keep, ParagraphDrawing& drawing) {
    drawing.pieces = true;
    drawing.galleys.resize(std::min(keep, drawing.galleys.size()));
    std::size_t from = 0;
    float height = 0;
    for (const auto& galley : drawing.galleys) {
        from += galley->job().text.size();
        height += galley->size().y;
    }
    while (from < text.size()) {
        const bool last = text.size() - from <= 2 * paragraph_piece;
        const std::size_t cut = last ? text.size() : piece_end(text, from + paragraph_piece);
        auto galley = wrapped(fonts, text.substr(from, cut - from), width);
        std::size_t next = cut;
        if (!last && galley->rows().size() >= 2) {
            // The last row may go on past the cut: the next piece begins with it.
            next = from + galley->rows().back().byte_begin;
            galley = wrapped(fonts, text.substr(from, next - from), width);
        }
        height += galley->size().y;
        drawing.galleys.push_back(std::move(galley));
        from = next;
    }
    return height;
}

// Whether the drawing's pieces before `count` hold the text's bytes from its start.
bool pieces_hold(const ParagraphDrawing& drawing, std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < count && k < drawing.galleys.size(); ++k) {
        const std::string& piece = drawing.galleys[k]->job().text;
        if (text.substr(at, piece.size()) != piece) return false;
        at += piece.size();
    }
    return true;
}

// Lays the paragraph out into the drawing; gives its height.
float lay_out(toolkit::Fonts& fonts, const std::string& text, float width, ParagraphDrawing& drawing) {
    const bool left_to_right = !bidi::has_right_to_left(text);
    if (left_to_right && text.size() > 2 * paragraph_piece) return lay_pieces(fonts, text, width, 0, drawing);
    if (left_to_right) {
        drawing.galleys.push_back(toolkit::layout_anew(
            fonts, toolkit::LayoutJob::simple(text, widgets::regular(RESULT_TEXT_SIZE), toolkit::placeholder_colour, width)));
        return drawing.galleys.front()->size().y;
    }
    auto lines = bidi::wrap_lines(text, width, widgets::text_measure(fonts, widgets::regular(RESULT_TEXT_SIZE)));
    drawing.rtl_base = bidi::starts_right_to_left(text);
    float height = 0;
    if (drawing.rtl_base) {
        for (const auto& line : lines) {
            drawing.galleys.push_back(one_line(fonts, line.logical, line.rtl));
            height += drawing.galleys.back()->size().y;
        }
    } else {
        std::string joined;
        for (const auto& line : lines) {
            if (&line != &lines.front()) joined += '\n';
            joined += line.logical;
            height += one_line(fonts, line.logical, line.rtl)->size().y;
        }
        drawing.galleys.push_back(one_line(fonts, std::move(joined), false));
    }
    drawing.lines = std::move(lines);
    return height;
}

void mark_glyphs(toolkit::Fonts& fonts, ParagraphDrawing& drawing) {
    drawing.font_generation = fonts.generation();
    drawing.missing_glyphs = std::ranges::any_of(drawing.galleys, [](const auto& g) { return g->has_missing_glyphs(); });
}

ParagraphLayout lay_out_marked(toolkit::Fonts& fonts, const std::string& text, std::uint64_t hash, float width) {
    ParagraphLayout entry;
    entry.hash = hash;
    entry.drawing = std::make_shared<ParagraphDrawing>();
    entry.height = lay_out(fonts, text, width, *entry.drawing);
    entry.length = text.size();
    entry.address = reinterpret_cast<std::uintptr_t>(text.data());
    mark_glyphs(fonts, *entry.drawing);
    return entry;
}

void refresh_cache(ResultLayoutCache& cache, std::size_t paragraphs, float width, bool light, float scale) {
    const auto flag = static_cast<std::uint8_t>(light ? 1 : 0);
    const bool valid =
        std::abs(cache.width - width) < 0.01f && cache.light != 2 && cache.light == flag && cache.scale == scale;
    if (valid) {
        if (cache.entries.size() > paragraphs) {
            cache.entries.resize(paragraphs);
            cache.changed_from = std::min(cache.changed_from, paragraphs);
        }
        return;
    }
    cache.entries.clear();
    cache.width = width;
    cache.light = flag;
    cache.scale = scale;
}

// The paragraphs that this frame hashes again whatever they look like: the last one (it grows
// while an answer streams in) and a window that moves on with each frame and wraps around.
struct RecheckWindow {
    std::size_t from = 0;
    std::size_t to = 0;          // the window's end, at most the list's end
    std::size_t wrapped_to = 0;  // the end of its part at the list's start
    std::size_t last = 0;

    [[nodiscard]] bool covers(std::size_t i) const { return i == last || (i >= from && i < to) || i < wrapped_to; }
};

RecheckWindow recheck_window(const ResultLayoutCache& cache, std::size_t paragraphs) {
    const std::size_t from = cache.recheck_from < paragraphs ? cache.recheck_from : 0;
    const std::size_t end = from + RECHECKED_PER_FRAME;
    return {from, std::min(end, paragraphs), end > paragraphs ? end - paragraphs : 0, paragraphs - 1};
}

std::uint64_t counted_hash(ResultLayoutCache& cache, const std::string& text) {
    ++cache.hashes;
    return widgets::text_hash(text);
}

// Whether the entry still stands for the text. Without `recheck` a text of the entry's length in
// the entry's place is taken as unchanged; otherwise a text of its length is compared by hash,
// which `hashed` then keeps for a new entry.
bool same_text(ResultLayoutCache& cache, ParagraphLayout& entry, const std::string& text, bool recheck,
               std::optional<std::uint64_t>& hashed) {
    if (entry.length != text.size()) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(text.data());
    if (!recheck && entry.address == address) return true;
    // A paragraph laid out whole or in pieces keeps its text in its galleys: comparing is cheaper
    // than hashing.
    if (const ParagraphDrawing* drawing = entry.drawing.get(); drawing != nullptr) {
        if (drawing->pieces) {
            if (!pieces_hold(*drawing, text, drawing->galleys.size())) return false;
            entry.address = address;
            return true;
        }
        if (!drawing->lines && drawing->galleys.size() == 1) {
            if (drawing->galleys.front()->job().text != text) return false;
            entry.address = address;
            return true;
        }
    }
    hashed = counted_hash(cache, text);
    if (*hashed != entry.hash) return false;
    entry.address = address;  // moved, not changed
    return true;
}

// Lets go of what a paragraph out of view draws, keeping its height and what tells its text.
void drop_layout(ParagraphLayout& entry) { entry.drawing.reset(); }

// The height of a paragraph not laid out yet, guessed from its length as rows of the text's size.
float estimated_height(const ResultLayoutCache& cache, const std::string& text) {
    const float per_byte = 0.5f * RESULT_TEXT_SIZE;
    const float rows = cache.width > 0 ? std::ceil(static_cast<float>(text.size()) * per_byte / cache.width) : 1;
    return std::max(rows, 1.0f) * std::ceil(RESULT_TEXT_SIZE * 1.3f);
}

ParagraphLayout estimated_entry(ResultLayoutCache& cache, const std::string& text) {
    ParagraphLayout entry;
    entry.estimated = true;
    entry.hash = counted_hash(cache, text);
    entry.length = text.size();
    entry.address = reinterpret_cast<std::uintptr_t>(text.data());
    entry.height = estimated_height(cache, text);
    return entry;
}

// The paragraph's entry, laid out when it changed (or was only estimated) and `lay` allows:
// always when it is in view, else while the frame's budget lasts.
const ParagraphLayout& entry_for(ResultLayoutCache& cache, toolkit::Fonts& fonts, std::size_t i, const std::string& text,
                                 bool recheck, std::size_t& budget, bool in_view) {
    std::optional<std::uint64_t> hashed;
    const bool exists = i < cache.entries.size();
    const bool may_lay = in_view || budget >= text.size();
    if (exists) {
        ParagraphLayout& entry = cache.entries[i];
        ParagraphDrawing* drawing = entry.drawing.get();
        const bool glyphs_stale =
            drawing != nullptr && drawing->missing_glyphs && drawing->font_generation != fonts.generation();
        // An estimated height is made exact while the budget lasts; dropped glyphs come back in view.
        const bool wants_layout = entry.estimated ? may_lay : !entry.drawn() && in_view;
        if (!glyphs_stale && same_text(cache, entry, text, recheck, hashed) && !wants_layout) return entry;
        // A long paragraph that only grew (an answer streaming in) lays out its last piece and what came.
        if (!glyphs_stale && drawing != nullptr && drawing->pieces && !drawing->galleys.empty() &&
            text.size() > entry.length && !bidi::has_right_to_left(std::string_view(text).substr(entry.length)) &&
            pieces_hold(*drawing, text, drawing->galleys.size() - 1)) {
            ++cache.layouts;
            cache.changed_from = std::min(cache.changed_from, i);
            std::size_t before = 0;
            for (std::size_t k = 0; k + 1 < drawing->galleys.size(); ++k) before += drawing->galleys[k]->job().text.size();
            cache.laid_bytes += text.size() - before;
            entry.height = lay_pieces(fonts, text, cache.width, drawing->galleys.size() - 1, *drawing);
            entry.length = text.size();
            entry.address = reinterpret_cast<std::uintptr_t>(text.data());
            mark_glyphs(fonts, *drawing);
            return entry;
        }
    }
    cache.changed_from = std::min(cache.changed_from, i);
    ParagraphLayout made;
    if (may_lay) {
        ++cache.layouts;
        cache.laid_bytes += text.size();
        if (!in_view) budget -= text.size();
        made = lay_out_marked(fonts, text, hashed ? *hashed : counted_hash(cache, text), cache.width);
        // Laid out only for its height: it keeps no glyphs while many are held, counting those
        // this frame laid already.
        if (!in_view && cache.held_bytes + text.size() > HELD_LAID_BYTES) {
            drop_layout(made);
        } else if (!in_view) {
            cache.held_bytes += text.size();
        }
    } else {
        made = estimated_entry(cache, text);
    }
    if (exists) return cache.entries[i] = std::move(made);
    return cache.entries.emplace_back(std::move(made));
}

void note_changes(ResultLayoutCache& cache) {
    if (cache.changed_from == std::numeric_limits<std::size_t>::max()) return;
    ++cache.revision;
    cache.first_changed = cache.changed_from;
}

bool meets(Rect viewport, float y, float height) { return y + height >= viewport.min.y && viewport.max.y >= y; }

void selection_box(toolkit::Painter& painter, Rect rect, toolkit::Rgba fill) {
    painter.add(toolkit::RectShape{rect, {}, fill, {}, toolkit::StrokeKind::Middle, 0});
}

void draw_right_to_left(toolkit::Ui& ui, const ParagraphLayout& entry, const std::string& text, float width,
                        bool whole_selection) {
    auto& ctx = ui.ctx();
    auto r = ui.allocate_exact_size({width, entry.height}, toolkit::Sense::hover());
    ctx.access().report(r, toolkit::AccessRole::Label, text);
    auto painter = ui.painter().with_clip_rect(r.rect);
    const toolkit::Style& style = ctx.style();
    const ParagraphDrawing& drawing = *entry.drawing;
    float y = r.rect.min.y;
    for (std::size_t i = 0; i < drawing.galleys.size(); ++i) {
        const auto& galley = drawing.galleys[i];
        const Vec2 size = galley->size();
        const float x = (*drawing.lines)[i].rtl ? r.rect.max.x - size.x : r.rect.min.x;
        if (whole_selection) selection_box(painter, Rect::from_min_size({x, y}, size), style.selection_fill);
        if (!galley->empty()) painter.galley({x, y}, galley, style.text_colour);
        y += size.y;
    }
}

// A paragraph in pieces draws the pieces in view; each is a label of its own.
void draw_pieces(toolkit::Ui& ui, const ParagraphLayout& entry, float width, Rect viewport, float y, bool whole_selection) {
    const Rect rect = Rect::from_min_size(ui.cursor(), {width, entry.height});
    toolkit::Ui area = ui.child(rect, toolkit::Direction::TopDown);
    area.set_item_spacing({0, 0});
    ui.advance_past(rect);
    const toolkit::Rgba colour = ui.ctx().style().text_colour;
    for (const auto& galley : entry.drawing->galleys) {
        const float h = galley->size().y;
        if (meets(viewport, y, h)) {
            (void)toolkit::selectable_label(area, galley, colour, whole_selection);
        } else {
            area.add_space(h);
            area.skip_auto_ids(1);
        }
        y += h;
    }
}

void draw_paragraph(toolkit::Ui& ui, const ParagraphLayout& entry, const std::string& text, float width,
                    bool whole_selection) {
    const toolkit::Rgba colour = ui.ctx().style().text_colour;
    const ParagraphDrawing& drawing = *entry.drawing;
    if (!drawing.lines) {
        (void)toolkit::selectable_label(ui, drawing.galleys.front(), colour, whole_selection);
    } else if (!drawing.rtl_base) {
        const Rect rect = Rect::from_min_size(ui.cursor(), {width, entry.height});
        toolkit::Ui area = ui.child(rect, toolkit::Direction::TopDown);
        ui.advance_past(rect);
        (void)toolkit::selectable_label(area, drawing.galleys.front(), colour, whole_selection);
    } else {
        draw_right_to_left(ui, entry, text, width, whole_selection);
    }
}

void placeholder(const ResultTextInput& input, toolkit::Ui& ui) {
    const float width = input.view.width();
    const auto lines = widgets::wrapped_text(ui.ctx().fonts(), input.placeholder, widgets::regular(RESULT_TEXT_SIZE), width);
    float height = 0;
    for (const auto& line : lines) height += line.galley->size().y;
    auto r = ui.allocate_exact_size({width, height}, toolkit::Sense::hover());
    auto painter = ui.painter();
    widgets::paint_lines(painter, r.rect, r.rect.min.y, lines, input.palette->text_muted);
}

}  // namespace

void join_changed(const ResultLayoutCache& cache, std::span<const std::string> paragraphs, std::uint64_t previous,
                  std::string& joined) {
    if (previous == cache.revision) return;
    std::size_t from = 0;
    std::size_t kept = 0;  // the bytes of the paragraphs before `from`, their line feeds between
    if (previous != 0 && previous + 1 == cache.revision) {
        from = std::min(cache.first_changed, paragraphs.size());
        for (std::size_t i = 0; i < from; ++i) kept += paragraphs[i].size() + (i > 0 ? 1 : 0);
        if (kept > joined.size()) from = kept = 0;
    }
    std::size_t size = kept;
    for (std::size_t i = from; i < paragraphs.size(); ++i) size += paragraphs[i].size() + (i > 0 ? 1 : 0);
    // A long text's room goes with it once a short one follows.
    if (from == 0 && joined.capacity() > 2 * size + 4096) std::string().swap(joined);
    joined.resize(kept);
    joined.reserve(size);
    for (std::size_t i = from; i < paragraphs.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += paragraphs[i];
    }
}

float skipped_space(float height) { return std::round((height + PARAGRAPH_SPACING) * 32) / 32; }

void result_text(const ResultTextInput& input, toolkit::Ui& ui, Rect viewport) {
    ui.set_item_spacing({ui.item_spacing().x, PARAGRAPH_SPACING});
    ResultLayoutCache& cache = *input.cache;
    cache.changed_from = std::numeric_limits<std::size_t>::max();
    if (input.paragraphs.empty()) {
        if (!cache.entries.empty()) cache.changed_from = 0;
        note_changes(cache);
        // A cleared result lets go of its layouts at once, not at the next answer.
        input.cache->entries.clear();
        input.cache->entries.shrink_to_fit();
        placeholder(input, ui);
        return;
    }
    auto& ctx = ui.ctx();
    auto& fonts = ctx.fonts();
    const float width = ui.available_size().x;
    refresh_cache(cache, input.paragraphs.size(), width, input.light, ctx.pixels_per_point());
    float y = 0;
    std::uint64_t skipped = 0;
    const std::size_t count = input.paragraphs.size();
    const RecheckWindow window = recheck_window(cache, count);
    std::size_t budget = LAID_OUT_OF_VIEW_PER_FRAME;
    bool waiting = false;  // paragraphs wait to be laid out
    std::size_t held = 0;  // bytes of the paragraphs holding their galleys
    std::size_t first_drawn = count;
    std::size_t last_drawn = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& text = input.paragraphs[i];
        // What is drawn is always checked against its text. A new paragraph (the end of an answer
        // streaming in) is taken to be in view where its guessed height meets the view, so that it
        // is not laid out once for its height and again to be drawn.
        const float known = i < cache.entries.size() ? cache.entries[i].height : estimated_height(cache, text);
        const bool in_view = meets(viewport, y, known);
        const ParagraphLayout* laid = &entry_for(cache, fonts, i, text, in_view || window.covers(i), budget, in_view);
        // A paragraph that comes into view only now is laid out before it is drawn.
        if ((laid->estimated || !laid->drawn()) && meets(viewport, y, laid->height)) {
            laid = &entry_for(cache, fonts, i, text, false, budget, true);
        }
        const ParagraphLayout& entry = *laid;
        waiting = waiting || entry.estimated;
        if (entry.drawn()) held += text.size();
        const float h = entry.height;
        if (meets(viewport, y, h)) {
            first_drawn = std::min(first_drawn, i);
            last_drawn = i;
            ui.skip_auto_ids(skipped);
            skipped = 0;
            if (entry.drawing->pieces) {
                draw_pieces(ui, entry, cache.width, viewport, y, input.whole_selection);
            } else {
                draw_paragraph(ui, entry, text, cache.width, input.whole_selection);
            }
        } else {
            ui.add_space(skipped_space(h));
            ++skipped;
        }
        y += h + PARAGRAPH_SPACING;
    }
    ui.skip_auto_ids(skipped);
    cache.recheck_from = (window.from + RECHECKED_PER_FRAME) % count;
    note_changes(cache);
    if (waiting) ctx.request_repaint();
    // Too much held: the paragraphs out of view let go of their glyphs.
    if (held > HELD_LAID_BYTES) {
        for (std::size_t i = 0; i < cache.entries.size(); ++i) {
            if (i >= first_drawn && i <= last_drawn) continue;
            if (cache.entries[i].drawn()) held -= std::min(held, input.paragraphs[i].size());
            drop_layout(cache.entries[i]);
        }
    }
    cache.held_bytes = held;
}

}  // namespace vellumary::main_window
