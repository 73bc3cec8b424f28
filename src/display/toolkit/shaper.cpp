/*
 * Opens a font from memory with FreeType, shapes runs of text with HarfBuzz and renders single
 * glyphs to pixels. Opening sizes the face and builds two HarfBuzz fonts over it, a natural one
 * and one for simple scripts, which may be the same object. Shaping picks between them by the
 * run's script and appends glyphs measured in the asked pixels. Measuring and rendering load
 * glyphs into the same face, so a loaded glyph lasts only until the next load.
 */
#include "src/display/toolkit/shaper.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <harfbuzz/hb-ft.h>
#include <harfbuzz/hb.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace vellumary::toolkit {

// Closing the library also discards its faces, so it has to outlive every HarfBuzz font that still
// holds a reference to one.
struct ShapingFont::Library {
    FT_Library library = nullptr;
    ~Library() {
        if (library) FT_Done_FreeType(library);
    }
};

// This drops one reference, so a font held as both natural and simple lives until both have let
// go.
void ShapingFont::FontCloser::operator()(hb_font_t* f) const { hb_font_destroy(f); }
void Shaper::BufferCloser::operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }

namespace {

// The strike of a bitmap-only face nearest to the size, by its pixels per em.
int nearest_strike(FT_Face face, float pixel_size) {
    // Strike 0 is taken without a check, so the face must have at least one. On a tie the earlier
    // strike stays: between 20 and 40 pixels, a size of 30 picks 20 if it is listed first.
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i) {
        const auto ppem = [&](int k) { return static_cast<float>(face->available_sizes[k].y_ppem) / 64.0f; };
        if (std::abs(ppem(i) - pixel_size) < std::abs(ppem(best) - pixel_size)) best = i;
    }
    return best;
}

// Sizes the face and gives the load flags its glyphs take, and the factor from the face's pixels to
// the asked ones; none when it cannot be sized.
std::optional<std::pair<int, float>> size_face(FT_Face face, float pixel_size, Hinting hinting, FaceSizing sizing) {
    // A bitmap-only face has fixed sizes, so the nearest is selected and the rest is left to the
    // factor: a 128-pixel strike asked for at 32 gives 0.25.
    if (!FT_IS_SCALABLE(face)) {
        if (face->num_fixed_sizes <= 0) return std::nullopt;
        const int strike = nearest_strike(face, pixel_size);
        if (FT_Select_Size(face, strike) != 0) return std::nullopt;
        const float ppem = static_cast<float>(face->available_sizes[strike].y_ppem) / 64.0f;
        return std::pair{static_cast<int>(FT_LOAD_COLOR), ppem > 0 ? pixel_size / ppem : 1.0f};
    }
    FT_Size_RequestRec request{};
    if (sizing == FaceSizing::Em) {
        request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
        // Sizes are in 64ths of a pixel, so fractions survive: 13.5 becomes 864. The floor of 64
        // is one pixel.
        request.height = std::max(FT_Long{64}, static_cast<FT_Long>(std::lround(pixel_size * 64.0f)));
    } else {
        // As the atlas's builder does: ascent plus descent make the size, in whole pixels.
        request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
        // The fraction is cut off before scaling: 13.7 becomes 13 pixels, or 832.
        request.height = static_cast<FT_Long>(std::max(1, static_cast<int>(pixel_size))) * 64;
    }
    if (FT_Request_Size(face, &request) != 0) return std::nullopt;
    const int flags = hinting == Hinting::Atlas ? FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL
                                                : FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING;
    return std::pair{flags, 1.0f};
}

}  // namespace

// Decides whether a run is shaped with the simple font and without kerning or ligatures.
// HB_SCRIPT_INVALID is zero, so a run whose script was left at its default counts as simple.
bool is_simple_script(std::uint32_t script) {
    switch (static_cast<hb_script_t>(script)) {
        case HB_SCRIPT_LATIN:
        case HB_SCRIPT_GREEK:
        case HB_SCRIPT_CYRILLIC:
        case HB_SCRIPT_COMMON:
        case HB_SCRIPT_INHERITED:
        case HB_SCRIPT_UNKNOWN:
        case HB_SCRIPT_INVALID: return true;
        default: return false;
    }
}

namespace {

constexpr int atlas_load_flags = FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL;

// FreeType's 26.6 fixed point rounded up to whole pixels, as 26.6 again.
int ceil_pixels(FT_Pos v) { return static_cast<int>(((v + 63) & -64)); }

void simple_advances(hb_font_t*, void* data, unsigned count, const hb_codepoint_t* glyph, unsigned glyph_stride,
                     hb_position_t* advance, unsigned advance_stride, void*) {
    // HarfBuzz calls this while shaping and measuring with a simple font. Results are kept per
    // glyph, so the face loads each one once; a glyph that fails to load keeps advance 0 and is
    // not tried again.
    auto& advances = *static_cast<ShapingFontAdvances*>(data);
    for (unsigned i = 0; i < count; ++i) {
        auto [it, added] = advances.by_glyph.try_emplace(*glyph, 0);
        if (added && FT_Load_Glyph(advances.face, *glyph, advances.load_flags) == 0) {
            // Rounded up to whole pixels: 7.25 pixels is 464 in 26.6 and becomes 512, which is 8.
            it->second = ceil_pixels(advances.face->glyph->metrics.horiAdvance);
        }
        *advance = it->second;
        // Strides are in bytes, and HarfBuzz may keep these values inside larger records, so the
        // pointers are moved as char pointers.
        glyph = reinterpret_cast<const hb_codepoint_t*>(reinterpret_cast<const char*>(glyph) + glyph_stride);
        advance = reinterpret_cast<hb_position_t*>(reinterpret_cast<char*>(advance) + advance_stride);
    }
}

// Whole-pixel advances rounded up, over the parent's every other answer.
hb_font_t* simple_font(hb_font_t* parent, ShapingFontAdvances* advances) {
    // The sub-font holds its own reference to the parent, so the caller may drop its own.
    hb_font_t* font = hb_font_create_sub_font(parent);
    hb_font_funcs_t* funcs = hb_font_funcs_create();
    hb_font_funcs_set_glyph_h_advances_func(funcs, simple_advances, nullptr, nullptr);
    hb_font_funcs_make_immutable(funcs);
    // `advances` is passed without a destroy callback: HarfBuzz does not own it, and it must stay
    // at this address for as long as the font is used.
    hb_font_set_funcs(font, funcs, advances, nullptr);
    hb_font_funcs_destroy(funcs);
    return font;
}

// Premultiplied BGRA rows reduced by `scale` (at most 1) to straight RGBA, each output pixel the
// mean of the source pixels under it.
std::vector<std::uint8_t> reduce_bgra(const FT_Bitmap& bitmap, float scale, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
    const auto source_w = static_cast<std::uint32_t>(bitmap.width);
    const auto source_h = static_cast<std::uint32_t>(bitmap.rows);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Integer bounds share out the source rows without gaps or overlap when reducing: 5 rows
        // into 2 give [0, 2) and [2, 5). Taking at least one row and one column keeps the divisor
        // `n` above zero.
        const std::uint32_t y0 = y * source_h / height;
        const std::uint32_t y1 = std::max(y0 + 1, (y + 1) * source_h / height);
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t x0 = x * source_w / width;
            const std::uint32_t x1 = std::max(x0 + 1, (x + 1) * source_w / width);
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (std::uint32_t sy = y0; sy < y1; ++sy) {
                const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(sy) * bitmap.pitch;
                for (std::uint32_t sx = x0; sx < x1; ++sx) {
                    for (int k = 0; k < 4; ++k) sum[k] += row[sx * 4 + k];
                }
            }
            const std::uint32_t n = (y1 - y0) * (x1 - x0);
            // Colours are divided by the mean alpha: a premultiplied 64 under alpha 128 becomes 64
            // * 255 / 128 = 127. Alpha 0 gives black rather than a division by zero, and the cap
            // at 255 catches a colour mean above the alpha.
            const std::uint32_t a = sum[3] / n;
            std::uint8_t* px = &out[(std::size_t{y} * width + x) * 4];
            // Premultiplied blue, green, red back to straight red, green, blue.
            for (int k = 0; k < 3; ++k) px[2 - k] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, sum[k] / n * 255 / a));
            px[3] = static_cast<std::uint8_t>(a);
        }
    }
    (void)scale;
    return out;
}

// Packs the rows tightly, since FreeType's pitch may be wider than the picture. It copies one byte
// per pixel, so it fits 8-bit grey bitmaps only.
std::vector<std::uint8_t> coverage_rows(const FT_Bitmap& bitmap) {
    std::vector<std::uint8_t> out(std::size_t{bitmap.width} * bitmap.rows);
    for (unsigned y = 0; y < bitmap.rows; ++y) {
        const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        std::copy_n(row, bitmap.width, out.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * bitmap.width));
    }
    return out;
}

}  // namespace

std::optional<ShapingFont> ShapingFont::open(std::span<const unsigned char> bytes, int face_index, float pixel_size,
                                             Hinting hinting, FaceSizing sizing) {
    auto library = std::make_shared<Library>();
    if (FT_Init_FreeType(&library->library) != 0) return std::nullopt;
    FT_Face face = nullptr;
    // FreeType reads from `bytes` without copying them, so the caller must keep them alive as long
    // as the font.
    if (FT_New_Memory_Face(library->library, bytes.data(), static_cast<FT_Long>(bytes.size()), face_index, &face) != 0) {
        return std::nullopt;
    }
    // Later lookups by character go through the charmap selected here, so it has to be the Unicode
    // one.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    const auto sized = size_face(face, pixel_size, hinting, sizing);
    if (!sized) {
        FT_Done_Face(face);
        return std::nullopt;
    }
    ShapingFont out;
    out.library_ = std::move(library);
    // The HarfBuzz font takes its own reference to the face.
    out.natural_.reset(hb_ft_font_create_referenced(face));
    // Gives up only the reference made by opening; `face_` stays valid through the one HarfBuzz
    // holds. Sizing had to come first, because HarfBuzz takes its scale from the face's current
    // size.
    FT_Done_Face(face);
    const bool bitmaps = !FT_IS_SCALABLE(face);
    hb_ft_font_set_load_flags(out.natural_.get(), bitmaps ? FT_LOAD_COLOR : sized->first);
    out.face_ = face;
    out.load_flags_ = bitmaps ? FT_LOAD_COLOR : atlas_load_flags;
    out.bitmap_scale_ = bitmaps ? sized->second : 1.0f;
    out.colour_ = bitmaps || FT_HAS_COLOR(face);
    // Turns 26.6 units of the face into asked pixels in one step: with a bitmap factor of 0.25, an
    // advance of 8704 is 136 strike pixels and comes out as 34.
    out.scale_ = out.bitmap_scale_ / 64.0f;
    out.ascent_ = static_cast<float>(ceil_pixels(face->size->metrics.ascender) / 64) * out.bitmap_scale_;
    if (bitmaps) {
        // A bitmap's advance is known only once its picture is decoded: asked once per glyph.
        out.advances_ = std::make_unique<ShapingFontAdvances>(ShapingFontAdvances{face, FT_LOAD_COLOR, {}});
        out.simple_.reset(simple_font(out.natural_.get(), out.advances_.get()));
        // Both kinds of run now use the cached advances. The former natural font lives on as the
        // parent of the simple one.
        out.natural_.reset(hb_font_reference(out.simple_.get()));
    } else if (hinting == Hinting::Atlas) {
        out.advances_ = std::make_unique<ShapingFontAdvances>(ShapingFontAdvances{face, atlas_load_flags, {}});
        out.simple_.reset(simple_font(out.natural_.get(), out.advances_.get()));
    } else {
        // Without atlas hinting the two are one font, so simple scripts keep fractional advances.
        out.simple_.reset(hb_font_reference(out.natural_.get()));
    }
    return out;
}

// The advances are held by pointer, so the address given to HarfBuzz survives a move of the font.
ShapingFont::ShapingFont(ShapingFont&&) noexcept = default;
ShapingFont& ShapingFont::operator=(ShapingFont&&) noexcept = default;
ShapingFont::~ShapingFont() = default;

// FreeType answers 0, the missing-glyph index, for a character the face lacks.
bool ShapingFont::holds(char32_t c) const { return FT_Get_Char_Index(face_, c) != 0; }

std::uint32_t ShapingFont::glyph_of(char32_t c) const { return FT_Get_Char_Index(face_, c); }

float ShapingFont::advance_of(std::uint32_t glyph) const {
    // Asks the simple font, so the result agrees with the advances that simple scripts are shaped
    // with, whole-pixel rounding included.
    hb_position_t advance = hb_font_get_glyph_h_advance(simple_.get(), glyph);
    return static_cast<float>(advance) * scale_;
}

unsigned ShapingFont::units_per_em() const { return face_->units_per_EM; }

float ShapingFont::em_pixels() const {
    int x = 0;
    int y = 0;
    // HarfBuzz's horizontal scale is the em in 26.6 units. When the face was sized by ascent plus
    // descent, this can differ from the size asked for.
    hb_font_get_scale(natural_.get(), &x, &y);
    return static_cast<float>(x) * scale_;
}

std::optional<GlyphPicture> ShapingFont::picture(std::uint32_t glyph) const {
    if (FT_Load_Glyph(face_, glyph, load_flags_) != 0) return std::nullopt;
    FT_GlyphSlot slot = face_->glyph;
    // A strike's glyph arrives as a bitmap already; an outline is rendered here to 8-bit coverage.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
    const FT_Bitmap& bitmap = slot->bitmap;
    // A glyph without ink, such as a space, ends here, so an empty result need not mean a failure.
    if (bitmap.width == 0 || bitmap.rows == 0 || !bitmap.buffer) return std::nullopt;
    GlyphPicture out;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
        // Colour bitmaps are only ever reduced: with a factor above 1 the picture keeps the
        // strike's own size. The offsets below take the same factor so that the picture stays in
        // place on the baseline.
        const float s = std::min(1.0f, bitmap_scale_);
        out.width = std::max(1u, static_cast<std::uint32_t>(std::lround(bitmap.width * s)));
        out.height = std::max(1u, static_cast<std::uint32_t>(std::lround(bitmap.rows * s)));
        out.bytes = reduce_bgra(bitmap, s, out.width, out.height);
        out.left = static_cast<int>(std::lround(slot->bitmap_left * s));
        out.top = static_cast<int>(std::lround(slot->bitmap_top * s));
        out.colour = true;
        return out;
    }
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return std::nullopt;
    out.width = bitmap.width;
    out.height = bitmap.rows;
    out.bytes = coverage_rows(bitmap);
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    return out;
}

Shaper::Shaper() : buffer_(hb_buffer_create()) {}
Shaper::~Shaper() = default;

void Shaper::shape(const ShapingFont& font, std::string_view text, const TextRun& run, std::vector<ShapedGlyph>& out) {
    const std::size_t end = std::min(run.end, text.size());
    // HarfBuzz takes lengths as int, so longer texts are refused. Nothing is appended for these or
    // for an empty run.
    if (run.begin >= end || text.size() > static_cast<std::size_t>(INT_MAX)) return;
    hb_buffer_t* buffer = buffer_.get();
    hb_buffer_clear_contents(buffer);
    // The whole text is handed over with the run marked inside it, so HarfBuzz sees the
    // neighbouring characters as context, and the cluster values are byte offsets in the whole
    // text.
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(run.begin),
                       static_cast<int>(end - run.begin));
    hb_buffer_set_direction(buffer, run.right_to_left() ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, static_cast<hb_script_t>(run.script));
    // Letter-by-letter scripts keep the measures the window was laid out with.
    static const hb_feature_t plain[] = {{HB_TAG('k', 'e', 'r', 'n'), 0, 0, ~0u}, {HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u},
                                         {HB_TAG('c', 'l', 'i', 'g'), 0, 0, ~0u}, {HB_TAG('c', 'a', 'l', 't'), 0, 0, ~0u}};
    // One flag picks both the font and the feature list, so rounded advances and disabled kerning
    // and ligatures go together; other scripts get HarfBuzz's default features.
    const bool simple = is_simple_script(run.script);
    hb_shape(font.harfbuzz(simple), buffer, simple ? plain : nullptr, simple ? 4 : 0);

    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    const float scale = font.scale_of_units();
    const std::size_t first = out.size();
    // Glyphs go after those already in `out`, so a caller can gather several runs in one list.
    out.resize(first + count);
    for (unsigned i = 0; i < count; ++i) {
        out[first + i] = {info[i].codepoint, info[i].cluster, 0, static_cast<float>(pos[i].x_advance) * scale,
                          static_cast<float>(pos[i].x_offset) * scale, static_cast<float>(pos[i].y_offset) * scale};
    }
    // A cluster ends where the next one in logical order begins; logical order runs backwards
    // through a right-to-left run's glyphs.
    const bool backward = HB_DIRECTION_IS_BACKWARD(hb_buffer_get_direction(buffer));
    auto cluster_end = static_cast<std::uint32_t>(end);
    // No offset can equal this marker, as the text is at most INT_MAX bytes long; it means that no
    // cluster has been met yet.
    std::uint32_t current = UINT32_MAX;
    for (unsigned k = 0; k < count; ++k) {
        // Walks from the logically last glyph to the first. Left to right, with clusters 0, 0, 3
        // and end 5, the last glyph ends at 5 and both glyphs of cluster 0 end at 3.
        const unsigned i = backward ? k : count - 1 - k;
        if (info[i].cluster != current) {
            if (current != UINT32_MAX) cluster_end = current;
            current = info[i].cluster;
        }
        out[first + i].cluster_end = cluster_end;
    }
}

}  // namespace vellumary::toolkit
