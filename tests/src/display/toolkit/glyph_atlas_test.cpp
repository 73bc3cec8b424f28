/*
 * Checks that the glyph atlas draws each glyph once into pages of a texture store, keeps placed
 * glyphs where they are, and leaves clear pixels around them. The tests read the pages back from a
 * store in memory, turning a glyph's texture coordinates into pixels again. One test goes the
 * whole way from layout through tessellation to a software canvas and compares the picture with
 * one rendered by FreeType directly. Coverage pages hold one byte a pixel, colour pages four, and
 * the reading code must tell them apart.
 */
#include "src/display/toolkit/glyph_atlas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "embedded/font_regular.h"
#include "embedded/font_strong.h"
#include "src/display/toolkit/fonts.h"
#include "src/display/toolkit/headless.h"
#include "src/display/toolkit/raster.h"
#include "src/display/toolkit/text.h"
#include "src/display/widgets/palette.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::toolkit {
namespace {

// The largest alpha and whether some pixel is coloured (not grey) inside a glyph's place.
struct Inked {
    int alpha = 0;
    bool coloured = false;
};
// Walks the glyph's rectangle on its page. Without a page the result stays at alpha 0 and not
// coloured, so a check for ink fails instead of reading through null.
Inked ink_of(const MemoryTextureStore& store, const AtlasGlyph& glyph) {
    const Pixels* page = store.pixels_of(glyph.texture);
    Inked out;
    if (!page) return out;
    // The coordinate is a fraction of the page, and the cast cuts off decimals. Adding a half
    // rounds instead: a glyph at pixel 37 that comes back as 36.9999 still gives 37, not 36.
    const auto x0 = static_cast<std::uint32_t>(glyph.uv_min.x * static_cast<float>(page->width) + 0.5f);
    const auto y0 = static_cast<std::uint32_t>(glyph.uv_min.y * static_cast<float>(page->height) + 0.5f);
    for (std::uint32_t y = y0; y < y0 + static_cast<std::uint32_t>(glyph.size.y); ++y) {
        for (std::uint32_t x = x0; x < x0 + static_cast<std::uint32_t>(glyph.size.x); ++x) {
            // Coverage has no colour channels, so only the alpha is gathered.
            if (page->format == PixelFormat::Coverage) {
                out.alpha = std::max<int>(out.alpha, page->bytes[std::size_t{y} * page->width + x]);
                continue;
            }
            const std::uint8_t* p = &page->bytes[(std::size_t{y} * page->width + x) * 4];
            out.alpha = std::max<int>(out.alpha, p[3]);
            // Only pixels more than half opaque count, so faint edge pixels cannot make a glyph
            // coloured. Equal red, green and blue are grey.
            out.coloured = out.coloured || (p[3] > 128 && (p[0] != p[1] || p[1] != p[2]));
        }
    }
    return out;
}

TEST(GlyphAtlas, DrawsAGlyphOnceIntoAPageOfItsStore) {
    auto store = std::make_shared<MemoryTextureStore>();
    const auto font = ShapingFont::open(embedded::font_regular, 0, 14);
    ASSERT_TRUE(font);
    GlyphAtlas atlas;
    const AtlasGlyph& a = atlas.find(1, font->glyph_of(U'A'), *font, store);
    ASSERT_NE(a.texture, nullptr);
    EXPECT_GT(a.size.x, 4);
    // y grows downwards from the baseline, so a top that stands above it has a negative offset.
    EXPECT_LT(a.offset.y, -6) << "the picture's top stands above the baseline";
    const Inked ink = ink_of(*store, a);
    EXPECT_GT(ink.alpha, 200);
    EXPECT_FALSE(ink.coloured) << "coverage is white, tinted when drawn";
    EXPECT_EQ(store->pixels_of(a.texture)->format, PixelFormat::Coverage);
    // Asking again gives the same place, and the counts below show that nothing was drawn a second
    // time.
    EXPECT_EQ(atlas.find(1, font->glyph_of(U'A'), *font, store).uv_min.x, a.uv_min.x);
    EXPECT_EQ(atlas.glyph_count(), 1u);
    EXPECT_EQ(store->size(), 1u);
    // A space draws nothing and takes no room.
    EXPECT_EQ(atlas.find(1, font->glyph_of(U' '), *font, store).texture, nullptr);
}

TEST(GlyphAtlas, AFullPageIsFollowedByANewOneAndPlacedGlyphsStay) {
    auto store = std::make_shared<MemoryTextureStore>();
    // At this size the 52 letters do not fit on one page.
    const auto font = ShapingFont::open(embedded::font_regular, 0, 300);
    ASSERT_TRUE(font);
    GlyphAtlas atlas;
    // Copies, so they hold each place as it was first handed out, and a glyph moved later would be
    // noticed.
    std::vector<AtlasGlyph> placed;
    for (char32_t c = U'A'; c <= U'Z'; ++c) placed.push_back(atlas.find(1, font->glyph_of(c), *font, store));
    for (char32_t c = U'a'; c <= U'z'; ++c) placed.push_back(atlas.find(1, font->glyph_of(c), *font, store));
    EXPECT_GE(atlas.page_count(), 2u);
    EXPECT_EQ(store->size(), atlas.page_count());
    // The texture is part of the key, since two pages may each have a glyph at the same
    // coordinates.
    std::set<std::pair<TextureHandle, std::pair<float, float>>> places;
    for (const auto& g : placed) {
        ASSERT_NE(g.texture, nullptr);
        EXPECT_TRUE(places.insert({g.texture, {g.uv_min.x, g.uv_min.y}}).second) << "two glyphs in one place";
        // Read only after all letters are placed, when the later pages exist.
        EXPECT_GT(ink_of(*store, g).alpha, 0) << "a later page left an earlier glyph blank";
    }
    // A coverage page takes one byte a pixel, so each page accounts for at least its side squared.
    EXPECT_GE(atlas.memory_bytes(), atlas.page_count() * std::size_t{GlyphAtlas::page_size} * GlyphAtlas::page_size);
}

TEST(GlyphAtlas, ColourEmojiKeepTheirColoursAtTheTextSize) {
    Fonts fonts;
    fonts.add_font("regular", embedded::font_regular);
    fonts.set_family("proportional", {"regular"});
    // The family lists only the regular font, so the emoji has to come from a font of the system.
    // On a machine without one the test fails here.
    const std::uint16_t font = fonts.font_for("proportional", 0x1F600);
    ASSERT_NE(font, Fonts::missing) << "a colour emoji font is installed";
    const ShapingFont* face = fonts.face(font, 20);
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->is_colour());
    auto store = std::make_shared<MemoryTextureStore>();
    // The key is made from font and size together, and the face must be the one opened for that
    // same pair, since the atlas draws from the face but remembers by the key.
    const AtlasGlyph& smile = fonts.glyphs().find(fonts.face_key(font, 20), face->glyph_of(0x1F600), *face, store);
    ASSERT_NE(smile.texture, nullptr);
    EXPECT_TRUE(smile.colour);
    EXPECT_NEAR(smile.size.y, 20, 6) << "scaled from its strike to the text";
    EXPECT_TRUE(ink_of(*store, smile).coloured);
    EXPECT_EQ(store->pixels_of(smile.texture)->format, PixelFormat::Rgba);
    const std::uint16_t text_font = fonts.font_for("proportional", U'a');
    const ShapingFont* text_face = fonts.face(text_font, 20);
    ASSERT_NE(text_face, nullptr);
    const AtlasGlyph& letter =
        fonts.glyphs().find(fonts.face_key(text_font, 20), text_face->glyph_of(U'a'), *text_face, store);
    EXPECT_NE(letter.texture, smile.texture) << "coverage and colour share no page";
}

// Grey levels, rows top first.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<int> levels;
    // Rows lie one after another with no check of the range; callers keep x and y inside the
    // picture.
    [[nodiscard]] int& at(int x, int y) { return levels[static_cast<std::size_t>(y * width + x)]; }
};

// A text as the window draws it: laid out, its glyphs' quads drawn from the atlas's pages, white
// on black.
Grey drawn_by_the_window(Context& context, const std::string& text, const FontId& font, Vec2 origin, int width, int height) {
    const auto galley = layout(context.fonts(), LayoutJob::simple(text, font, Rgba::white()));
    const Mesh mesh = tessellate(context, TextShape{origin, galley, Rgba::white(), std::nullopt});
    // Works only with a context whose textures live in memory. With another store, or no page, the
    // picture stays black and the comparison with FreeType's fails.
    const auto* store = dynamic_cast<const MemoryTextureStore*>(context.texture_store().get());
    const Pixels* page = store ? store->pixels_of(mesh.texture) : nullptr;
    Grey out{width, height, std::vector<int>(static_cast<std::size_t>(width * height), 0)};
    if (!page) return out;
    raster::Texture texture{static_cast<int>(page->width), static_cast<int>(page->height), true, {}, page->bytes};
    std::vector<ImDrawVert> vertices;
    // Each vertex gets opaque white in place of its own colour, so a pixel's brightness on the
    // black canvas is the glyph's coverage.
    for (const Vertex& v : mesh.vertices) vertices.push_back({{v.pos.x, v.pos.y}, {v.uv.x, v.uv.y}, 0xFFFFFFFF});
    const std::vector<ImDrawIdx> indices(mesh.indices.begin(), mesh.indices.end());
    raster::Canvas canvas;
    canvas.resize(width, height);
    canvas.clear(0);
    raster::draw_triangles(canvas, {0, 0, width, height}, vertices, indices, &texture);
    // White on black leaves the colour channels equal, so the lowest byte alone gives the grey
    // level.
    for (std::size_t i = 0; i < canvas.pixels.size(); ++i) out.levels[i] = static_cast<int>(canvas.pixels[i] & 0xFF);
    return out;
}

// FreeType's own rendering of the text in the font file at the size the window asks (ascent plus
// descent), each glyph hinted and rendered with FreeType's defaults, pens and baseline on whole
// pixels from the origin rounded.
Grey drawn_by_freetype(std::span<const unsigned char> font_file, float size, const std::string& text, Vec2 origin, int width,
                       int height) {
    Grey out{width, height, std::vector<int>(static_cast<std::size_t>(width * height), 0)};
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) return out;
    // FreeType does not copy the font's bytes, so they must stay in place until the face is done
    // with.
    if (FT_New_Memory_Face(library, font_file.data(), static_cast<FT_Long>(font_file.size()), 0, &face) == 0) {
        // Sizes are in 64ths of a pixel: 14 becomes 896. A width of 0 means the same as the
        // height, and resolutions of 0 mean that the size is in pixels, not points. The cast drops
        // decimals, so only whole sizes match what the window asks for.
        FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, static_cast<FT_Long>(size) * 64, 0, 0};
        FT_Request_Size(face, &request);
        int pen = static_cast<int>(std::round(origin.x));
        // Adding 63 before the shift rounds the ascent up to a whole pixel: 10.5 pixels are 672,
        // and 735 >> 6 is 11.
        const int baseline = static_cast<int>(std::round(origin.y)) + static_cast<int>((face->size->metrics.ascender + 63) >> 6);
        // Takes one byte as one character, so the text must be ASCII.
        for (char c : text) {
            if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_DEFAULT | FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot slot = face->glyph;
            for (unsigned y = 0; y < slot->bitmap.rows; ++y) {
                for (unsigned x = 0; x < slot->bitmap.width; ++x) {
                    const int px = pen + slot->bitmap_left + static_cast<int>(x);
                    const int py = baseline - slot->bitmap_top + static_cast<int>(y);
                    // Bearings can put pixels outside the picture; those are skipped, since at()
                    // would write out of range.
                    if (px >= 0 && px < width && py >= 0 && py < height) {
                        // Glyphs that overlap are laid over each other, as the window blends them.
                        const int a = slot->bitmap.buffer[y * static_cast<unsigned>(slot->bitmap.pitch) + x];
                        // What was there shows through by the part the new glyph leaves open, and
                        // 127 rounds the division. For 128 over 128 that is 128 + (16256 + 127) /
                        // 255 = 192. The sum cannot pass 255.
                        out.at(px, py) = a + (out.at(px, py) * (255 - a) + 127) / 255;
                    }
                }
            }
            // The advance is rounded up like the ascent, so each glyph starts on a whole pixel.
            pen += static_cast<int>((slot->metrics.horiAdvance + 63) >> 6);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return out;
}

// Draws the picture in four steps of brightness for the failure message; a level of 100, for
// example, becomes '+'. The parameter is not const because at() returns a reference that can be
// written to.
std::string picture_of(Grey& grey) {
    std::string out;
    for (int y = 0; y < grey.height; ++y) {
        for (int x = 0; x < grey.width; ++x) out += grey.at(x, y) > 170 ? '#' : grey.at(x, y) > 85 ? '+' : grey.at(x, y) > 20 ? '.' : ' ';
        out += '\n';
    }
    return out;
}

// Hot-key texts as the buttons draw them, wherever the centring puts them (between pixels too):
// each pixel is what FreeType renders for the same font and size.
TEST(GlyphAtlas, DrawnTextIsFreeTypesOwnRenderingWhereverItStands) {
    Headless headless;
    Context& context = headless.context();
    widgets::install_fonts(context.fonts());
    context.fonts().rebuild();
    const FontId font = widgets::strong(14);
    for (const std::string text : {"F9", "F10", "Ctrl+Shift+9", "Alt+Q"}) {
        // The first origin lies on whole pixels. The reference rounds the second to 3, 4, as
        // halves go away from zero, and the third to 3, 3.
        for (const Vec2 origin : {Vec2{2, 3}, Vec2{2.5f, 3.5f}, Vec2{3.3f, 2.75f}}) {
            SCOPED_TRACE(text + " at " + std::to_string(origin.x) + "," + std::to_string(origin.y));
            Grey window = drawn_by_the_window(context, text, font, origin, 120, 24);
            Grey reference = drawn_by_freetype(embedded::font_strong, font.size, text, origin, 120, 24);
            int off = 0;
            // Counts the pixels that differ by more than 2 levels; smaller differences may come
            // from rounding in the blending.
            for (std::size_t i = 0; i < window.levels.size(); ++i) off += std::abs(window.levels[i] - reference.levels[i]) > 2;
            EXPECT_EQ(off, 0) << "drawn:\n" << picture_of(window) << "FreeType:\n" << picture_of(reference);
        }
    }
}

// A store whose new textures hold junk, as a driver's unwritten memory may.
class JunkTextureStore : public MemoryTextureStore {
public:
    [[nodiscard]] TextureHandle create(const Pixels& pixels, const TextureOptions& options) override {
        Pixels junk = pixels;
        // Only a texture created without bytes gets the junk; pixels that were given are passed on
        // as they are. The value is not 0, so a ring pixel nobody cleared shows up in the
        // comparison.
        if (junk.bytes.empty()) junk.bytes.assign(std::size_t{junk.width} * junk.height * bytes_per_pixel(junk.format), 0xA5);
        return MemoryTextureStore::create(junk, options);
    }
};

TEST(GlyphAtlas, EachGlyphKeepsItsPixelsInARingOfClearOnesOnAnUnclearedPage) {
    auto store = std::make_shared<JunkTextureStore>();
    const auto font = ShapingFont::open(embedded::font_regular, 0, 40);
    ASSERT_TRUE(font);
    GlyphAtlas atlas;
    std::vector<std::pair<AtlasGlyph, std::uint32_t>> placed;
    // Tall and short letters, so that rows of the page fill and a short glyph stands under a tall one.
    for (char32_t c : std::u32string(U"lo.jAg,Wi-kTy_" U"lo.jAg,Wi-kTy_" U"lo.jAg,Wi-kTy_")) {
        const std::uint32_t glyph = font->glyph_of(c);
        // The number of glyphs placed so far serves as the font key, so it is new each time. The
        // three rounds of 14 letters therefore take 42 places instead of finding the first 14
        // again.
        placed.emplace_back(atlas.find(static_cast<std::uint32_t>(placed.size()), glyph, *font, store), glyph);
    }
    for (const auto& [g, glyph] : placed) {
        ASSERT_NE(g.texture, nullptr);
        const auto picture = font->picture(glyph);
        ASSERT_TRUE(picture);
        // Looked at after all glyphs are placed, so a later one that spilled over its neighbour is
        // caught too.
        const Pixels& page = *store->pixels_of(g.texture);
        const auto x0 = static_cast<int>(g.uv_min.x * static_cast<float>(page.width) + 0.5f);
        const auto y0 = static_cast<int>(g.uv_min.y * static_cast<float>(page.height) + 0.5f);
        const int x1 = x0 + static_cast<int>(g.size.x);
        const int y1 = y0 + static_cast<int>(g.size.y);
        // x1 and y1 are one past the glyph's last pixel, so including them covers the ring on the
        // right and below. On the left and at the top the ring ends at the edge of the page.
        for (int y = std::max(y0 - 1, 0); y <= y1; ++y) {
            for (int x = std::max(x0 - 1, 0); x <= x1; ++x) {
                const std::uint8_t shown = page.bytes[static_cast<std::size_t>(y) * page.width + static_cast<std::size_t>(x)];
                const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                // Inside, the page must match the font's own picture byte for byte; in the ring it
                // must be 0.
                const std::uint8_t drawn =
                    inside ? picture->bytes[static_cast<std::size_t>(y - y0) * picture->width + static_cast<std::size_t>(x - x0)]
                           : 0;
                ASSERT_EQ(shown, drawn) << "at " << x << "," << y << " of the glyph at " << x0 << "," << y0;
            }
        }
    }
}

}  // namespace
}  // namespace vellumary::toolkit
