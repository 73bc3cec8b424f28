// Shaping of text runs with HarfBuzz over FreeType faces: positioned glyph ids with the byte range
// of the cluster each belongs to. Faces are sized as the GUI library's atlas sizes them, so that
// shaped Latin text measures what the atlas's glyphs measured.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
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
    Atlas,  // hinted as the atlas hints: whole-pixel advances
    None,   // the outlines' own advances, scaled
};

// One face of a font file at one pixel size.
class ShapingFont {
public:
    // None when FreeType cannot read the face. The bytes must outlive the font. A face of bitmaps
    // only (colour emoji) takes its nearest strike and is scaled to the size.
    [[nodiscard]] static std::optional<ShapingFont> open(std::span<const unsigned char> bytes, int face_index,
                                                         float pixel_size, Hinting hinting = Hinting::Atlas);
    ShapingFont(ShapingFont&&) noexcept;
    ShapingFont& operator=(ShapingFont&&) noexcept;
    ~ShapingFont();

    [[nodiscard]] bool holds(char32_t c) const;
    [[nodiscard]] unsigned units_per_em() const;
    // Pixels of one em as laid out (the atlas sizes a face by its ascent and descent, not its em).
    [[nodiscard]] float em_pixels() const;
    [[nodiscard]] hb_font_t* harfbuzz() const { return font_.get(); }
    // Laid-out pixels per unit of HarfBuzz's positions for this font.
    [[nodiscard]] float scale_of_units() const { return scale_; }

private:
    struct Library;
    struct FontCloser {
        void operator()(hb_font_t* f) const;
    };
    ShapingFont() = default;
    std::shared_ptr<Library> library_;
    std::unique_ptr<hb_font_t, FontCloser> font_;
    FT_FaceRec_* face_ = nullptr;  // kept alive by font_
    float scale_ = 1;  // px per 1/64 of HarfBuzz's units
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
