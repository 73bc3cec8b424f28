#include "src/display/toolkit/edit_layout.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#include "src/display/bidi.h"

namespace vellumary::toolkit {
namespace {

bool is_ascii(std::string_view text) {
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    }
    return true;
}

// How many bytes the two texts share at their start (at most `limit`); whole blocks are compared
// first, as a keystroke in a long text leaves most of it alike.
std::size_t common_prefix(std::string_view a, std::string_view b, std::size_t limit) {
    constexpr std::size_t block = 256;
    std::size_t k = 0;
    while (k + block <= limit && std::memcmp(a.data() + k, b.data() + k, block) == 0) k += block;
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

// How many bytes the two texts share at their end (at most `limit`).
std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
    constexpr std::size_t block = 256;
    std::size_t k = 0;
    while (k + block <= limit && std::memcmp(a.data() + a.size() - k - block, b.data() + b.size() - k - block, block) == 0) {
        k += block;
    }
    while (k < limit && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
    return k;
}

// How far the glyphs of a character reach across its line, while the line is laid.
struct Extent {
    float left = std::numeric_limits<float>::infinity();
    float right = -std::numeric_limits<float>::infinity();
    std::uint8_t level = 0;
    [[nodiscard]] bool covered() const { return left <= right; }
    void widen(float from, float to) {
        left = std::min(left, from);
        right = std::max(right, to);
    }
};

// Widens the extents of the characters a galley draws, standing at `at` with its text beginning at
// `byte_offset` of the line: a cluster's width is shared by the letters in it, in its direction,
// and a mark stands at the edge of the letter before it.
void place_galley(const Galley& galley, Vec2 at, std::size_t byte_offset, std::string_view text,
                  const std::vector<std::uint32_t>& starts, std::vector<Extent>& extents) {
    const std::size_t chars = starts.size() - 1;
    const std::size_t own_size = galley.job().text.size();
    for (const auto& row : galley.rows()) {
        const auto& glyphs = row.glyphs;
        for (std::size_t k = 0; k < glyphs.size();) {
            std::size_t m = k;
            float left = std::numeric_limits<float>::infinity();
            float right = -left;
            for (; m < glyphs.size() && glyphs[m].byte == glyphs[k].byte; ++m) {
                left = std::min(left, at.x + glyphs[m].x);
                right = std::max(right, at.x + glyphs[m].x + glyphs[m].advance);
            }
            const PlacedGlyph& head = glyphs[k];
            k = m;
            if (head.byte >= own_size) continue;  // the overflow mark
            const std::size_t begin = byte_offset + head.byte;
            const std::size_t end = byte_offset + head.byte_end;
            auto c = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end() - 1, begin) - starts.begin());
            // A cluster inside a character (ill-formed bytes the edit counts as one) widens that one.
            if (c > 0 && (c == chars || starts[c] > begin)) {
                extents[c - 1].widen(left, right);
                continue;
            }
            const std::size_t first = c;
            std::size_t letters = 0;
            std::size_t last = first;
            for (; last < chars && starts[last] < end; ++last) {
                std::size_t length = 1;
                letters += last == first || !continues_cluster(decode_scalar(text, starts[last], length)) ? 1 : 0;
            }
            const float share = (right - left) / static_cast<float>(std::max<std::size_t>(letters, 1));
            const bool rtl = head.right_to_left();
            std::size_t done = 0;  // letters placed so far
            for (c = first; c < last; ++c) {
                std::size_t length = 1;
                const bool letter = c == first || !continues_cluster(decode_scalar(text, starts[c], length));
                const float edge = rtl ? right - share * static_cast<float>(done) : left + share * static_cast<float>(done);
                const float other = letter ? (rtl ? edge - share : edge + share) : edge;
                extents[c].widen(std::min(edge, other), std::max(edge, other));
                extents[c].level = head.level;
                done += letter ? 1 : 0;
            }
        }
    }
}

}  // namespace

EditLayout::Line EditLayout::measure_line(Fonts& fonts, std::string_view text) const {
    Line line;
    line.generation = fonts.generation();
    const bool rtl = stands_right_to_left(text);
    if (!rtl && is_ascii(text)) {
        measure_left_to_right(fonts, text, line);
    } else {
        auto galley = layout_anew(fonts, line_job(text, rtl));
        rows_of(fonts, *galley, text, rtl, line, nullptr);
    }
    return line;
}

bool EditLayout::stands_right_to_left(std::string_view text) const {
    return !single_line_ && bidi::first_strong_right_to_left(text).value_or(right_to_left_);
}

LayoutJob EditLayout::line_job(std::string_view text, bool right_to_left) const {
    const float width = single_line_ ? std::numeric_limits<float>::infinity() : wrap_width_;
    LayoutJob job = LayoutJob::simple(std::string(text), font_, placeholder_colour, width);
    job.break_on_newline = false;
    if (right_to_left) job.right_to_left = true;
    return job;
}

// Each character's advance in a laid-out line, in logical order: a cluster's width is shared by
// the characters that begin a letter in it (marks and joiners take none).
std::vector<float> EditLayout::advances_of(const Galley& galley, std::string_view text,
                                           const std::vector<std::uint32_t>& starts) {
    struct Piece {
        std::uint32_t byte = 0;
        std::uint32_t end = 0;
        float width = 0;
    };
    std::vector<Piece> pieces;
    for (const auto& row : galley.rows()) {
        for (const auto& g : row.glyphs) {
            if (g.byte >= text.size()) continue;  // the overflow mark
            if (!pieces.empty() && pieces.back().byte == g.byte) {
                pieces.back().width += g.advance;
            } else {
                pieces.push_back({g.byte, g.byte_end, g.advance});
            }
        }
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.byte < b.byte; });
    const std::size_t chars = starts.size() - 1;
    std::vector<float> out(chars, 0);
    std::size_t c = 0;
    for (const Piece& piece : pieces) {
        while (c < chars && starts[c] < piece.byte) ++c;
        // A cluster inside a character (ill-formed bytes the edit counts as one) widens that one.
        if (c > 0 && (c == chars || starts[c] > piece.byte)) {
            out[c - 1] += piece.width;
            continue;
        }
        const std::size_t first = c;
        std::size_t letters = 0;
        for (; c < chars && starts[c] < piece.end; ++c) {
            std::size_t length = 1;
            const bool letter = c == first || !continues_cluster(decode_scalar(text, starts[c], length));
            out[c] = letter ? 1 : 0;
            letters += letter ? 1 : 0;
        }
        for (std::size_t k = first; k < c; ++k) out[k] *= piece.width / static_cast<float>(std::max<std::size_t>(letters, 1));
    }
    return out;
}

void EditLayout::rows_of(Fonts& fonts, const Galley& galley, std::string_view text, bool right_to_left, Line& line,
                         Detail* detail) const {
    const std::vector<std::uint32_t> starts = character_starts(text);
    line.chars = static_cast<std::uint32_t>(starts.size() - 1);
    line.missing = galley.has_missing_glyphs();
    const std::vector<float> advances = advances_of(galley, text, starts);
    std::vector<Extent> extents(detail ? line.chars : 0);
    float y = 0;
    for (const auto& grow : galley.rows()) {
        const auto first = static_cast<std::uint32_t>(std::lower_bound(starts.begin(), starts.end() - 1, grow.byte_begin) - starts.begin());
        const auto last = static_cast<std::uint32_t>(std::lower_bound(starts.begin(), starts.end() - 1, grow.byte_end) - starts.begin());
        float x = 0;
        for (std::size_t c = first; c < last; ++c) x += advances[c];
        const float row_y = grow.rect.min.y;
        line.rows.push_back({first, last - first, row_y, std::max(grow.rect.height(), font_.size), x, right_to_left});
        y = grow.rect.max.y;
        if (!detail || !right_to_left) continue;
        // A right-to-left row stands at the right, drawn as a galley of its own; the spaces where
        // it wraps hang past its end and are not drawn.
        std::size_t end = grow.byte_end;
        while (end > grow.byte_begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
        if (end == grow.byte_begin) continue;
        auto job = LayoutJob::simple(std::string(text.substr(grow.byte_begin, end - grow.byte_begin)), font_, placeholder_colour);
        job.right_to_left = true;
        auto row_galley = layout_anew(fonts, std::move(job));
        const float gx = std::isfinite(wrap_width_) ? std::max(wrap_width_, 0.0f) - row_galley->size().x : 0;
        place_galley(*row_galley, {gx, row_y}, grow.byte_begin, text, starts, extents);
        detail->galleys.emplace_back(Vec2{gx, row_y}, std::move(row_galley));
    }
    if (line.rows.empty()) line.rows.push_back({0, line.chars, 0, font_.size, 0, right_to_left});
    line.rows.back().count = line.chars - line.rows.back().first;
    line.height = std::max(y, font_.size);
    if (!detail) return;
    if (!right_to_left) place_galley(galley, {0, 0}, 0, text, starts, extents);
    // Characters that draw nothing (a carriage return, the spaces where a row wraps) stand where
    // the character before them ends, or where the one after them begins.
    detail->places.resize(line.chars);
    for (const Row& row : line.rows) {
        const std::size_t a = row.first;
        const std::size_t b = a + row.count;
        for (std::size_t c = a + 1; c < b; ++c) {
            if (extents[c].covered() || !extents[c - 1].covered()) continue;
            const Extent& before = extents[c - 1];
            const float edge = before.level & 1 ? before.left : before.right;
            extents[c] = {edge, edge, before.level};
        }
        for (std::size_t c = b; c > a + 1; --c) {
            if (extents[c - 2].covered() || !extents[c - 1].covered()) continue;
            const Extent& after = extents[c - 1];
            const float edge = after.level & 1 ? after.right : after.left;
            extents[c - 2] = {edge, edge, after.level};
        }
        RowExtent reach{empty_row_x(row), empty_row_x(row), false};
        bool any = false;
        for (std::size_t c = a; c < b; ++c) {
            Extent& e = extents[c];
            if (!e.covered()) e = {reach.left, reach.left, static_cast<std::uint8_t>(right_to_left ? 1 : 0)};
            const bool rtl = e.level & 1;
            detail->places[c] = {rtl ? e.right : e.left, rtl ? e.left : e.right, e.level};
            reach.left = any ? std::min(reach.left, e.left) : e.left;
            reach.right = any ? std::max(reach.right, e.right) : e.right;
            reach.mixed = reach.mixed || e.level != extents[a].level;
            any = true;
        }
        detail->rows.push_back(reach);
    }
}

// Breaks the rows as `layout` breaks this text in one font (the same glyphs, advances and break
// rules), keeping only where each row ends.
void EditLayout::measure_left_to_right(Fonts& fonts, std::string_view text, Line& line) const {
    const float width = single_line_ ? std::numeric_limits<float>::infinity() : wrap_width_;
    const float size = font_.size;
    std::vector<Pen>& pens = pens_;
    pens.clear();
    // The characters are walked beside the glyphs: a glyph takes every character starting at or
    // before its first byte, as the laid-out rows assign them.
    std::size_t next_start = 0;
    std::uint32_t chars = 0;
    auto chars_through = [&](std::size_t byte) {
        while (next_start < text.size() && next_start <= byte) {
            std::size_t length = 1;
            if (static_cast<unsigned char>(text[next_start]) >= 0x80) (void)decode_scalar(text, next_start, length);
            next_start += length;
            ++chars;
        }
        return chars;
    };
    float x = 0;
    float y = 0;
    std::size_t last_break = 0;
    std::uint32_t row_first = 0;
    auto close_row = [&](std::uint32_t end, float row_width) {
        line.rows.push_back({row_first, end - row_first, y, std::max((y + size) - y, size), row_width, false});
        y += size;
        row_first = end;
    };
    if (!(ascii_.font == font_) || ascii_.generation != fonts.generation()) ascii_ = {font_, fonts.generation(), {}, {}};
    auto advance_of_glyph = [&](char32_t c) {
        if (ascii_.known[c] == 0) {
            bool missing = false;
            ascii_.advance[c] = ascii_advance(fonts, font_, static_cast<char>(c), missing);
            ascii_.known[c] = missing ? 2 : 1;
        }
        line.missing = line.missing || ascii_.known[c] == 2;
        return ascii_.advance[c];
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        char32_t c = static_cast<unsigned char>(text[i++]);
        if (c == U'\r') continue;
        if (c == U'\t' || c == U'\n') c = U' ';
        const float advance = advance_of_glyph(c);
        if (breaks_around(c) && !pens.empty()) last_break = pens.size();
        if (x + advance > width && !pens.empty() && !is_layout_space(c)) {
            // The row ends at its last break; the glyphs after it start the next row.
            const std::size_t split = last_break > 0 ? last_break : pens.size();
            close_row(pens[split - 1].chars_through, pens[split - 1].x + pens[split - 1].advance);
            pens.erase(pens.begin(), pens.begin() + static_cast<std::ptrdiff_t>(split));
            const float base = pens.empty() ? 0 : pens.front().x;
            x = 0;
            for (Pen& p : pens) {
                p.x -= base;
                x = p.x + p.advance;
            }
            last_break = 0;
        }
        pens.push_back({x, advance, chars_through(at)});
        x += advance;
        if (is_layout_space(c) || breaks_around(c)) last_break = pens.size();
    }
    line.chars = chars_through(text.size());
    close_row(line.chars, pens.empty() ? 0 : pens.back().x + pens.back().advance);
    line.height = std::max(y, size);
}

std::unique_ptr<const EditLayout::Detail> EditLayout::lay_line(Fonts& fonts, std::string_view text, const Line& line) const {
    auto detail = std::make_unique<Detail>();
    Line laid;
    const bool rtl = stands_right_to_left(text);
    auto galley = layout_anew(fonts, line_job(text, rtl));
    rows_of(fonts, *galley, text, rtl, laid, detail.get());
    // The measured rows are the galley's: the caret stands where the glyphs are drawn.
    assert(laid.rows == line.rows);
    (void)line;
    if (!rtl) detail->galleys.emplace_back(Vec2{0, 0}, std::move(galley));
    return detail;
}

const EditLayout::Detail& EditLayout::detail_of(const Placed& placed) const {
    const Line& line = placed.line;
    line.used = updates_;
    if (!line.detail) {
        laid_chars_ += line.chars;
        const std::string_view text = std::string_view(text_).substr(placed.begin, placed.end - placed.begin);
        line.detail = lay_line(*fonts_, text, line);
    }
    return *line.detail;
}

void EditLayout::evict_details() {
    // Far more than a window of text shows.
    constexpr std::size_t laid_budget = std::size_t{1} << 18;
    if (laid_chars_ <= laid_budget || updates_ < next_eviction_) return;
    std::size_t kept = 0;
    for (auto& l : lines_) {
        if (!l.line.detail) continue;
        if (l.line.used + 2 < updates_) {
            l.line.detail.reset();
        } else {
            kept += l.line.chars;
        }
    }
    laid_chars_ = kept;
    // Lines kept over the budget (in view, or looked at lately) are not looked through again
    // every frame.
    next_eviction_ = updates_ + 3;
}

std::size_t EditLayout::laid_characters() const {
    std::size_t laid = 0;
    for (const auto& l : lines_) laid += l.line.detail ? l.line.chars : 0;
    return laid;
}

void EditLayout::relay_all(Fonts& fonts) {
    lines_.clear();
    std::size_t begin = 0;
    while (true) {
        const std::size_t lf = single_line_ ? std::string::npos : text_.find('\n', begin);
        const std::size_t end = lf == std::string::npos ? text_.size() : lf;
        lines_.push_back({begin, end, 0, 0, measure_line(fonts, std::string_view(text_).substr(begin, end - begin))});
        if (lf == std::string::npos) break;
        begin = lf + 1;
    }
}

void EditLayout::place() {
    float y = 0;
    std::size_t chars = 0;
    width_ = 0;
    for (auto& l : lines_) {
        l.y = y;
        l.first_char = chars;
        y += l.line.height;
        chars += l.line.chars + 1;
        for (const auto& r : l.line.rows) width_ = std::max(width_, r.width);
    }
    height_ = y;
    length_ = chars == 0 ? 0 : chars - 1;
}

void EditLayout::update(Fonts& fonts, std::string_view text, const FontId& font, float wrap_width, bool single_line,
                        bool right_to_left) {
    fonts_ = &fonts;
    ++updates_;
    evict_details();
    const bool same_style = laid_ && font == font_ && wrap_width == wrap_width_ && single_line == single_line_ &&
                            right_to_left == right_to_left_;
    if (same_style && text == text_) {
        // Lines laid out before a glyph was baked are laid again once the fonts hold it.
        bool stale = false;
        for (const auto& l : lines_) stale = stale || (l.line.missing && l.line.generation != fonts.generation());
        if (!stale) return;
        for (auto& l : lines_) {
            if (l.line.missing && l.line.generation != fonts.generation()) {
                l.line = measure_line(fonts, std::string_view(text_).substr(l.begin, l.end - l.begin));
            }
        }
        place();
        return;
    }
    if (!same_style || single_line) {
        text_.assign(text);
        font_ = font;
        wrap_width_ = wrap_width;
        single_line_ = single_line;
        right_to_left_ = right_to_left;
        laid_ = true;
        relay_all(fonts);
        place();
        return;
    }
    // Only the lines between the unchanged start and the unchanged end are laid again.
    const std::size_t old_size = text_.size();
    const std::size_t shorter = std::min(old_size, text.size());
    const std::size_t prefix = common_prefix(text_, text, shorter);
    const std::size_t suffix = common_suffix(text_, text, shorter - prefix);
    const auto delta = static_cast<std::ptrdiff_t>(text.size()) - static_cast<std::ptrdiff_t>(old_size);
    std::size_t i0 = 0;
    while (i0 < lines_.size() && lines_[i0].end < prefix) ++i0;
    std::size_t i1 = i0 + 1;
    while (i1 < lines_.size() && lines_[i1].begin < old_size - suffix + 1) ++i1;
    const std::size_t from = lines_[i0].begin;
    const std::size_t to = i1 < lines_.size() ? static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lines_[i1].begin) + delta) - 1 : text.size();
    text_.assign(text);
    std::vector<Placed> middle;
    for (std::size_t begin = from;;) {
        const std::size_t lf = text_.find('\n', begin);
        const std::size_t end = (lf == std::string::npos || lf > to) ? to : lf;
        middle.push_back({begin, end, 0, 0, measure_line(fonts, std::string_view(text_).substr(begin, end - begin))});
        if (end == to) break;
        begin = end + 1;
    }
    for (std::size_t k = i1; k < lines_.size(); ++k) {
        lines_[k].begin = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lines_[k].begin) + delta);
        lines_[k].end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(lines_[k].end) + delta);
    }
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i0), lines_.begin() + static_cast<std::ptrdiff_t>(i1));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i0), std::make_move_iterator(middle.begin()),
                  std::make_move_iterator(middle.end()));
    place();
}

std::size_t EditLayout::line_of_char(std::size_t character) const {
    const auto it = std::upper_bound(lines_.begin(), lines_.end(), character,
                                     [](std::size_t c, const Placed& l) { return c < l.first_char; });
    return it == lines_.begin() ? 0 : static_cast<std::size_t>(it - lines_.begin()) - 1;
}

std::size_t EditLayout::line_at_y(float y) const {
    const auto it = std::upper_bound(lines_.begin(), lines_.end(), y, [](float v, const Placed& l) { return v < l.y; });
    return it == lines_.begin() ? 0 : static_cast<std::size_t>(it - lines_.begin()) - 1;
}

std::size_t EditLayout::row_in_line(const Line& line, std::size_t in_line) {
    const auto& rows = line.rows;
    // Rows follow each other: the first whose end is past the character holds it.
    const auto it = std::upper_bound(rows.begin(), rows.end(), in_line,
                                     [](std::size_t c, const Row& r) { return c < std::size_t{r.first} + r.count; });
    return it == rows.end() ? rows.size() - 1 : static_cast<std::size_t>(it - rows.begin());
}

EditRowInfo EditLayout::row_starting_at(std::size_t first_char) const {
    if (lines_.empty()) return {};
    const std::size_t index = line_of_char(first_char);
    const Placed& l = lines_[index];
    const std::size_t in_line = first_char - l.first_char;
    const auto& rows = l.line.rows;
    const std::size_t r = row_in_line(l.line, in_line);
    const std::size_t end = rows[r].first + rows[r].count;
    // The line feed ends the last row of every line but the text's last.
    const std::size_t feed = r + 1 == rows.size() && index + 1 < lines_.size() ? 1 : 0;
    return {0, rows[r].width, rows[r].height, end + feed - std::min(in_line, end)};
}

float EditLayout::char_width(std::size_t row_first, std::size_t index_in_row) const {
    if (lines_.empty()) return 0;
    const Placed& l = lines_[line_of_char(row_first)];
    const std::size_t c = row_first - l.first_char + index_in_row;
    if (c >= l.line.chars) return 0;
    const Place& place = detail_of(l).places[c];
    return std::abs(place.trail - place.lead);
}

float EditLayout::empty_row_x(const Row& row) const {
    return row.right_to_left && std::isfinite(wrap_width_) ? std::max(wrap_width_, 0.0f) : 0;
}

float EditLayout::x_of(const Detail& detail, const Line& line, std::size_t r, std::size_t index, std::optional<bool> typed) const {
    const Row& row = line.rows[r];
    const std::size_t a = row.first;
    const std::size_t b = a + row.count;
    if (a == b) return empty_row_x(row);
    const bool want = typed.value_or(row.right_to_left);
    const RowExtent& reach = detail.rows[r];
    // At a row's ends, text typed in the line's direction goes to the line's start or end.
    const auto runs_against = [&](const Place& p) { return ((p.level & 1) != 0) != row.right_to_left && want == row.right_to_left; };
    if (index <= a) return runs_against(detail.places[a]) ? (row.right_to_left ? reach.right : reach.left) : detail.places[a].lead;
    if (index >= b) return runs_against(detail.places[b - 1]) ? (row.right_to_left ? reach.left : reach.right) : detail.places[b - 1].trail;
    const Place& before = detail.places[index - 1];
    const Place& after = detail.places[index];
    if (before.level == after.level) return after.lead;
    return ((before.level & 1) != 0) == want ? before.trail : after.lead;
}

std::pair<std::size_t, std::size_t> EditLayout::row_span(std::size_t character) const {
    if (lines_.empty()) return {0, 0};
    const Placed& l = lines_[line_of_char(character)];
    const Row& row = l.line.rows[row_in_line(l.line, character - l.first_char)];
    return {l.first_char + row.first, l.first_char + row.first + row.count};
}

Rect EditLayout::caret_rect(std::size_t character, std::optional<bool> typed) const {
    if (lines_.empty()) return Rect::from_min_size({0, 0}, {1, font_.size});
    const Placed& l = lines_[line_of_char(character)];
    const std::size_t in_line = character - l.first_char;
    const auto& rows = l.line.rows;
    const std::size_t r = row_in_line(l.line, in_line);
    float x = x_of(detail_of(l), l.line, r, in_line, typed);
    // A right-to-left row ends at the width: its caret is drawn inside it.
    if (rows[r].right_to_left && std::isfinite(wrap_width_) && wrap_width_ >= 1) x = std::min(x, wrap_width_ - 1);
    return Rect::from_min_size({x, l.y + rows[r].y}, {1, rows[r].height});
}

EditHit EditLayout::hit_in_row(const Placed& l, std::size_t r, float x) const {
    const Detail& detail = detail_of(l);
    const Row& row = l.line.rows[r];
    const std::size_t a = row.first;
    const std::size_t b = a + row.count;
    EditHit best{a, row.right_to_left};
    // A wrapped row's end is the next row's start; the caret stays on this row.
    const bool takes_end = r + 1 == l.line.rows.size();
    float best_distance = std::numeric_limits<float>::infinity();
    bool best_inside = false;
    // Where the edges of two glyphs meet, the one the point is on wins; past the glyphs, the
    // line's own start or end.
    auto consider = [&](std::size_t at, float caret, bool right_to_left, bool inside) {
        const float d = std::abs(caret - x);
        if (d < best_distance - 0.001f || (d <= best_distance + 0.001f && inside && !best_inside)) {
            best_distance = d;
            best_inside = inside;
            best = {at, right_to_left};
        }
    };
    if (a < b) {
        const RowExtent& reach = detail.rows[r];
        consider(a, row.right_to_left ? reach.right : reach.left, row.right_to_left, false);
        if (takes_end) consider(b, row.right_to_left ? reach.left : reach.right, row.right_to_left, false);
    }
    for (std::size_t c = a; c < b; ++c) {
        const Place& place = detail.places[c];
        const bool inside = x >= std::min(place.lead, place.trail) && x <= std::max(place.lead, place.trail);
        const bool rtl = (place.level & 1) != 0;
        consider(c, place.lead, rtl, inside);
        if (c + 1 < b || takes_end) consider(c + 1, place.trail, rtl, inside);
    }
    return {l.first_char + best.character, best.right_to_left};
}

EditHit EditLayout::hit(Vec2 point) const {
    if (lines_.empty()) return {};
    const Placed& l = lines_[line_at_y(std::max(point.y, 0.0f))];
    const auto& rows = l.line.rows;
    const float y = point.y - l.y;
    std::size_t r = 0;
    while (r + 1 < rows.size() && y >= rows[r].y + rows[r].height) ++r;
    return hit_in_row(l, r, point.x);
}

std::size_t EditLayout::nearest_in_row(std::size_t row_first, float x) const {
    if (lines_.empty()) return 0;
    const Placed& l = lines_[line_of_char(row_first)];
    return hit_in_row(l, row_in_line(l.line, row_first - l.first_char), x).character;
}

void EditLayout::selection_rects(std::size_t from, std::size_t to, float top, float bottom, std::vector<Rect>& out) const {
    if (from >= to || lines_.empty()) return;
    std::vector<std::pair<float, float>> spans;
    for (std::size_t i = line_at_y(std::max(top, 0.0f)); i < lines_.size() && lines_[i].y < bottom; ++i) {
        const Placed& l = lines_[i];
        const Detail& detail = detail_of(l);
        for (std::size_t r = 0; r < l.line.rows.size(); ++r) {
            const Row& row = l.line.rows[r];
            const std::size_t a = l.first_char + row.first;
            const std::size_t b = a + row.count;
            const bool takes_break = to > b && r + 1 == l.line.rows.size() && i + 1 < lines_.size();
            if (to <= a || from > b || (from == b && !takes_break)) continue;
            const std::size_t s = std::max(from, a) - l.first_char;
            const std::size_t e = std::min(to, b) - l.first_char;
            const float y0 = l.y + row.y;
            const float y1 = y0 + row.height;
            const RowExtent& reach = detail.rows[r];
            spans.clear();
            if (s < e && !reach.mixed) {
                const float lead = detail.places[s].lead;
                const float trail = detail.places[e - 1].trail;
                spans.emplace_back(std::min(lead, trail), std::max(lead, trail));
            } else if (s < e) {
                // Where the direction changes, the selected characters stand in several stretches.
                for (std::size_t c = s; c < e; ++c) {
                    const Place& p = detail.places[c];
                    spans.emplace_back(std::min(p.lead, p.trail), std::max(p.lead, p.trail));
                }
                std::sort(spans.begin(), spans.end());
                std::size_t kept = 0;
                for (std::size_t k = 1; k < spans.size(); ++k) {
                    if (spans[k].first <= spans[kept].second + 0.5f) {
                        spans[kept].second = std::max(spans[kept].second, spans[k].second);
                    } else {
                        spans[++kept] = spans[k];
                    }
                }
                spans.resize(kept + 1);
            }
            for (const auto& [x0, x1] : spans) out.push_back(Rect{{x0, y0}, {std::max(x1, x0 + 1), y1}});
            // A selected line break shows as a space's width at the line's end.
            if (takes_break) {
                const float w = font_.size * 0.3f;
                const float x0 = row.right_to_left ? reach.left - w : reach.right;
                out.push_back(Rect{{x0, y0}, {x0 + w, y1}});
            }
        }
    }
}

void EditLayout::paint(Painter& painter, Vec2 origin, Rgba colour) const {
    const Rect clip = painter.clip_rect();
    for (std::size_t i = line_at_y(clip.min.y - origin.y); i < lines_.size(); ++i) {
        const Placed& l = lines_[i];
        if (origin.y + l.y > clip.max.y) break;
        for (const auto& [pos, galley] : detail_of(l).galleys) {
            painter.galley({origin.x + pos.x, origin.y + l.y + pos.y}, galley, colour);
        }
    }
}

}  // namespace vellumary::toolkit
