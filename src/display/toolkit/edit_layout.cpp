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

EditLayout::Line EditLayout::measure_line(Fonts& fonts, std::string_view text, LineStyle style) const {
    Line line;
    line.generation = fonts.generation();
    line.style = style;
    line.ascii = is_ascii(text);
    measured_bytes_ += text.size();
    if (!style.right_to_left && style.ascii) {
        measure_left_to_right(fonts, text, line);
    } else {
        auto galley = layout_anew(fonts, line_job(text, style));
        rows_of(fonts, *galley, text, style.right_to_left, line, nullptr);
    }
    for (const Row& row : line.rows) {
        line.width = std::max(line.width, row.width);
        measured_width_ += row.width;
    }
    measured_chars_ += line.chars;
    return line;
}

EditLayout::LineStyle EditLayout::style_of(std::string_view line) const {
    return {!single_line_ && bidi::first_strong_right_to_left(line).value_or(right_to_left_), is_ascii(line)};
}

LayoutJob EditLayout::line_job(std::string_view text, LineStyle style) const {
    const float width = single_line_ ? std::numeric_limits<float>::infinity() : wrap_width_;
    LayoutJob job = LayoutJob::simple(std::string(text), font_, placeholder_colour, width);
    job.break_on_newline = false;
    // A piece of a line is laid in the line's direction and by its break rules; a single line
    // takes its first strong character's.
    if (!single_line_) job.right_to_left = style.right_to_left;
    job.unicode_breaks = !style.ascii;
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
        line.rows.push_back({first, last - first, grow.byte_begin, row_y, std::max(grow.rect.height(), font_.size), x, right_to_left});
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
    if (line.rows.empty()) line.rows.push_back({0, line.chars, 0, 0, font_.size, 0, right_to_left});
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
        // Plain ASCII: a byte is a character.
        line.rows.push_back({row_first, end - row_first, row_first, y, std::max((y + size) - y, size), row_width, false});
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
    const bool rtl = line.style.right_to_left;
    measured_bytes_ += text.size();
    auto galley = layout_anew(fonts, line_job(text, line.style));
    rows_of(fonts, *galley, text, rtl, laid, detail.get());
    // The measured rows are the galley's: the caret stands where the glyphs are drawn.
    assert(laid.rows == line.rows);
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

std::size_t EditLayout::estimated_lines() const {
    return static_cast<std::size_t>(std::ranges::count_if(lines_, [](const Placed& l) { return l.line.estimated; }));
}

namespace {

// A piece's measurement is a few kilobytes of text: a key's work stays small however long its line.
constexpr std::size_t piece_bytes = 1024;
// A change of more than this leaves its lines before the last ones estimated, until they are looked at.
constexpr std::size_t measured_per_change = 256 * 1024;

// Where a piece of a line may end at or after `at`: after a run of spaces close by, else before
// the next character that begins a cluster, so that no word or cluster is cut when one can be
// kept whole.
std::size_t piece_cut(std::string_view text, std::size_t at, std::size_t end) {
    const std::size_t look = std::min(end, at + 512);
    for (std::size_t k = at; k < look; ++k) {
        if (text[k] != ' ') continue;
        while (k < end && text[k] == ' ') ++k;
        return k;
    }
    std::size_t k = at;
    while (k < end) {
        std::size_t length = 1;
        const char32_t c = decode_scalar(text, k, length);
        if (k > at && !continues_cluster(c)) break;
        k += length;
    }
    return std::min(k, end);
}

}  // namespace

void EditLayout::end_before_row(Placed& piece, std::size_t row) const {
    Line& line = piece.line;
    const Row at = line.rows[row];
    line.rows.resize(row);
    piece.end = piece.begin + at.byte;
    piece.continued = true;
    line.chars = at.first;
    line.height = at.y;
    line.width = 0;
    for (const Row& kept : line.rows) line.width = std::max(line.width, kept.width);
    line.ascii = is_ascii(std::string_view(text_).substr(piece.begin, piece.end - piece.begin));
}

EditLayout::Placed EditLayout::measure_piece(Fonts& fonts, std::size_t from, std::size_t line_end, LineStyle style) const {
    const std::string_view text = text_;
    const bool whole_line = single_line_ || !std::isfinite(wrap_width_);
    for (std::size_t limit = piece_bytes;; limit *= 2) {
        const bool to_end = whole_line || line_end - from <= limit + limit / 2;
        const std::size_t cut = to_end ? line_end : piece_cut(text, from + limit, line_end);
        Placed piece{from, cut, 0, 0, measure_line(fonts, text.substr(from, cut - from), style)};
        if (cut == line_end) return piece;
        auto& rows = piece.line.rows;
        if (rows.size() < 2) continue;  // one row longer than the piece: a longer piece
        // The last row may go on past the cut: the next piece starts there.
        end_before_row(piece, rows.size() - 1);
        return piece;
    }
}

template <typename Sync>
void EditLayout::measure_pieces(Fonts& fonts, std::size_t from, std::size_t line_end, LineStyle style,
                                std::vector<Placed>& out, Sync&& sync) const {
    while (true) {
        Placed piece = measure_piece(fonts, from, line_end, style);
        const std::size_t next = piece.end;
        const bool continued = piece.continued;
        // A row start that the rest of the line was measured from before: the rows from it on are kept.
        const auto& rows = piece.line.rows;
        for (std::size_t r = 1; r < rows.size(); ++r) {
            if (!sync(from + rows[r].byte)) continue;
            end_before_row(piece, r);
            out.push_back(std::move(piece));
            return;
        }
        out.push_back(std::move(piece));
        if (!continued || sync(next)) return;
        from = next;
    }
}

EditLayout::Placed EditLayout::estimated_line(std::size_t begin, std::size_t end) const {
    const std::string_view text = std::string_view(text_).substr(begin, end - begin);
    Placed placed{begin, end, 0, 0, Line{}};
    Line& line = placed.line;
    line.estimated = true;
    line.chars = static_cast<std::uint32_t>(character_count(text));
    const float size = font_.size;
    float rows = 1;
    if (std::isfinite(wrap_width_) && wrap_width_ > 0 && !single_line_) {
        const double per_char = measured_chars_ > 0 ? measured_width_ / measured_chars_ : 0.5 * size;
        rows = std::max(1.0f, std::ceil(static_cast<float>(per_char * line.chars) / wrap_width_));
    }
    line.rows.push_back({0, line.chars, 0, 0, size * rows, 0, false});
    line.height = size * rows;
    return placed;
}

void EditLayout::measure_estimated(std::size_t index) const {
    // The estimated lines from here on are measured together up to a batch, so that a view moving
    // through them places the lines after them once a batch.
    constexpr std::size_t batch = 64 * 1024;
    std::vector<Placed> pieces;
    std::size_t end_index = index;
    std::size_t bytes = 0;
    while (end_index < lines_.size() && lines_[end_index].line.estimated && bytes < batch) {
        const std::size_t begin = lines_[end_index].begin;
        const std::size_t end = lines_[end_index].end;
        measure_pieces(*fonts_, begin, end, style_of(std::string_view(text_).substr(begin, end - begin)), pieces,
                       [](std::size_t) { return false; });
        bytes += end - begin + 1;
        ++end_index;
    }
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index), lines_.begin() + static_cast<std::ptrdiff_t>(end_index));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(pieces.begin()),
                  std::make_move_iterator(pieces.end()));
    place(index);
}

void EditLayout::measure_around_y(float top, float bottom) const {
    if (lines_.empty() || !fonts_) return;
    // Measuring a line moves the lines after it: look again until every line in the range is measured.
    for (std::size_t i = line_at_y(std::max(top, 0.0f)); i < lines_.size() && lines_[i].y <= bottom; ++i) {
        if (lines_[i].line.estimated) measure_estimated(i);
    }
}

void EditLayout::measure_around_char(std::size_t character) const {
    if (lines_.empty() || !fonts_) return;
    const std::size_t i = line_of_char(character);
    if (lines_[i].line.estimated) measure_estimated(i);
}

void EditLayout::relay_all(Fonts& fonts) {
    lines_.clear();
    laid_chars_ = 0;
    const std::string_view text = text_;
    // Only the last lines of a long text are measured now, where its end (and a pasted text's caret) is.
    const std::size_t measured_from = text.size() > measured_per_change ? text.size() - measured_per_change : 0;
    std::size_t begin = 0;
    while (true) {
        const std::size_t lf = single_line_ ? std::string::npos : text.find('\n', begin);
        const std::size_t end = lf == std::string::npos ? text.size() : lf;
        if (end < measured_from) {
            lines_.push_back(estimated_line(begin, end));
        } else {
            measure_pieces(fonts, begin, end, style_of(text.substr(begin, end - begin)), lines_, [](std::size_t) { return false; });
        }
        if (lf == std::string::npos) break;
        begin = lf + 1;
    }
}

void EditLayout::place(std::size_t from) const {
    float y = 0;
    std::size_t chars = 0;
    if (from > 0 && from <= lines_.size()) {
        const Placed& before = lines_[from - 1];
        y = before.y + before.line.height;
        chars = before.first_char + before.line.chars + (before.continued ? 0 : 1);
    } else {
        from = 0;
        width_ = 0;
    }
    for (std::size_t i = from; i < lines_.size(); ++i) {
        Placed& l = lines_[i];
        l.y = y;
        l.first_char = chars;
        y += l.line.height;
        chars += l.line.chars + (l.continued ? 0 : 1);
        width_ = std::max(width_, l.line.width);
    }
    height_ = y;
    length_ = chars == 0 ? 0 : chars - 1;
}

void EditLayout::relay_change(Fonts& fonts, std::size_t kept_start, std::size_t old_changed_end, std::size_t new_changed_end) {
    const std::string_view text = text_;
    const auto delta = static_cast<std::ptrdiff_t>(new_changed_end) - static_cast<std::ptrdiff_t>(old_changed_end);
    const auto shifted = [delta](std::size_t old) { return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(old) + delta); };
    // The pieces [i0, i1) hold the change; i0 goes back a piece when the change is in its first
    // row, whose first word may move back onto the row before.
    std::size_t i0 = 0;
    while (i0 + 1 < lines_.size() && lines_[i0].end < kept_start) ++i0;
    if (i0 > 0 && lines_[i0 - 1].continued) {
        const auto& rows = lines_[i0].line.rows;
        const std::size_t second_row = rows.size() > 1 ? lines_[i0].begin + rows[1].byte : lines_[i0].end + 1;
        if (kept_start < second_row) --i0;
    }
    std::size_t i1 = i0 + 1;
    while (i1 < lines_.size() && lines_[i1].begin < old_changed_end + 1) ++i1;
    // The line holding the start of the change begins at the first piece of its line.
    std::size_t first = i0;
    while (first > 0 && lines_[first - 1].continued) --first;
    const std::size_t region_end = i1 < lines_.size() ? shifted(lines_[i1].begin) : text.size();
    // Where the lines of the new text end: a line feed in the changed bytes, else where its old line ended.
    const auto line_end_from = [&](std::size_t at) {
        const std::size_t scan_to = std::min(std::max(new_changed_end, at), text.size());
        const std::size_t lf = text.substr(0, scan_to).find('\n', at);
        if (lf != std::string_view::npos) return lf;
        std::size_t k = i1 > 0 ? i1 - 1 : 0;
        while (k < lines_.size() && lines_[k].continued) ++k;
        if (k >= lines_.size()) return text.size();
        // The old line ended at the change or after it.
        return std::max(shifted(lines_[k].end), scan_to);
    };
    // A line's style: a long one's from its bytes near the change and the flags of its pieces kept
    // before and after.
    const auto style_of_line = [&](std::size_t begin, std::size_t end) {
        const std::string_view line = text.substr(begin, end - begin);
        if (line.size() <= 4 * piece_bytes) return style_of(line);
        bool ascii = true;
        for (std::size_t k = first; k < i0; ++k) ascii = ascii && (lines_[k].begin < begin || lines_[k].line.ascii);
        const std::size_t scanned_from = std::max(begin, lines_[i0].begin);
        const std::size_t scanned_to = std::max(std::min(end, region_end), scanned_from);
        ascii = ascii && is_ascii(text.substr(scanned_from, scanned_to - scanned_from));
        for (std::size_t k = i1; k < lines_.size() && shifted(lines_[k].begin) < end; ++k) {
            const std::size_t b = shifted(lines_[k].begin);
            ascii = ascii && (lines_[k].line.estimated ? is_ascii(text.substr(b, shifted(lines_[k].end) - b)) : lines_[k].line.ascii);
        }
        return LineStyle{!single_line_ && bidi::first_strong_right_to_left(line).value_or(right_to_left_), ascii};
    };
    std::size_t begin = lines_[first].begin;
    std::size_t end = line_end_from(std::max(begin, kept_start));
    LineStyle style = style_of_line(begin, end);
    // A line whose style changed is measured again from its start.
    if (lines_[i0].line.estimated || !(lines_[first].line.style == style)) i0 = first;
    std::size_t from = lines_[i0].begin;
    std::vector<Placed> middle;
    std::size_t k = i1;  // the first old piece that may be kept
    bool synced = false;
    const std::size_t estimate_before = new_changed_end > kept_start + measured_per_change ? new_changed_end - measured_per_change : 0;
    while (true) {
        const auto sync = [&](std::size_t at) {
            if (at < region_end) return false;
            while (k < lines_.size() && shifted(lines_[k].begin) < at) ++k;
            if (k == lines_.size() || shifted(lines_[k].begin) != at) return false;
            // A piece that goes on with a line is kept only if the line is laid as before.
            const bool starts_line = k == 0 || !lines_[k - 1].continued;
            return synced = starts_line || lines_[k].line.style == style;
        };
        if (from == begin && end < estimate_before) {
            middle.push_back(estimated_line(begin, end));
        } else {
            measure_pieces(fonts, from, end, style, middle, sync);
        }
        if (synced || end == text.size()) break;
        // The next line: kept as it was when it begins after the change.
        begin = end + 1;
        if (sync(begin)) break;
        end = line_end_from(begin);
        style = style_of_line(begin, end);
        from = begin;
    }
    if (!synced) k = lines_.size();
    for (std::size_t m = k; m < lines_.size(); ++m) {
        lines_[m].begin = shifted(lines_[m].begin);
        lines_[m].end = shifted(lines_[m].end);
    }
    for (std::size_t m = i0; m < k; ++m) {
        if (lines_[m].line.detail) laid_chars_ -= std::min<std::size_t>(laid_chars_, lines_[m].line.chars);
    }
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i0), lines_.begin() + static_cast<std::ptrdiff_t>(k));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(i0), std::make_move_iterator(middle.begin()),
                  std::make_move_iterator(middle.end()));
    place(i0);
}

void EditLayout::update(Fonts& fonts, std::string_view text, const FontId& font, float wrap_width, bool single_line,
                        bool right_to_left, const std::optional<EditChange>& change) {
    fonts_ = &fonts;
    ++updates_;
    evict_details();
    const bool same_style = laid_ && font == font_ && wrap_width == wrap_width_ && single_line == single_line_ &&
                            right_to_left == right_to_left_;
    const std::size_t old_size = text_.size();
    const std::size_t shorter = std::min(old_size, text.size());
    const bool unchanged = same_style && (change ? change->kept_start >= shorter && old_size == text.size() : text == text_);
    if (unchanged) {
        // Pieces laid out before a glyph was baked are laid again once the fonts hold it.
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const Line& line = lines_[i].line;
            if (!line.missing || line.generation == fonts.generation()) continue;
            relay_change(fonts, lines_[i].begin, lines_[i].end, lines_[i].end);
        }
        return;
    }
    ++revision_;
    if (!same_style || single_line) {
        text_.assign(text);
        font_ = font;
        wrap_width_ = wrap_width;
        single_line_ = single_line;
        right_to_left_ = right_to_left;
        laid_ = true;
        last_change_ = {};
        relay_all(fonts);
        place();
        return;
    }
    // Only the rows between the unchanged start and the unchanged end are measured again.
    const std::size_t prefix = change ? std::min(change->kept_start, shorter) : common_prefix(text_, text, shorter);
    const std::size_t suffix = change ? std::min(change->kept_end, shorter - prefix) : common_suffix(text_, text, shorter - prefix);
    text_.replace(prefix, old_size - suffix - prefix, text.substr(prefix, text.size() - suffix - prefix));
    last_change_ = {prefix, suffix};
    relay_change(fonts, prefix, old_size - suffix, text.size() - suffix);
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
    measure_around_char(first_char);
    const std::size_t index = line_of_char(first_char);
    const Placed& l = lines_[index];
    const std::size_t in_line = first_char - l.first_char;
    const auto& rows = l.line.rows;
    const std::size_t r = row_in_line(l.line, in_line);
    const std::size_t end = rows[r].first + rows[r].count;
    // The line feed ends the last row of every line but the text's last.
    const std::size_t feed = r + 1 == rows.size() && index + 1 < lines_.size() && !l.continued ? 1 : 0;
    return {0, rows[r].width, rows[r].height, end + feed - std::min(in_line, end)};
}

float EditLayout::char_width(std::size_t row_first, std::size_t index_in_row) const {
    if (lines_.empty()) return 0;
    measure_around_char(row_first);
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
    measure_around_char(character);
    const Placed& l = lines_[line_of_char(character)];
    const Row& row = l.line.rows[row_in_line(l.line, character - l.first_char)];
    return {l.first_char + row.first, l.first_char + row.first + row.count};
}

Rect EditLayout::caret_rect(std::size_t character, std::optional<bool> typed) const {
    if (lines_.empty()) return Rect::from_min_size({0, 0}, {1, font_.size});
    measure_around_char(character);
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
    const bool takes_end = r + 1 == l.line.rows.size() && !l.continued;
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
    measure_around_y(point.y, point.y);
    const Placed& l = lines_[line_at_y(std::max(point.y, 0.0f))];
    const auto& rows = l.line.rows;
    const float y = point.y - l.y;
    std::size_t r = 0;
    while (r + 1 < rows.size() && y >= rows[r].y + rows[r].height) ++r;
    return hit_in_row(l, r, point.x);
}

std::size_t EditLayout::nearest_in_row(std::size_t row_first, float x) const {
    if (lines_.empty()) return 0;
    measure_around_char(row_first);
    const Placed& l = lines_[line_of_char(row_first)];
    return hit_in_row(l, row_in_line(l.line, row_first - l.first_char), x).character;
}

void EditLayout::selection_rects(std::size_t from, std::size_t to, float top, float bottom, std::vector<Rect>& out) const {
    if (from >= to || lines_.empty()) return;
    measure_around_y(top, bottom);
    std::vector<std::pair<float, float>> spans;
    for (std::size_t i = line_at_y(std::max(top, 0.0f)); i < lines_.size() && lines_[i].y < bottom; ++i) {
        const Placed& l = lines_[i];
        const Detail& detail = detail_of(l);
        for (std::size_t r = 0; r < l.line.rows.size(); ++r) {
            const Row& row = l.line.rows[r];
            const std::size_t a = l.first_char + row.first;
            const std::size_t b = a + row.count;
            const bool takes_break = to > b && r + 1 == l.line.rows.size() && i + 1 < lines_.size() && !l.continued;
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
    measure_around_y(clip.min.y - origin.y, clip.max.y - origin.y);
    for (std::size_t i = line_at_y(clip.min.y - origin.y); i < lines_.size(); ++i) {
        const Placed& l = lines_[i];
        if (origin.y + l.y > clip.max.y) break;
        for (const auto& [pos, galley] : detail_of(l).galleys) {
            painter.galley({origin.x + pos.x, origin.y + l.y + pos.y}, galley, colour);
        }
    }
}

}  // namespace vellumary::toolkit
