#include "src/screens/main_window_result_text.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "src/base/heap.h"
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

ParagraphLayout lay_out(toolkit::Fonts& fonts, const std::string& text, std::uint64_t hash, float width) {
    ParagraphLayout entry;
    entry.hash = hash;
    if (!bidi::has_right_to_left(text)) {
        entry.galleys.push_back(toolkit::layout_anew(fonts, toolkit::LayoutJob::simple(text, widgets::regular(RESULT_TEXT_SIZE),
                                                                                   toolkit::placeholder_colour, width)));
        entry.height = entry.galleys.front()->size().y;
        return entry;
    }
    auto lines = bidi::wrap_lines(text, width, widgets::text_measure(fonts, widgets::regular(RESULT_TEXT_SIZE)));
    entry.rtl_base = bidi::starts_right_to_left(text);
    if (entry.rtl_base) {
        for (const auto& line : lines) {
            entry.galleys.push_back(one_line(fonts, line.logical, line.rtl));
            entry.height += entry.galleys.back()->size().y;
        }
    } else {
        std::string joined;
        for (const auto& line : lines) {
            if (&line != &lines.front()) joined += '\n';
            joined += line.logical;
            entry.height += one_line(fonts, line.logical, line.rtl)->size().y;
        }
        entry.galleys.push_back(one_line(fonts, std::move(joined), false));
    }
    entry.lines = std::move(lines);
    return entry;
}

ParagraphLayout lay_out_marked(toolkit::Fonts& fonts, const std::string& text, std::uint64_t hash, float width) {
    ParagraphLayout entry = lay_out(fonts, text, hash, width);
    entry.length = text.size();
    entry.address = reinterpret_cast<std::uintptr_t>(text.data());
    entry.font_generation = fonts.generation();
    for (const auto& galley : entry.galleys) entry.missing_glyphs = entry.missing_glyphs || galley->has_missing_glyphs();
    return entry;
}

// The bytes of text whose layouts a frame let go of and laid out anew: when far more went than
// came, the heap they took is handed back to the system.
struct TextTurnover {
    std::size_t released = 0;
    std::size_t laid = 0;
};

// Below this the allocator keeps the room for the next layouts.
constexpr std::size_t give_back_from = 256 * 1024;

void release_from(std::vector<ParagraphLayout>& entries, std::size_t kept, TextTurnover& turnover) {
    for (std::size_t i = kept; i < entries.size(); ++i) turnover.released += entries[i].length;
    entries.resize(std::min(kept, entries.size()));
}

void give_back_if_shrunk(const TextTurnover& turnover) {
    if (turnover.released >= turnover.laid + give_back_from) give_back_free_heap();
}

void refresh_cache(ResultLayoutCache& cache, std::size_t paragraphs, float width, bool light, float scale,
                   TextTurnover& turnover) {
    const auto flag = static_cast<std::uint8_t>(light ? 1 : 0);
    const bool valid =
        std::abs(cache.width - width) < 0.01f && cache.light != 2 && cache.light == flag && cache.scale == scale;
    if (valid) {
        if (cache.entries.size() > paragraphs) release_from(cache.entries, paragraphs, turnover);
        return;
    }
    release_from(cache.entries, 0, turnover);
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
    // A paragraph laid out whole keeps its text in its galley: comparing is cheaper than hashing.
    if (!entry.lines && entry.galleys.size() == 1) {
        if (entry.galleys.front()->job().text != text) return false;
        entry.address = address;
        return true;
    }
    hashed = counted_hash(cache, text);
    if (*hashed != entry.hash) return false;
    entry.address = address;  // moved, not changed
    return true;
}

const ParagraphLayout& entry_for(ResultLayoutCache& cache, toolkit::Fonts& fonts, std::size_t i, const std::string& text,
                                 bool recheck, TextTurnover& turnover) {
    std::optional<std::uint64_t> hashed;
    const bool exists = i < cache.entries.size();
    if (exists) {
        ParagraphLayout& entry = cache.entries[i];
        const bool glyphs_stale = entry.missing_glyphs && entry.font_generation != fonts.generation();
        if (!glyphs_stale && same_text(cache, entry, text, recheck, hashed)) return entry;
    }
    ++cache.layouts;
    turnover.laid += text.size();
    if (exists) turnover.released += cache.entries[i].length;
    ParagraphLayout made = lay_out_marked(fonts, text, hashed ? *hashed : counted_hash(cache, text), cache.width);
    if (exists) return cache.entries[i] = std::move(made);
    return cache.entries.emplace_back(std::move(made));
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
    float y = r.rect.min.y;
    for (std::size_t i = 0; i < entry.galleys.size(); ++i) {
        const auto& galley = entry.galleys[i];
        const Vec2 size = galley->size();
        const float x = (*entry.lines)[i].rtl ? r.rect.max.x - size.x : r.rect.min.x;
        if (whole_selection) selection_box(painter, Rect::from_min_size({x, y}, size), style.selection_fill);
        if (!galley->empty()) painter.galley({x, y}, galley, style.text_colour);
        y += size.y;
    }
}

void draw_paragraph(toolkit::Ui& ui, const ParagraphLayout& entry, const std::string& text, float width,
                    bool whole_selection) {
    const toolkit::Rgba colour = ui.ctx().style().text_colour;
    if (!entry.lines) {
        (void)toolkit::selectable_label(ui, entry.galleys.front(), colour, whole_selection);
    } else if (!entry.rtl_base) {
        const Rect rect = Rect::from_min_size(ui.cursor(), {width, entry.height});
        toolkit::Ui area = ui.child(rect, toolkit::Direction::TopDown);
        ui.advance_past(rect);
        (void)toolkit::selectable_label(area, entry.galleys.front(), colour, whole_selection);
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

float skipped_space(float height) { return std::round((height + PARAGRAPH_SPACING) * 32) / 32; }

void result_text(const ResultTextInput& input, toolkit::Ui& ui, Rect viewport) {
    ui.set_item_spacing({ui.item_spacing().x, PARAGRAPH_SPACING});
    if (input.paragraphs.empty()) {
        // A cleared result lets go of its layouts at once, not at the next answer.
        TextTurnover turnover;
        release_from(input.cache->entries, 0, turnover);
        input.cache->entries.shrink_to_fit();
        give_back_if_shrunk(turnover);
        placeholder(input, ui);
        return;
    }
    auto& ctx = ui.ctx();
    auto& fonts = ctx.fonts();
    ResultLayoutCache& cache = *input.cache;
    const float width = ui.available_size().x;
    TextTurnover turnover;
    refresh_cache(cache, input.paragraphs.size(), width, input.light, ctx.pixels_per_point(), turnover);
    float y = 0;
    std::uint64_t skipped = 0;
    const std::size_t count = input.paragraphs.size();
    const RecheckWindow window = recheck_window(cache, count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& text = input.paragraphs[i];
        // What is drawn is always checked against its text.
        const bool in_view = i < cache.entries.size() && meets(viewport, y, cache.entries[i].height);
        const ParagraphLayout& entry = entry_for(cache, fonts, i, text, in_view || window.covers(i), turnover);
        const float h = entry.height;
        if (meets(viewport, y, h)) {
            ui.skip_auto_ids(skipped);
            skipped = 0;
            draw_paragraph(ui, entry, text, cache.width, input.whole_selection);
        } else {
            ui.add_space(skipped_space(h));
            ++skipped;
        }
        y += h + PARAGRAPH_SPACING;
    }
    ui.skip_auto_ids(skipped);
    cache.recheck_from = (window.from + RECHECKED_PER_FRAME) % count;
    give_back_if_shrunk(turnover);
}

}  // namespace vellumary::main_window
