#include "src/display/toolkit/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <harfbuzz/hb.h>

#include "src/display/bidi.h"
#include "src/display/toolkit/galley_cache.h"
#include "src/display/toolkit/runs.h"
#include "src/display/toolkit/shaper.h"
#include "src/display/toolkit/text_breaks.h"

namespace vellumary::toolkit {
namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_ascii(std::string_view text, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    }
    return true;
}

// A character of no script of its own (spaces, digits, punctuation).
bool is_common(char32_t c) {
    return hb_unicode_script(hb_unicode_funcs_get_default(), c) == HB_SCRIPT_COMMON;
}

// The replacement glyph of a family, for a character no font holds.
PlacedGlyph replacement_glyph(Fonts& fonts, const FontId& font_id) {
    PlacedGlyph g;
    std::uint16_t font = fonts.font_for(font_id.family, replacement_character);
    if (font == Fonts::missing) font = fonts.primary_font(font_id.family);
    const ShapingFont* face = font == Fonts::missing ? nullptr : fonts.face(font, font_id.size);
    if (!face) return g;
    g.font = font;
    g.glyph = face->glyph_of(replacement_character);
    g.advance = face->advance_of(g.glyph) / fonts.pixels_per_point();
    return g;
}

// One character laid alone in the font its family draws it with, as simple scripts shape.
PlacedGlyph single_glyph(Fonts& fonts, const FontId& font_id, char32_t c, bool& missing) {
    const std::uint16_t font = fonts.font_for(font_id.family, c);
    const ShapingFont* face = font == Fonts::missing ? nullptr : fonts.face(font, font_id.size);
    const std::uint32_t glyph = face ? face->glyph_of(c) : 0;
    if (glyph == 0) {
        missing = true;
        return replacement_glyph(fonts, font_id);
    }
    PlacedGlyph g;
    g.font = font;
    g.glyph = glyph;
    g.advance = face->advance_of(glyph) / fonts.pixels_per_point();
    return g;
}

// The characters that shape in a paragraph, in logical order, with the glyphs that draw them.
struct Cluster {
    std::uint32_t begin = 0;  // bytes
    std::uint32_t end = 0;
    char32_t first = 0;
    float width = 0;
    std::uint32_t glyph_begin = 0;  // in the paragraph's glyphs, display order within the cluster
    std::uint32_t glyph_end = 0;
    std::uint16_t section = 0;
    std::uint8_t level = 0;
};

class Layouter {
public:
    Layouter(Fonts& fonts, const LayoutJob& job) : fonts_(fonts), job_(job) {
        text_ = job.text;
        current_size_ = job.sections.front().font.size;
        // Tabs, and line feeds kept in the row, take a space's glyph; the byte offsets stay.
        const bool rewrite = job.text.find('\t') != std::string::npos ||
                             (!job.break_on_newline && job.text.find('\n') != std::string::npos);
        if (rewrite) {
            shaped_text_ = job.text;
            for (char& ch : shaped_text_) {
                if (ch == '\t' || (ch == '\n' && !job.break_on_newline)) ch = ' ';
            }
            text_ = shaped_text_;
        }
    }

    void run(std::vector<Row>& rows, bool& elided, bool& missing) {
        rows_ = &rows;
        const std::size_t size = text_.size();
        std::size_t begin = 0;
        while (!stopped_) {
            std::size_t end = job_.break_on_newline ? text_.find('\n', begin) : std::string_view::npos;
            const bool newline = end != std::string_view::npos;
            if (!newline) end = size;
            lay_paragraph(begin, end);
            if (!newline || stopped_) break;
            rows.back().ends_with_newline = true;
            begin = end + 1;
            if (!start_row_allowed()) finish_elided();
        }
        elided = stopped_;
        missing = missing_;
        float y = 0;
        for (Row& row : rows) {
            row.rect = Rect{{0, y}, {row_width(row), y + row.rect.max.y}};
            y = row.rect.max.y;
        }
    }

private:
    [[nodiscard]] static float row_width(const Row& row) {
        float w = 0;
        for (const auto& g : row.glyphs) {
            if (!is_layout_space(g.character)) w = std::max(w, g.x + g.advance);
        }
        return w;
    }
    // Whether one more row may start; stops the layout when not.
    bool start_row_allowed() {
        if (job_.max_rows != 0 && rows_->size() >= job_.max_rows) {
            stopped_ = true;
            return false;
        }
        return true;
    }

    void lay_paragraph(std::size_t begin, std::size_t end) {
        clusters_.clear();
        glyphs_.clear();
        const std::string_view paragraph = text_.substr(begin, end - begin);
        bidi::ByteLevels levels;
        const bool bidi = job_.right_to_left.value_or(false) || bidi::has_right_to_left(paragraph);
        if (bidi) levels = bidi::byte_levels(paragraph, job_.right_to_left);
        paragraph_level_ = levels.paragraph;
        for (std::size_t s = 0; s < job_.sections.size(); ++s) {
            const std::size_t from = std::max(begin, job_.sections[s].begin);
            const std::size_t to = std::min(end, job_.sections[s].end);
            if (from >= to) continue;
            const std::span<const std::uint8_t> section_levels =
                bidi ? std::span<const std::uint8_t>(levels.levels).subspan(from - begin, to - from)
                     : std::span<const std::uint8_t>{};
            shape_section(s, from, to, section_levels);
        }
        // Plain ASCII breaks after spaces, as the edits measure it without laying glyphs; other
        // text where the line breaking rules allow (words of Thai or Khmer, before or after most
        // ideographs, never before a closing mark).
        line_breaks_.clear();
        if (job_.unicode_breaks || !is_ascii(text_, begin, end)) {
            line_breaks_ = line_break_offsets(paragraph);
            for (std::uint32_t& b : line_breaks_) b += static_cast<std::uint32_t>(begin);
        }
        break_rows(begin, end);
    }

    // Whether a row may break before the cluster.
    [[nodiscard]] bool breaks_before(std::uint32_t k) const {
        const Cluster& c = clusters_[k];
        if (line_breaks_.empty()) {
            return breaks_around(c.first) || (k > 0 && (is_layout_space(clusters_[k - 1].first) || breaks_around(clusters_[k - 1].first)));
        }
        return std::binary_search(line_breaks_.begin(), line_breaks_.end(), c.begin);
    }

    void shape_section(std::size_t s, std::size_t from, std::size_t to, std::span<const std::uint8_t> levels) {
        const TextSection& section = job_.sections[s];
        const std::string& family = section.font.family;
        if (levels.empty() && is_ascii(text_, from, to)) {
            shape_ascii(s, from, to);
            return;
        }
        // Spaces, digits and punctuation inside a joining or reordering script stay in its font
        // where it holds them, so that the run shapes whole; letter-by-letter scripts take each
        // character from the first font of the chain that holds it, as they always did.
        auto script = static_cast<std::uint32_t>(HB_SCRIPT_COMMON);
        auto choose = [&](std::u32string_view cluster, std::uint16_t before, std::span<std::uint16_t> out) {
            const char32_t c = cluster.front();
            fonts_.fonts_for_cluster(family, cluster, out);
            if (!is_common(c)) {
                script = static_cast<std::uint32_t>(hb_unicode_script(hb_unicode_funcs_get_default(), c));
            } else if (before != Fonts::missing && !is_simple_script(script) && fonts_.holds_cluster(before, cluster) &&
                       !colour_font(out.front(), section.font.size) && !colour_font(before, section.font.size)) {
                // Emoji keep their colour font, and a colour font lends no space or digit to the text after it.
                std::ranges::fill(out, before);
            }
        };
        auto runs = split_runs(text_, from, to, levels, choose);
        give_boundary_spaces_onward(runs);
        for (const TextRun& run : runs) shape_run(s, run);
    }

    // A space after a word of the other direction stands at the level of the text it leads to
    // (the Arabic sentence's in "نموذج Ollama محلي"): it is that text's space, drawn in its font
    // as wide as the spaces around it, not the narrower one of the word before.
    void give_boundary_spaces_onward(std::vector<TextRun>& runs) const {
        for (std::size_t k = 1; k + 1 < runs.size(); ++k) {
            TextRun& space = runs[k];
            const TextRun& next = runs[k + 1];
            if (space.level == runs[k - 1].level || space.level != next.level || space.font == next.font) continue;
            if (!only_spaces(space) || !fonts_.holds(next.font, U' ')) continue;
            space.font = next.font;
            space.script = next.script;
        }
    }

    [[nodiscard]] bool only_spaces(const TextRun& run) const {
        for (std::size_t i = run.begin; i < run.end;) {
            if (!is_layout_space(decode_utf8(text_, i))) return false;
        }
        return true;
    }

    // Plain ASCII shapes letter by letter: what HarfBuzz gives it, without asking, each letter
    // looked up once per layout and font.
    void shape_ascii(std::size_t s, std::size_t from, std::size_t to) {
        const FontId& font = job_.sections[s].font;
        if (!(ascii_.font == font)) {
            ascii_.font = font;
            ascii_.known.fill(false);
        }
        for (std::size_t k = from; k < to; ++k) {
            const auto c = static_cast<unsigned char>(text_[k]);
            if (c == '\r') continue;  // draws nothing and takes no room
            if (!ascii_.known[c]) {
                bool missing = false;
                ascii_.glyph[c] = single_glyph(fonts_, font, c, missing);
                ascii_.missing[c] = missing;
                ascii_.known[c] = true;
            }
            missing_ = missing_ || ascii_.missing[c];
            add_cluster(s, static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k + 1), c, ascii_.glyph[c], 0);
        }
    }

    [[nodiscard]] bool colour_font(std::uint16_t font, float size) {
        const ShapingFont* face = font == Fonts::missing ? nullptr : fonts_.face(font, size);
        return face != nullptr && face->is_colour();
    }

    [[nodiscard]] float inverse_ppp() const { return 1.0f / fonts_.pixels_per_point(); }

    PlacedGlyph missing_glyph(const TextSection& section) {
        missing_ = true;
        return replacement_glyph(fonts_, section.font);
    }

    void add_cluster(std::size_t s, std::uint32_t begin, std::uint32_t end, char32_t first, PlacedGlyph g, std::uint8_t level) {
        Cluster c{begin, end, first, 0, static_cast<std::uint32_t>(glyphs_.size()), 0, static_cast<std::uint16_t>(s), level};
        g.character = first;
        g.byte = begin;
        g.byte_end = end;
        g.section = static_cast<std::uint16_t>(s);
        g.level = level;
        g.advance += job_.sections[s].letter_spacing;
        c.width = g.advance;
        glyphs_.push_back(g);
        c.glyph_end = static_cast<std::uint32_t>(glyphs_.size());
        clusters_.push_back(c);
    }

    void shape_run(std::size_t s, const TextRun& run) {
        const TextSection& section = job_.sections[s];
        const ShapingFont* face = run.font == Fonts::missing ? nullptr : fonts_.face(run.font, section.font.size);
        if (!face) {
            // No font holds these characters: one replacement glyph for each.
            for (std::size_t i = run.begin; i < run.end;) {
                const auto at = static_cast<std::uint32_t>(i);
                const char32_t c = decode_utf8(text_, i);
                if (c == U'\r') continue;
                PlacedGlyph g = continues_cluster(c) ? PlacedGlyph{} : missing_glyph(section);
                add_cluster(s, at, static_cast<std::uint32_t>(i), c, g, run.level);
            }
            return;
        }
        shaped_.clear();
        if (!shaper_) shaper_.emplace();  // plain ASCII never needs one
        shaper_->shape(*face, text_, run, shaped_);
        const std::size_t first_cluster = clusters_.size();
        const float scale = inverse_ppp();
        for (std::size_t k = 0; k < shaped_.size();) {
            // Glyphs of one cluster stand together in display order.
            std::size_t m = k;
            while (m < shaped_.size() && shaped_[m].cluster_begin == shaped_[k].cluster_begin) ++m;
            const ShapedGlyph& head = shaped_[k];
            std::size_t at = head.cluster_begin;
            const char32_t first = decode_utf8(text_, at);
            if (first == U'\r' && at == head.cluster_end) {
                k = m;
                continue;
            }
            Cluster c{head.cluster_begin, head.cluster_end, first, 0, static_cast<std::uint32_t>(glyphs_.size()), 0,
                      static_cast<std::uint16_t>(s), run.level};
            for (std::size_t i = k; i < m; ++i) {
                PlacedGlyph g;
                if (shaped_[i].glyph == 0) {
                    g = missing_glyph(section);
                } else {
                    g.font = run.font;
                    g.glyph = shaped_[i].glyph;
                    g.advance = shaped_[i].x_advance * scale;
                    g.x_offset = shaped_[i].x_offset * scale;
                    g.y_offset = shaped_[i].y_offset * scale;
                }
                g.character = first;
                g.byte = head.cluster_begin;
                g.byte_end = head.cluster_end;
                g.section = static_cast<std::uint16_t>(s);
                g.level = run.level;
                c.width += g.advance;
                glyphs_.push_back(g);
            }
            glyphs_.back().advance += section.letter_spacing;
            c.width += section.letter_spacing;
            c.glyph_end = static_cast<std::uint32_t>(glyphs_.size());
            clusters_.push_back(c);
            k = m;
        }
        // A right-to-left run comes rightmost first: its clusters back to logical order.
        if (run.right_to_left()) std::reverse(clusters_.begin() + static_cast<std::ptrdiff_t>(first_cluster), clusters_.end());
    }

    // Breaks the paragraph's clusters into rows as the window always broke them: after a space,
    // around ideographs, or anywhere when asked, the row limit stopping the layout.
    void break_rows(std::size_t begin, std::size_t end) {
        std::vector<std::uint32_t> row;  // cluster indices, logical order
        float x = 0;
        std::size_t last_break = 0;
        float height = job_.sections.front().font.size;
        if (!rows_->empty() && rows_->back().ends_with_newline) height = current_size_;
        auto height_of = [&](const std::vector<std::uint32_t>& r, float at_least) {
            float h = at_least;
            for (std::uint32_t k : r) h = std::max(h, job_.sections[clusters_[k].section].font.size);
            return h;
        };
        auto row_begin = static_cast<std::uint32_t>(begin);
        for (std::uint32_t k = 0; k < clusters_.size() && !stopped_; ++k) {
            const Cluster& c = clusters_[k];
            current_size_ = job_.sections[c.section].font.size;
            if (!row.empty() && breaks_before(k)) last_break = row.size();
            if (x + c.width > job_.wrap_width && !row.empty() && !is_layout_space(c.first)) {
                const std::size_t split = (!job_.break_anywhere && last_break > 0) ? last_break : row.size();
                std::vector<std::uint32_t> carried(row.begin() + static_cast<std::ptrdiff_t>(split), row.end());
                row.resize(split);
                const std::uint32_t row_end = carried.empty() ? c.begin : clusters_[carried.front()].begin;
                emit_row(row, row_begin, row_end, height_of(row, height));
                height = current_size_;
                if (!start_row_allowed()) {
                    // The last row keeps what it had; the overflow mark goes on it.
                    finish_elided();
                    return;
                }
                row = std::move(carried);
                row_begin = row_end;
                x = 0;
                for (std::uint32_t r : row) x += clusters_[r].width;
                last_break = 0;
            }
            row.push_back(k);
            x += c.width;
        }
        emit_row(row, row_begin, static_cast<std::uint32_t>(end), height_of(row, height));
    }

    void emit_row(const std::vector<std::uint32_t>& logical, std::uint32_t byte_begin, std::uint32_t byte_end, float height) {
        last_logical_ = logical;
        Row row;
        row.byte_begin = byte_begin;
        row.byte_end = byte_end;
        row.rect = Rect{{0, 0}, {0, height}};  // the height only; placed when all rows are known
        place_glyphs(logical, row);
        rows_->push_back(std::move(row));
    }

    // The clusters of a row in display order (the bidi reordering of its levels, trailing spaces
    // at the paragraph's level), their glyphs placed left to right.
    void place_glyphs(const std::vector<std::uint32_t>& logical, Row& row) {
        order_.assign(logical.begin(), logical.end());
        if (paragraph_level_ != 0 || has_odd_level(logical)) reorder(order_);
        float x = 0;
        for (std::uint32_t k : order_) {
            const Cluster& c = clusters_[k];
            for (std::uint32_t i = c.glyph_begin; i < c.glyph_end; ++i) {
                PlacedGlyph g = glyphs_[i];
                g.x = x;
                x += g.advance;
                row.glyphs.push_back(g);
            }
        }
    }

    [[nodiscard]] bool has_odd_level(const std::vector<std::uint32_t>& logical) const {
        for (std::uint32_t k : logical) {
            if (clusters_[k].level & 1) return true;
        }
        return false;
    }

    void reorder(std::vector<std::uint32_t>& order) {
        levels_.resize(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) levels_[i] = clusters_[order[i]].level;
        // Trailing white space takes the paragraph's level.
        for (std::size_t i = order.size(); i > 0 && is_layout_space(clusters_[order[i - 1]].first); --i) {
            levels_[i - 1] = paragraph_level_;
        }
        std::uint8_t highest = 0;
        std::uint8_t lowest_odd = 0xFF;
        for (std::uint8_t l : levels_) {
            highest = std::max(highest, l);
            if (l & 1) lowest_odd = std::min(lowest_odd, l);
        }
        for (int level = highest; level >= lowest_odd && level > 0; --level) {
            for (std::size_t i = 0; i < order.size();) {
                if (levels_[i] < level) {
                    ++i;
                    continue;
                }
                std::size_t j = i;
                while (j < order.size() && levels_[j] >= level) ++j;
                std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
                std::reverse(levels_.begin() + static_cast<std::ptrdiff_t>(i), levels_.begin() + static_cast<std::ptrdiff_t>(j));
                i = j;
            }
        }
    }

    // The last row loses clusters from its logical end until the overflow mark fits after them.
    void finish_elided() {
        stopped_ = true;
        if (!job_.overflow_character || rows_->empty()) return;
        Row& last = rows_->back();
        std::vector<std::uint32_t> logical = last_logical_;
        const std::size_t s = logical.empty() ? job_.sections.size() - 1 : clusters_[logical.back()].section;
        const TextSection& section = job_.sections[s];
        const char32_t mark = *job_.overflow_character;
        PlacedGlyph g = single_glyph(fonts_, section.font, mark, missing_);
        float width = 0;
        for (std::uint32_t k : logical) width += clusters_[k].width;
        const float mark_width = g.advance + section.letter_spacing;
        while (!logical.empty() && width + mark_width > job_.wrap_width) {
            width -= clusters_[logical.back()].width;
            logical.pop_back();
        }
        const auto at = static_cast<std::uint32_t>(job_.text.size());
        add_cluster(s, at, at, mark, g, paragraph_level_);
        clusters_.back().first = mark;
        logical.push_back(static_cast<std::uint32_t>(clusters_.size() - 1));
        last.glyphs.clear();
        place_glyphs(logical, last);
    }

    Fonts& fonts_;
    const LayoutJob& job_;
    std::string_view text_;
    std::string shaped_text_;
    std::vector<Row>* rows_ = nullptr;
    std::optional<Shaper> shaper_;
    std::vector<ShapedGlyph> shaped_;
    std::vector<Cluster> clusters_;
    std::vector<PlacedGlyph> glyphs_;
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> last_logical_;
    std::vector<std::uint8_t> levels_;
    std::vector<std::uint32_t> line_breaks_;  // bytes of the paragraph's break opportunities; empty: ASCII
    struct AsciiGlyphs {
        FontId font;
        std::array<PlacedGlyph, 128> glyph{};
        std::array<bool, 128> known{};
        std::array<bool, 128> missing{};
    };
    AsciiGlyphs ascii_;
    std::uint8_t paragraph_level_ = 0;
    float current_size_ = 0;
    bool stopped_ = false;
    bool missing_ = false;
};

}  // namespace

float ascii_advance(Fonts& fonts, const FontId& font, char c, bool& missing) {
    if (c == '\r') return 0;
    return single_glyph(fonts, font, static_cast<unsigned char>(c == '\t' || c == '\n' ? ' ' : c), missing).advance;
}

bool is_layout_space(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// Ideographic scripts break between any two characters.
bool breaks_around(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

char32_t decode_utf8(std::string_view text, std::size_t& i) {
    auto continuation = [&](std::size_t k) -> int {
        if (k >= text.size()) return -1;
        const auto b = static_cast<unsigned char>(text[k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    const auto b0 = static_cast<unsigned char>(text[i]);
    const int length = b0 < 0x80 ? 1 : (b0 >= 0xC2 && b0 <= 0xDF) ? 2 : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                                   : (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : 0;
    char32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
    bool cut = false;
    for (int k = 1; k < length && !cut; ++k) {
        const int bits = continuation(i + k);
        cut = bits < 0;
        c = (c << 6) | static_cast<char32_t>(bits & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (length == 0 || cut || c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(length);
    return c;
}

LayoutJob LayoutJob::simple(std::string text, FontId font, Rgba colour, float wrap_width) {
    LayoutJob job;
    std::size_t size = text.size();
    job.text = std::move(text);
    job.sections.push_back({0, size, std::move(font), colour, 0});
    job.wrap_width = wrap_width;
    return job;
}

// Lays a job out anew.
struct GalleyMaker {
    static std::shared_ptr<Galley> make(Fonts& fonts, LayoutJob job);
};

std::shared_ptr<Galley> GalleyMaker::make(Fonts& fonts, LayoutJob job) {
    auto galley = std::make_shared<Galley>();
    galley->job_ = std::move(job);
    galley->generation_ = fonts.generation();
    Layouter(fonts, galley->job_).run(galley->rows_, galley->elided_, galley->missing_);
    float width = 0;
    for (const auto& row : galley->rows_) width = std::max(width, row.rect.width());
    float height = galley->rows_.empty() ? 0 : galley->rows_.back().rect.max.y;
    galley->rect_ = Rect{{0, 0}, {width, height}};
    return galley;
}

namespace {

// A job of no section is laid out whole in the proportional family at 14 px; the cache compares
// jobs in this form.
void give_default_section(LayoutJob& job) {
    if (job.sections.empty()) job.sections.push_back({0, job.text.size(), FontId{std::string(proportional_family), 14}});
}

}  // namespace

std::shared_ptr<Galley> layout_anew(Fonts& fonts, LayoutJob job) {
    give_default_section(job);
    return GalleyMaker::make(fonts, std::move(job));
}

namespace {

std::shared_ptr<Galley> made_and_kept(Fonts& fonts, LayoutJob job, std::uint64_t key) {
    auto galley = GalleyMaker::make(fonts, std::move(job));
    // A system font that joined while laying out emptied the cache; what was laid before it may lack glyphs.
    if (galley->font_generation() == fonts.generation()) fonts.galleys().keep(key, galley);
    return galley;
}

}  // namespace

std::shared_ptr<Galley> layout(Fonts& fonts, LayoutJob job) {
    if (!GalleyCache::takes(job)) return layout_anew(fonts, std::move(job));
    give_default_section(job);
    const std::uint64_t key = GalleyCache::key_of(job);
    if (auto kept = fonts.galleys().find(job, key)) return kept;
    return made_and_kept(fonts, std::move(job), key);
}

void SimpleLayout::apply_to(LayoutJob& job) const {
    job.wrap_width = wrap_width;
    job.sections.front().letter_spacing = letter_spacing;
    job.break_on_newline = break_on_newline;
}

std::shared_ptr<Galley> layout_simple(Fonts& fonts, std::string_view text, const FontId& font, Rgba colour,
                                      const SimpleLayout& how) {
    if (text.size() > GalleyCache::longest_text) {
        LayoutJob job = LayoutJob::simple(std::string(text), font, colour);
        how.apply_to(job);
        return layout_anew(fonts, std::move(job));
    }
    return layout_probe(fonts, fonts.galleys().simple_probe(text, font, colour, how));
}

std::shared_ptr<Galley> layout_probe(Fonts& fonts, const LayoutJob& probe) {
    if (!GalleyCache::takes(probe) || probe.sections.empty()) return layout(fonts, probe);
    const std::uint64_t key = GalleyCache::key_of(probe);
    if (auto kept = fonts.galleys().find(probe, key)) return kept;
    return made_and_kept(fonts, probe, key);
}

std::shared_ptr<Galley> layout_simple(Fonts& fonts, std::string_view text, const FontId& font, Rgba colour,
                                      float wrap_width) {
    return layout_simple(fonts, text, font, colour, SimpleLayout{wrap_width});
}

}  // namespace vellumary::toolkit
