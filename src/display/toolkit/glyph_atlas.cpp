#include "src/display/toolkit/glyph_atlas.h"

#include <algorithm>

namespace vellumary::toolkit {
namespace {

// Free pixels around each picture keep linear sampling from reading a neighbour.
constexpr std::uint32_t gap = 1;

}  // namespace

const AtlasGlyph& GlyphAtlas::find(std::uint32_t font_key, std::uint32_t glyph, const ShapingFont& font,
                                   const std::shared_ptr<TextureStore>& store) {
    const std::uint64_t key = (std::uint64_t{font_key} << 32) | glyph;
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;
    AtlasGlyph placed;
    if (auto picture = font.picture(glyph)) placed = place(*picture, store);
    return glyphs_.emplace(key, placed).first->second;
}

bool GlyphAtlas::room_in(Page& page, std::uint32_t width, std::uint32_t height, std::uint32_t& x, std::uint32_t& y) {
    if (page.x + width > page_size) {
        page.shelf_y += page.shelf_height;
        page.x = 0;
        page.shelf_height = 0;
    }
    if (page.shelf_y + height > page_size) return false;
    x = page.x;
    y = page.shelf_y;
    page.x += width;
    page.shelf_height = std::max(page.shelf_height, height);
    return true;
}

AtlasGlyph GlyphAtlas::place(const GlyphPicture& picture, const std::shared_ptr<TextureStore>& store) {
    // A picture larger than a page is not drawn (no font at a window's sizes makes one).
    const std::uint32_t width = picture.width + gap;
    const std::uint32_t height = picture.height + gap;
    if (!store || width > page_size || height > page_size) return {};
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    if (pages_.empty() || !room_in(pages_.back(), width, height, x, y)) {
        const RgbaPixels blank{page_size, page_size, std::vector<std::uint8_t>(std::size_t{page_size} * page_size * 4, 0)};
        auto texture = load_texture(store, "glyphs", blank, TextureOptions{});
        if (!texture) return {};
        pages_.push_back({std::move(texture), 0, 0, 0});
        if (!room_in(pages_.back(), width, height, x, y)) return {};
    }
    const Texture& texture = *pages_.back().texture;
    store->update(texture.handle(), x, y, RgbaPixels{picture.width, picture.height, picture.rgba});
    constexpr float unit = 1.0f / page_size;
    AtlasGlyph out;
    out.texture = texture.handle();
    out.uv_min = {static_cast<float>(x) * unit, static_cast<float>(y) * unit};
    out.uv_max = {static_cast<float>(x + picture.width) * unit, static_cast<float>(y + picture.height) * unit};
    out.offset = {static_cast<float>(picture.left), -static_cast<float>(picture.top)};
    out.size = {static_cast<float>(picture.width), static_cast<float>(picture.height)};
    out.colour = picture.colour;
    return out;
}

void GlyphAtlas::clear() {
    glyphs_.clear();
    pages_.clear();
}

std::size_t GlyphAtlas::memory_bytes() const {
    return pages_.size() * std::size_t{page_size} * page_size * 4 + glyphs_.size() * (sizeof(AtlasGlyph) + 16);
}

}  // namespace vellumary::toolkit
