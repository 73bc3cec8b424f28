// The glyphs the window draws, each drawn once by FreeType into pages of a texture the toolkit
// owns: coverage into one-byte pages drawn as white with alpha (tinted by the text's colour),
// colour glyphs into RGBA pages in their own colours. A full page is followed by a new one of its
// kind; glyphs never move, so placed text stays valid.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "src/display/toolkit/geometry.h"
#include "src/display/toolkit/shaper.h"
#include "src/display/toolkit/texture.h"

namespace vellumary::toolkit {

struct AtlasGlyph {
    TextureHandle texture = nullptr;  // null: the glyph draws nothing
    Vec2 uv_min;
    Vec2 uv_max;
    Vec2 offset;  // the picture's top-left corner from the pen on the baseline
    Vec2 size;
    bool colour = false;
};

class GlyphAtlas {
public:
    static constexpr std::uint32_t page_size = 1024;

    // The glyph of a font (named by `font_key`, one per face and size), drawn into a page the
    // first time it is asked for.
    [[nodiscard]] const AtlasGlyph& find(std::uint32_t font_key, std::uint32_t glyph, const ShapingFont& font,
                                         const std::shared_ptr<TextureStore>& store);
    // Forgets every glyph and page (the store changed).
    void clear();
    [[nodiscard]] std::size_t page_count() const { return pages_.size(); }
    [[nodiscard]] std::size_t glyph_count() const { return glyphs_.size(); }
    // The pages' pixels and the table of glyphs.
    [[nodiscard]] std::size_t memory_bytes() const;

private:
    struct Page {
        std::shared_ptr<const Texture> texture;
        PixelFormat format = PixelFormat::Coverage;
        std::uint32_t x = 0;  // the shelf being filled: its left free column, top and height
        std::uint32_t shelf_y = 0;
        std::uint32_t shelf_height = 0;
    };
    [[nodiscard]] AtlasGlyph place(const GlyphPicture& picture, const std::shared_ptr<TextureStore>& store);
    // The page of that kind being filled, with a new one when it has no room left.
    [[nodiscard]] Page* page_with_room(PixelFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t& x,
                                       std::uint32_t& y, const std::shared_ptr<TextureStore>& store);
    [[nodiscard]] static bool room_in(Page& page, std::uint32_t width, std::uint32_t height, std::uint32_t& x,
                                      std::uint32_t& y);

    std::unordered_map<std::uint64_t, AtlasGlyph> glyphs_;
    std::vector<Page> pages_;
};

}  // namespace vellumary::toolkit
