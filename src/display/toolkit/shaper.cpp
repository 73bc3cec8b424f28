#include "src/display/toolkit/shaper.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <harfbuzz/hb-ft.h>
#include <harfbuzz/hb.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace vellumary::toolkit {

struct ShapingFont::Library {
    FT_Library library = nullptr;
    ~Library() {
        if (library) FT_Done_FreeType(library);
    }
};

void ShapingFont::FontCloser::operator()(hb_font_t* f) const { hb_font_destroy(f); }
void Shaper::BufferCloser::operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }

namespace {

// The strike of a bitmap-only face nearest to the size, by its pixels per em.
int nearest_strike(FT_Face face, float pixel_size) {
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i) {
        const auto ppem = [&](int k) { return static_cast<float>(face->available_sizes[k].y_ppem) / 64.0f; };
        if (std::abs(ppem(i) - pixel_size) < std::abs(ppem(best) - pixel_size)) best = i;
    }
    return best;
}

// Sizes the face and gives the load flags its glyphs take, and the factor from the face's pixels to
// the asked ones; none when it cannot be sized.
std::optional<std::pair<int, float>> size_face(FT_Face face, float pixel_size, Hinting hinting) {
    if (!FT_IS_SCALABLE(face)) {
        if (face->num_fixed_sizes <= 0) return std::nullopt;
        const int strike = nearest_strike(face, pixel_size);
        if (FT_Select_Size(face, strike) != 0) return std::nullopt;
        const float ppem = static_cast<float>(face->available_sizes[strike].y_ppem) / 64.0f;
        return std::pair{static_cast<int>(FT_LOAD_COLOR), ppem > 0 ? pixel_size / ppem : 1.0f};
    }
    // As the atlas's builder does: ascent plus descent make the size, in whole pixels.
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    request.height = static_cast<FT_Long>(std::max(1, static_cast<int>(pixel_size))) * 64;
    if (FT_Request_Size(face, &request) != 0) return std::nullopt;
    const int flags = hinting == Hinting::Atlas ? FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL
                                                : FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING;
    return std::pair{flags, 1.0f};
}

}  // namespace

std::optional<ShapingFont> ShapingFont::open(std::span<const unsigned char> bytes, int face_index, float pixel_size,
                                             Hinting hinting) {
    auto library = std::make_shared<Library>();
    if (FT_Init_FreeType(&library->library) != 0) return std::nullopt;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library->library, bytes.data(), static_cast<FT_Long>(bytes.size()), face_index, &face) != 0) {
        return std::nullopt;
    }
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    const auto sized = size_face(face, pixel_size, hinting);
    if (!sized) {
        FT_Done_Face(face);
        return std::nullopt;
    }
    ShapingFont out;
    out.library_ = std::move(library);
    // The HarfBuzz font takes its own reference to the face.
    out.font_.reset(hb_ft_font_create_referenced(face));
    FT_Done_Face(face);
    hb_ft_font_set_load_flags(out.font_.get(), sized->first);
    out.face_ = face;
    out.scale_ = sized->second / 64.0f;
    return out;
}

ShapingFont::ShapingFont(ShapingFont&&) noexcept = default;
ShapingFont& ShapingFont::operator=(ShapingFont&&) noexcept = default;
ShapingFont::~ShapingFont() = default;

bool ShapingFont::holds(char32_t c) const { return FT_Get_Char_Index(face_, c) != 0; }

unsigned ShapingFont::units_per_em() const { return face_->units_per_EM; }

float ShapingFont::em_pixels() const {
    int x = 0;
    int y = 0;
    hb_font_get_scale(font_.get(), &x, &y);
    return static_cast<float>(x) * scale_;
}

Shaper::Shaper() : buffer_(hb_buffer_create()) {}
Shaper::~Shaper() = default;

void Shaper::shape(const ShapingFont& font, std::string_view text, const TextRun& run, std::vector<ShapedGlyph>& out) {
    const std::size_t end = std::min(run.end, text.size());
    if (run.begin >= end || text.size() > static_cast<std::size_t>(INT_MAX)) return;
    hb_buffer_t* buffer = buffer_.get();
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(run.begin),
                       static_cast<int>(end - run.begin));
    hb_buffer_set_direction(buffer, run.right_to_left() ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, static_cast<hb_script_t>(run.script));
    hb_shape(font.harfbuzz(), buffer, nullptr, 0);

    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &count);
    const float scale = font.scale_of_units();
    const std::size_t first = out.size();
    out.resize(first + count);
    for (unsigned i = 0; i < count; ++i) {
        out[first + i] = {info[i].codepoint, info[i].cluster, 0, static_cast<float>(pos[i].x_advance) * scale,
                          static_cast<float>(pos[i].x_offset) * scale, static_cast<float>(pos[i].y_offset) * scale};
    }
    // A cluster ends where the next one in logical order begins; logical order runs backwards
    // through a right-to-left run's glyphs.
    const bool backward = HB_DIRECTION_IS_BACKWARD(hb_buffer_get_direction(buffer));
    auto cluster_end = static_cast<std::uint32_t>(end);
    std::uint32_t current = UINT32_MAX;
    for (unsigned k = 0; k < count; ++k) {
        const unsigned i = backward ? k : count - 1 - k;
        if (info[i].cluster != current) {
            if (current != UINT32_MAX) cluster_end = current;
            current = info[i].cluster;
        }
        out[first + i].cluster_end = cluster_end;
    }
}

}  // namespace vellumary::toolkit
