// Shaping of text runs with HarfBuzz over FreeType faces: positioned glyph ids with the byte range
// of the cluster each belongs to, and the glyphs' pictures for the glyph atlas. Faces are sized and
// hinted as the window always sized them, so that Latin text keeps its measures.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/display/toolkit/runs.h"

struct FT_FaceRec_;
struct hb_font_t;
struct hb_buffer_t;

namespace vellumary::toolkit {

struct ShapedGlyph {
    std::uint32_t glyph = 0;  // glyph id in the run's font
    std::uint32_t cluster_begin = 0;  // bytes of the text the glyph draws (shared by a cluster)
    std::uint32_t cluster_end = 0;
    float x_advance = 0;  // px
    float x_offset = 0;
    float y_offset = 0;  // px, up
    friend bool operator==(const ShapedGlyph&, const ShapedGlyph&) = default;
};

enum class Hinting {
    Atlas,  // hinted, with whole-pixel advances rounded up
    Unhinted,  // the outlines' own advances, scaled
};

// What a face's pixel size measures: its ascent plus descent (as the window's own fonts were
// always sized, whole pixels), or its em.
enum class FaceSizing {
    Height,
    Em,
};

// A glyph's picture: straight-alpha RGBA rows, top row first, and where it stands from the pen
// on the baseline (x right, y down to its top row).
struct GlyphPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int left = 0;
    int top = 0;  // px above the baseline
    bool colour = false;  // drawn in its own colours, never tinted
    std::vector<std::uint8_t> bytes;  // RGBA rows for a colour glyph, else one coverage byte a pixel
};

// Whether a script is drawn letter by letter, with no joining or reordering of its own: those
// runs keep the window's measures (no kerning, no ligatures).
[[nodiscard]] bool is_simple_script(std::uint32_t script);

// The advances simple scripts take, asked of FreeType once per glyph.
struct ShapingFontAdvances {
    FT_FaceRec_* face = nullptr;
    int load_flags = 0;
    std::unordered_map<std::uint32_t, int> by_glyph;  // 1/64 px
};

// One face of a font file at one pixel size.
class ShapingFont {
public:
    // None when FreeType cannot read the face. The bytes must outlive the font. A face of bitmaps
    // only (colour emoji) takes its nearest strike and is scaled to the size.
    [[nodiscard]] static std::optional<ShapingFont> open(std::span<const unsigned char> bytes, int face_index,
                                                         float pixel_size, Hinting hinting = Hinting::Atlas,
                                                         FaceSizing sizing = FaceSizing::Height);
    ShapingFont(ShapingFont&&) noexcept;
    ShapingFont& operator=(ShapingFont&&) noexcept;
    ~ShapingFont();

    [[nodiscard]] bool holds(char32_t c) const;
    // The font's glyph for a character, 0 without one.
    [[nodiscard]] std::uint32_t glyph_of(char32_t c) const;
    // A glyph's advance in px as simple scripts lay it.
    [[nodiscard]] float advance_of(std::uint32_t glyph) const;
    [[nodiscard]] unsigned units_per_em() const;
    // Pixels of one em as laid out.
    [[nodiscard]] float em_pixels() const;
    // The ascent in whole px, rounded up: where the baseline stands below a row's top.
    [[nodiscard]] float ascent() const { return ascent_; }
    [[nodiscard]] bool is_colour() const { return bitmap_scale_ != 1.0f || colour_; }
    [[nodiscard]] hb_font_t* harfbuzz(bool simple) const { return simple ? simple_.get() : natural_.get(); }
    // Laid-out pixels per unit of HarfBuzz's positions for this font.
    [[nodiscard]] float scale_of_units() const { return scale_; }
    // The glyph's picture; none for a glyph that draws nothing (a space) or cannot be drawn.
    [[nodiscard]] std::optional<GlyphPicture> picture(std::uint32_t glyph) const;

private:
    struct Library;
    struct FontCloser {
        void operator()(hb_font_t* f) const;
    };
    ShapingFont() = default;
    std::shared_ptr<Library> library_;
    std::unique_ptr<hb_font_t, FontCloser> natural_;
    std::unique_ptr<hb_font_t, FontCloser> simple_;
    std::unique_ptr<ShapingFontAdvances> advances_;
    FT_FaceRec_* face_ = nullptr;  // kept alive by natural_
    int load_flags_ = 0;
    float scale_ = 1;         // px per 1/64 of HarfBuzz's units
    float bitmap_scale_ = 1;  // bitmap faces: asked px per strike px
    float ascent_ = 0;
    bool colour_ = false;
};

// Shapes runs one after another with one reused buffer.
class Shaper {
public:
    Shaper();
    ~Shaper();
    Shaper(const Shaper&) = delete;
    Shaper& operator=(const Shaper&) = delete;

    // Appends the glyphs of text[run.begin, run.end) in display order (a right-to-left run's
    // first glyph is its rightmost). The text around the run is the context joining scripts read.
    void shape(const ShapingFont& font, std::string_view text, const TextRun& run, std::vector<ShapedGlyph>& out);

private:
    struct BufferCloser {
        void operator()(hb_buffer_t* b) const;
    };
    std::unique_ptr<hb_buffer_t, BufferCloser> buffer_;
};

}  // namespace vellumary::toolkit
