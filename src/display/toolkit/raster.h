// Draws the GUI library's triangles into 32-bit pixels as a GPU would: a pixel is drawn when its
// centre lies inside, a shared edge belongs to one triangle only, colours and texture coordinates
// are interpolated across the triangle, textures are sampled nearest or bilinearly with their edges
// clamped, and each pixel is blended source-over. Only the rows and columns a triangle covers are
// visited.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include <imgui.h>

namespace vellumary::toolkit::raster {

struct Clip;

// Opaque pixels as 0x00RRGGBB words, rows top first.
struct Canvas {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    void resize(int new_width, int new_height);
    void clear(std::uint32_t rgb);
    // Clears the part of the area that lies on the canvas.
    void clear(std::uint32_t rgb, const Clip& area);
};

// Texels of one texture: RGBA words (0xAABBGGRR, as the library's colours are) or one coverage
// byte each, which reads as white with that alpha.
struct Texture {
    int width = 0;
    int height = 0;
    bool linear = true;
    std::vector<std::uint32_t> rgba;
    std::vector<std::uint8_t> coverage;  // used when rgba is empty
};

// Pixel columns [left, right) and rows [top, bottom) that may be drawn.
struct Clip {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Draws the indexed triangles; `texture` may be null (every texel white).
void draw_triangles(Canvas& canvas, Clip clip, std::span<const ImDrawVert> vertices, std::span<const ImDrawIdx> indices,
                    const Texture* texture);

}  // namespace vellumary::toolkit::raster
