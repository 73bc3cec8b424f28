// Draws the three 32 x 32 notification-area icons and the 128 x 128 window icon, and writes them
// as PNG files:
//   tray_icon_generator <folder>  →  tray_idle.png, tray_busy.png, tray_error.png, window_icon.png
// Two speech bubbles in blue, the front one with the letter "A" cut out; busy adds a ring badge,
// error a red dot badge, both at the upper right corner.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Shapes are given in these units whatever the output size, so one drawing serves both icons: a
// pixel is 1 unit wide at size 32 and 0.25 at size 128.
constexpr float design_size = 32;  // the pictures' coordinates
constexpr int tray_size = 32;
constexpr int window_icon_size = 128;
// Gives 16 test points per pixel, so coverage moves in steps of 1/16.
constexpr int samples = 4;  // per axis, for smooth edges

struct Colour {
    float r, g, b;
};
constexpr Colour bubble_blue{0x4E / 255.0F, 0x73 / 255.0F, 0xDF / 255.0F};
constexpr Colour badge_blue{0x44 / 255.0F, 0x68 / 255.0F, 0xD6 / 255.0F};
constexpr Colour badge_red{0xE0 / 255.0F, 0x44 / 255.0F, 0x2F / 255.0F};

using Shape = std::function<bool(float x, float y)>;

// Premultiplied RGBA in floats, `size` pixels a side over the 32-unit design.
struct Canvas {
    explicit Canvas(int side = tray_size) : size(side) {}

    // Must stay ahead of pixels, whose initialiser uses it.
    int size;
    std::vector<std::array<float, 4>> pixels = std::vector<std::array<float, 4>>(size * size, {0, 0, 0, 0});

    // Returns the share of the pixel inside the shape, from 0 to 1, by testing the centres of a 4
    // by 4 grid. At size 128 the first sample of column 10 lies at (10 + 0.125) * 0.25 = 2.53125
    // units.
    [[nodiscard]] float coverage(const Shape& shape, int px, int py) const {
        const float unit = design_size / static_cast<float>(size);
        int inside = 0;
        for (int sy = 0; sy < samples; ++sy) {
            for (int sx = 0; sx < samples; ++sx) {
                if (shape((px + (sx + 0.5F) / samples) * unit, (py + (sy + 0.5F) / samples) * unit)) ++inside;
            }
        }
        return static_cast<float>(inside) / (samples * samples);
    }

    // Lays the colour over what is there, so the order of paint calls matters. At full coverage,
    // opacity 0.6 on an empty pixel gives alpha 0.6, and a later coat at 1.0 replaces it entirely.
    void paint(const Shape& shape, Colour colour, float opacity) {
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const float a = coverage(shape, x, y) * opacity;
                auto& p = pixels[y * size + x];
                p = {colour.r * a + p[0] * (1 - a), colour.g * a + p[1] * (1 - a), colour.b * a + p[2] * (1 - a),
                     a + p[3] * (1 - a)};
            }
        }
    }

    void erase(const Shape& shape) {
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const float keep = 1 - coverage(shape, x, y);
                // Scales colour and alpha alike, which keeps the pixel premultiplied; a fully
                // covered one becomes transparent.
                for (auto& channel : pixels[y * size + x]) channel *= keep;
            }
        }
    }

    bool write(const std::string& path) const {
        std::vector<unsigned char> rgba(size * size * 4);
        for (int i = 0; i < size * size; ++i) {
            const auto& p = pixels[i];
            const float a = p[3];
            for (int c = 0; c < 3; ++c) {
                // PNG stores colour not multiplied by alpha, so it is divided out again, with 0
                // for empty pixels. The back bubble's red, 78/255 at alpha 0.6, is held as about
                // 0.184 and written as 78 with alpha 153.
                const float straight = a > 0 ? p[c] / a : 0;
                rgba[i * 4 + c] = static_cast<unsigned char>(std::lround(std::clamp(straight, 0.0F, 1.0F) * 255));
            }
            rgba[i * 4 + 3] = static_cast<unsigned char>(std::lround(std::clamp(a, 0.0F, 1.0F) * 255));
        }
        png_image image;
        // libpng's simplified interface expects a zeroed structure with the version set.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(size);
        image.height = static_cast<png_uint_32>(size);
        image.format = PNG_FORMAT_RGBA;
        // The row stride of 0 tells libpng that the rows are tightly packed.
        return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
    }
};

// Clamps the point to the rectangle shrunk by the radius and measures the distance to it, which
// rounds only the corners. For (2, 10, 22, 26, 5) the corner (2, 10) clamps to (7, 15); the
// squared distance 50 exceeds 25, so it is outside. The radius may not exceed half of either side,
// as std::clamp needs ordered bounds.
Shape rounded_rect(float left, float top, float right, float bottom, float radius) {
    return [=](float x, float y) {
        const float cx = std::clamp(x, left + radius, right - radius);
        const float cy = std::clamp(y, top + radius, bottom - radius);
        return x >= left && x <= right && y >= top && y <= bottom &&
               (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
}

Shape triangle(float ax, float ay, float bx, float by, float cx, float cy) {
    return [=](float x, float y) {
        // The sign tells on which side of an edge the point lies. Three equal signs mean inside,
        // whichever way round the corners are given, and a point on an edge counts as inside.
        const auto side = [](float x1, float y1, float x2, float y2, float x, float y) {
            return (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1);
        };
        const float d1 = side(ax, ay, bx, by, x, y), d2 = side(bx, by, cx, cy, x, y), d3 = side(cx, cy, ax, ay, x, y);
        return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
    };
}

Shape either(Shape a, Shape b) {
    // Captures copies of both shapes, so the result does not depend on the arguments' lifetime.
    return [=](float x, float y) { return a(x, y) || b(x, y); };
}

Shape stroke(float x1, float y1, float x2, float y2, float width) {
    return [=](float x, float y) {
        const float dx = x2 - x1, dy = y2 - y1;
        // Finds the nearest point of the segment as a fraction of its length. Clamping it gives
        // the stroke round ends. The two end points must differ, or this divides by zero.
        const float t = std::clamp(((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy), 0.0F, 1.0F);
        const float ex = x1 + t * dx - x, ey = y1 + t * dy - y;
        // Compares with half the width squared: a width of 2.3 reaches 1.15 units to each side.
        return ex * ex + ey * ey <= width * width / 4;
    };
}

Shape disc(float cx, float cy, float radius) {
    return [=](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; };
}

Shape ring(float cx, float cy, float outer, float inner) {
    return [=](float x, float y) {
        const float d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return d <= outer * outer && d >= inner * inner;
    };
}

Canvas idle_picture(int side = tray_size) {
    Canvas canvas(side);
    const Shape back = either(rounded_rect(12, 2, 30, 16, 4), triangle(23, 15, 28, 15, 27.5F, 20));
    // Painted first and fainter, so that the front bubble covers it where they overlap.
    canvas.paint(back, bubble_blue, 0.6F);
    const Shape front = either(rounded_rect(2, 10, 22, 26, 5), triangle(5, 25, 11, 25, 4, 31));
    const Shape letter = either(either(stroke(12, 12.5F, 7.6F, 23.5F, 2.3F), stroke(12, 12.5F, 16.4F, 23.5F, 2.3F)),
                                stroke(9.4F, 20, 14.6F, 20, 1.9F));
    // The letter is left out of the front shape rather than erased from the canvas, so the back
    // bubble still shows through its top.
    canvas.paint([=](float x, float y) { return front(x, y) && !letter(x, y); }, bubble_blue, 1.0F);
    return canvas;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tray_icon_generator <folder>\n", stderr);
        return 2;
    }
    const std::string folder = argv[1];
    constexpr float badge_x = 25, badge_y = 7;

    Canvas idle = idle_picture();
    Canvas busy = idle_picture();
    // Clears more than the badge fills, leaving a transparent gap of 1.5 units between the bubbles
    // and the ring of radius 6.5. The ring's hole is cleared too. The badge reaches x = 31.5 and y
    // = 0.5, just within the picture.
    busy.erase(disc(badge_x, badge_y, 8));
    busy.paint(ring(badge_x, badge_y, 6.5F, 4), badge_blue, 1.0F);
    Canvas error = idle_picture();
    // The same gap of 1.5 units around a dot of radius 6.
    error.erase(disc(badge_x, badge_y, 7.5F));
    error.paint(disc(badge_x, badge_y, 6), badge_red, 1.0F);

    // Stops at the first failure and leaves the files already written. The folder is not created
    // here, so it must exist.
    const bool written = idle.write(folder + "/tray_idle.png") && busy.write(folder + "/tray_busy.png") &&
                         error.write(folder + "/tray_error.png") &&
                         idle_picture(window_icon_size).write(folder + "/window_icon.png");
    if (!written) std::fputs("tray_icon_generator: a file could not be written\n", stderr);
    // Exit status 1 means a failed write, as opposed to 2 for wrong arguments.
    return written ? 0 : 1;
}
