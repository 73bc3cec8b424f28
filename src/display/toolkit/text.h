// Laid-out text: a text in one or more styled sections broken into rows over the fonts' metrics,
// with a width limit, an optional row limit with an overflow mark, and letter spacing.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/display/toolkit/fonts.h"
#include "src/display/toolkit/geometry.h"

namespace vellumary::toolkit {

// Glyphs laid out in this colour take the colour given when the text is painted.
inline constexpr Rgba placeholder_colour{64, 254, 0, 128};

struct TextSection {
    std::size_t begin = 0;  // byte range in the job's text
    std::size_t end = 0;
    FontId font;
    Rgba colour = placeholder_colour;
    float letter_spacing = 0;  // extra px after every glyph
    friend bool operator==(const TextSection&, const TextSection&) = default;
};

struct LayoutJob {
    std::string text;
    std::vector<TextSection> sections;
    float wrap_width = std::numeric_limits<float>::infinity();
    std::size_t max_rows = 0;  // 0: no limit
    bool break_anywhere = false;
    std::optional<char32_t> overflow_character = U'\u2026';
    bool break_on_newline = true;
    // Rows of plain ASCII break by the Unicode rules too, as the rest of a longer text laid in pieces.
    bool unicode_breaks = false;
    // The paragraphs' direction; unset: each from its first strong character.
    std::optional<bool> right_to_left;

    // A job of one section covering the whole text.
    [[nodiscard]] static LayoutJob simple(std::string text, FontId font, Rgba colour,
                                          float wrap_width = std::numeric_limits<float>::infinity());
    friend bool operator==(const LayoutJob&, const LayoutJob&) = default;
};

// One shaped glyph. A cluster (the characters that shape into one or more glyphs together) gives
// each of its glyphs its byte range; a row's glyphs stand in display order, left to right.
struct PlacedGlyph {
    char32_t character = 0;  // the first character of the glyph's cluster
    float x = 0;             // the pen's place, left edge of the advance, relative to the galley
    float advance = 0;       // letter spacing included, on a cluster's last glyph
    std::uint32_t byte = 0;  // the cluster's bytes in the job's text
    std::uint32_t byte_end = 0;
    std::uint16_t section = 0;
    std::uint16_t font = Fonts::missing;  // the font of the fallback chain that draws it
    std::uint32_t glyph = 0;              // the glyph id in that font
    float x_offset = 0;                   // px from the pen, right
    float y_offset = 0;                   // px from the baseline, up
    [[nodiscard]] bool right_to_left() const { return level & 1; }
    std::uint8_t level = 0;  // bidi embedding level
};

struct Row {
    Rect rect;  // relative to the galley's top-left corner
    std::vector<PlacedGlyph> glyphs;
    bool ends_with_newline = false;
    // The row's bytes in logical order, its trailing line feed not included.
    std::uint32_t byte_begin = 0;
    std::uint32_t byte_end = 0;
};

class Galley {
public:
    [[nodiscard]] const LayoutJob& job() const { return job_; }
    [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }
    [[nodiscard]] Rect rect() const { return rect_; }
    [[nodiscard]] Vec2 size() const { return rect_.size(); }
    // The layout had to drop text to honour the row limit.
    [[nodiscard]] bool elided() const { return elided_; }
    // Some character had no glyph in any font and shows the replacement glyph.
    [[nodiscard]] bool has_missing_glyphs() const { return missing_; }
    [[nodiscard]] std::uint64_t font_generation() const { return generation_; }
    [[nodiscard]] bool empty() const { return rows_.empty() || (rows_.size() == 1 && rows_[0].glyphs.empty()); }

private:
    friend struct GalleyMaker;
    LayoutJob job_;
    std::vector<Row> rows_;
    Rect rect_;
    bool elided_ = false;
    bool missing_ = false;
    std::uint64_t generation_ = 0;
};

// A short text's galley may be one laid out for an equal job in this frame or the one before.
[[nodiscard]] std::shared_ptr<Galley> layout(Fonts& fonts, LayoutJob job);
// What a job of one section may have besides its text, font and colour; as LayoutJob::simple
// leaves them unless told.
struct SimpleLayout {
    float wrap_width = std::numeric_limits<float>::infinity();
    float letter_spacing = 0;
    bool break_on_newline = true;
    void apply_to(LayoutJob& job) const;
};
// What layout(fonts, LayoutJob::simple(...)) gives, with `how` applied; a galley the cache holds is
// found without building the job, so a label shown frame after frame costs no allocation.
[[nodiscard]] std::shared_ptr<Galley> layout_simple(Fonts& fonts, std::string_view text, const FontId& font, Rgba colour,
                                                    const SimpleLayout& how);
[[nodiscard]] std::shared_ptr<Galley> layout_simple(Fonts& fonts, std::string_view text, const FontId& font, Rgba colour,
                                                    float wrap_width = std::numeric_limits<float>::infinity());
// What layout(fonts, probe) gives, for a job filled into GalleyCache::blank_probe: a galley the
// cache holds is found without copying the job.
[[nodiscard]] std::shared_ptr<Galley> layout_probe(Fonts& fonts, const LayoutJob& probe);
// Always a new galley, leaving the cache of short texts alone: for views that keep their own
// layouts of many texts (an editor's lines, a result's paragraphs).
[[nodiscard]] std::shared_ptr<Galley> layout_anew(Fonts& fonts, LayoutJob job);

// Decodes one UTF-8 character at i, advancing i; a malformed byte (a stray continuation, a
// truncated or overlong form, a surrogate, past U+10FFFF) gives U+FFFD and is passed alone.
[[nodiscard]] char32_t decode_utf8(std::string_view text, std::size_t& i);

// The advance of one ASCII character laid alone in a font, as the layout gives it; `missing`
// is raised when no font holds it (the replacement glyph's advance is given then).
[[nodiscard]] float ascii_advance(Fonts& fonts, const FontId& font, char c, bool& missing);

// The layout's break rules, for code that must break rows as it does without laying glyphs:
// a row may break after a space, and before and after an ideographic character.
[[nodiscard]] bool is_layout_space(char32_t c);
[[nodiscard]] bool breaks_around(char32_t c);

}  // namespace vellumary::toolkit
