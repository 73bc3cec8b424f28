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

GlyphAtlas::Page* GlyphAtlas::page_with_room(PixelFormat format, std::uint32_t width, std::uint32_t height,
                                             std::uint32_t& x, std::uint32_t& y,
                                             const std::shared_ptr<TextureStore>& store) {
    auto last = std::find_if(pages_.rbegin(), pages_.rend(), [&](const Page& page) { return page.format == format; });
    if (last != pages_.rend() && room_in(*last, width, height, x, y)) return &*last;
    // A new page is not cleared: each glyph is written with the ring of clear pixels its sampling
    // reads, and nothing else of a page is ever read.
    auto texture = load_unwritten_texture(store, "glyphs", page_size, page_size, format, TextureOptions{});
    if (!texture) return nullptr;
    Page& page = pages_.emplace_back(Page{std::move(texture), format});
    return room_in(page, width, height, x, y) ? &page : nullptr;
}

namespace {

// The picture inside a ring of clear pixels, cut where the page ends above or on the left: linear
// sampling at a glyph's edge reads one pixel beyond it, which nothing else writes.
Pixels framed(const GlyphPicture& picture, PixelFormat format, bool clear_left, bool clear_top) {
    const std::size_t unit = bytes_per_pixel(format);
    const std::uint32_t left = clear_left ? gap : 0;
    const std::uint32_t top = clear_top ? gap : 0;
    Pixels out{picture.width + left + gap, picture.height + top + gap, {}, format};
    out.bytes.assign(std::size_t{out.width} * out.height * unit, 0);
    const std::size_t row_bytes = std::size_t{picture.width} * unit;
    for (std::uint32_t row = 0; row < picture.height; ++row) {
        std::copy_n(picture.bytes.begin() + static_cast<std::ptrdiff_t>(row * row_bytes), row_bytes,
                    out.bytes.begin() + static_cast<std::ptrdiff_t>((std::size_t{row + top} * out.width + left) * unit));
    }
    return out;
}

}  // namespace

AtlasGlyph GlyphAtlas::place(const GlyphPicture& picture, const std::shared_ptr<TextureStore>& store) {
    // A picture larger than a page is not drawn (no font at a window's sizes makes one).
    const std::uint32_t width = picture.width + gap;
    const std::uint32_t height = picture.height + gap;
    const PixelFormat format = picture.colour ? PixelFormat::Rgba : PixelFormat::Coverage;
    if (!store || width > page_size || height > page_size) return {};
    if (picture.bytes.size() != std::size_t{picture.width} * picture.height * bytes_per_pixel(format)) return {};
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    const Page* page = page_with_room(format, width, height, x, y, store);
    if (page == nullptr) return {};
    const TextureHandle handle = page->texture->handle();
    store->update(handle, x - std::min(x, gap), y - std::min(y, gap), framed(picture, format, x > 0, y > 0));
    constexpr float unit = 1.0f / page_size;
    AtlasGlyph out;
    out.texture = handle;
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
    std::size_t bytes = glyphs_.size() * (sizeof(AtlasGlyph) + 16);
    for (const Page& page : pages_) bytes += std::size_t{page_size} * page_size * bytes_per_pixel(page.format);
    return bytes;
}

}  // namespace vellumary::toolkit
