#include "src/display/toolkit/text.h"

#include <imgui.h>

namespace vellumary::toolkit {
namespace {

float row_width(const Row& row) {
    float w = 0;
    for (const auto& g : row.glyphs) {
        if (!is_layout_space(g.character)) w = g.x + g.advance;
    }
    return w;
}

class Layouter {
public:
    Layouter(Fonts& fonts, const LayoutJob& job) : fonts_(fonts), job_(job) {}

    void run(std::vector<Row>& rows, bool& elided, bool& missing) {
        rows_ = &rows;
        rows.emplace_back();
        row_height_.push_back(job_.sections.front().font.size);
        for (std::size_t s = 0; s < job_.sections.size() && !stopped_; ++s) lay_section(s);
        elided = stopped_;
        missing = missing_;
        if (stopped_ && job_.overflow_character) add_overflow_mark();
        float y = 0;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            float h = row_height_[r];
            for (const auto& g : rows[r].glyphs) h = std::max(h, job_.sections[g.section].font.size);
            rows[r].rect = Rect{{0, y}, {row_width(rows[r]), y + h}};
            y += h;
        }
    }

private:
    struct Metrics {
        ImFont* font = nullptr;
        float scale = 1;
    };
    Metrics metrics(std::size_t s) {
        const auto& section = job_.sections[s];
        ImFont* font = fonts_.font(section.font);
        return {font, font && font->FontSize > 0 ? section.font.size / font->FontSize : 1.0f};
    }
    float advance_of(const Metrics& m, char32_t c, float spacing) {
        const ImFontGlyph* g = fonts_.glyph(m.font, c);
        if (!Fonts::has_glyph(m.font, c)) missing_ = true;
        return (g ? g->AdvanceX * m.scale : 0) + spacing;
    }
    Row& row() { return rows_->back(); }
    bool start_row() {
        if (job_.max_rows != 0 && rows_->size() >= job_.max_rows) {
            stopped_ = true;
            return false;
        }
        rows_->emplace_back();
        row_height_.push_back(current_size_);
        x_ = 0;
        last_break_ = 0;
        return true;
    }
    void wrap_before_next() {
        Row& full = row();
        std::size_t split = (!job_.break_anywhere && last_break_ > 0) ? last_break_ : full.glyphs.size();
        std::vector<PlacedGlyph> carried(full.glyphs.begin() + static_cast<std::ptrdiff_t>(split), full.glyphs.end());
        full.glyphs.resize(split);
        if (!start_row()) return;
        float base = carried.empty() ? 0 : carried.front().x;
        for (auto& g : carried) {
            g.x -= base;
            x_ = g.x + g.advance;
            row().glyphs.push_back(g);
        }
    }
    void lay_section(std::size_t s) {
        const auto& section = job_.sections[s];
        Metrics m = metrics(s);
        current_size_ = section.font.size;
        std::string_view text(job_.text);
        std::size_t end = std::min(section.end, text.size());
        for (std::size_t i = section.begin; i < end && !stopped_;) {
            std::size_t at = i;
            char32_t c = decode_utf8(text, i);
            if (c == U'\n') {
                if (job_.break_on_newline) {
                    row().ends_with_newline = true;
                    start_row();
                    continue;
                }
                c = U' ';
            }
            if (c == U'\r') continue;
            if (c == U'\t') c = U' ';
            float adv = advance_of(m, c, section.letter_spacing);
            if (breaks_around(c) && !row().glyphs.empty()) last_break_ = row().glyphs.size();
            if (x_ + adv > job_.wrap_width && !row().glyphs.empty() && !is_layout_space(c)) {
                wrap_before_next();
                if (stopped_) break;
            }
            row().glyphs.push_back({c, x_, adv, static_cast<std::uint32_t>(at), static_cast<std::uint16_t>(s)});
            x_ += adv;
            if (is_layout_space(c) || breaks_around(c)) last_break_ = row().glyphs.size();
        }
    }
    void add_overflow_mark() {
        Row& last = row();
        std::size_t s = last.glyphs.empty() ? job_.sections.size() - 1 : last.glyphs.back().section;
        Metrics m = metrics(s);
        char32_t mark = *job_.overflow_character;
        float adv = advance_of(m, mark, job_.sections[s].letter_spacing);
        while (!last.glyphs.empty() && last.glyphs.back().x + last.glyphs.back().advance + adv > job_.wrap_width) {
            last.glyphs.pop_back();
        }
        float x = last.glyphs.empty() ? 0 : last.glyphs.back().x + last.glyphs.back().advance;
        last.glyphs.push_back({mark, x, adv, static_cast<std::uint32_t>(job_.text.size()), static_cast<std::uint16_t>(s)});
    }

    Fonts& fonts_;
    const LayoutJob& job_;
    std::vector<Row>* rows_ = nullptr;
    std::vector<float> row_height_;
    float x_ = 0;
    float current_size_ = 0;
    std::size_t last_break_ = 0;
    bool stopped_ = false;
    bool missing_ = false;
};

}  // namespace

bool is_layout_space(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// Ideographic scripts break between any two characters.
bool breaks_around(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

char32_t decode_utf8(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    int length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    i += length;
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

std::shared_ptr<Galley> layout(Fonts& fonts, LayoutJob job) {
    auto galley = std::make_shared<Galley>();
    galley->job_ = std::move(job);
    if (galley->job_.sections.empty()) {
        galley->job_.sections.push_back({0, galley->job_.text.size(), FontId{std::string(proportional_family), 14}});
    }
    galley->generation_ = fonts.generation();
    Layouter(fonts, galley->job_).run(galley->rows_, galley->elided_, galley->missing_);
    float width = 0;
    for (const auto& row : galley->rows_) width = std::max(width, row.rect.width());
    float height = galley->rows_.empty() ? 0 : galley->rows_.back().rect.max.y;
    galley->rect_ = Rect{{0, 0}, {width, height}};
    return galley;
}

}  // namespace vellumary::toolkit
