#include "src/display/toolkit/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace vellumary::toolkit::raster {

void Canvas::resize(int new_width, int new_height) {
    width = std::max(new_width, 0);
    height = std::max(new_height, 0);
    pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

void Canvas::clear(std::uint32_t rgb) { std::ranges::fill(pixels, rgb); }

void Canvas::clear(std::uint32_t rgb, const Clip& area) {
    const int left = std::max(area.left, 0), right = std::min(area.right, width);
    if (left >= right) return;
    for (int y = std::max(area.top, 0); y < std::min(area.bottom, height); ++y) {
        std::uint32_t* row = pixels.data() + static_cast<std::size_t>(y) * width;
        std::fill(row + left, row + right, rgb);
    }
}

namespace {

// Colour channels and alpha in 0…255, as floats so that they interpolate.
struct Colour {
    float r, g, b, a;
};

Colour unpack(std::uint32_t rgba) {
    return {static_cast<float>(rgba & 0xff), static_cast<float>((rgba >> 8) & 0xff),
            static_cast<float>((rgba >> 16) & 0xff), static_cast<float>(rgba >> 24)};
}

// What is interpolated across a triangle, at a point.
struct Attributes {
    Colour colour;
    float u, v;
};

Attributes attributes_of(const ImDrawVert& vertex) { return {unpack(vertex.col), vertex.uv.x, vertex.uv.y}; }

// An attribute's plane over the triangle: value = at_origin + per_x * x + per_y * y.
struct Plane {
    float at_origin = 0, per_x = 0, per_y = 0;
    [[nodiscard]] float at(float x, float y) const { return at_origin + per_x * x + per_y * y; }
};

struct Planes {
    std::array<Plane, 6> planes;  // r, g, b, a, u, v
};

Plane plane_through(const std::array<ImVec2, 3>& p, const std::array<float, 3>& f, double area) {
    const double d1 = f[1] - f[0], d2 = f[2] - f[0];
    const double per_x = (d1 * (p[2].y - p[0].y) - d2 * (p[1].y - p[0].y)) / area;
    const double per_y = (d2 * (p[1].x - p[0].x) - d1 * (p[2].x - p[0].x)) / area;
    return {static_cast<float>(f[0] - per_x * p[0].x - per_y * p[0].y), static_cast<float>(per_x), static_cast<float>(per_y)};
}

Planes planes_of(const std::array<ImVec2, 3>& p, const std::array<Attributes, 3>& a, double area) {
    Planes out;
    const auto each = [&](auto field) { return std::array<float, 3>{field(a[0]), field(a[1]), field(a[2])}; };
    out.planes[0] = plane_through(p, each([](const Attributes& x) { return x.colour.r; }), area);
    out.planes[1] = plane_through(p, each([](const Attributes& x) { return x.colour.g; }), area);
    out.planes[2] = plane_through(p, each([](const Attributes& x) { return x.colour.b; }), area);
    out.planes[3] = plane_through(p, each([](const Attributes& x) { return x.colour.a; }), area);
    out.planes[4] = plane_through(p, each([](const Attributes& x) { return x.u; }), area);
    out.planes[5] = plane_through(p, each([](const Attributes& x) { return x.v; }), area);
    return out;
}

std::uint8_t channel(float value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f); }

Colour white() { return {255, 255, 255, 255}; }

Colour texel(const Texture& texture, int x, int y) {
    x = std::clamp(x, 0, texture.width - 1);
    y = std::clamp(y, 0, texture.height - 1);
    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(texture.width) + static_cast<std::size_t>(x);
    if (!texture.rgba.empty()) return unpack(texture.rgba[at]);
    return {255, 255, 255, static_cast<float>(texture.coverage[at])};
}

Colour mix(const Colour& a, const Colour& b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Clamped to the edge; bilinear filtering weighs the four texels around the point.
Colour sample(const Texture* texture, float u, float v) {
    if (texture == nullptr || texture->width <= 0 || texture->height <= 0) return white();
    const float x = u * static_cast<float>(texture->width);
    const float y = v * static_cast<float>(texture->height);
    if (!texture->linear) return texel(*texture, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    const float fx = x - 0.5f, fy = y - 0.5f;
    const float left = std::floor(fx), top = std::floor(fy);
    const int ix = static_cast<int>(left), iy = static_cast<int>(top);
    const Colour upper = mix(texel(*texture, ix, iy), texel(*texture, ix + 1, iy), fx - left);
    const Colour lower = mix(texel(*texture, ix, iy + 1), texel(*texture, ix + 1, iy + 1), fx - left);
    return mix(upper, lower, fy - top);
}

// A source colour ready for blending: its channels weighed by its alpha.
struct Source {
    std::uint32_t alpha = 0;
    std::uint32_t r = 0, g = 0, b = 0;  // channel × alpha
    std::uint32_t rgb = 0;              // the colour itself, for an opaque source
};

Source source_of(const Colour& colour) {
    Source s;
    s.alpha = channel(colour.a);
    const std::uint32_t r = channel(colour.r), g = channel(colour.g), b = channel(colour.b);
    s.r = r * s.alpha;
    s.g = g * s.alpha;
    s.b = b * s.alpha;
    s.rgb = (r << 16) | (g << 8) | b;
    return s;
}

// The source over a pixel, `keep` being what is left of the pixel (255 - the source's alpha).
std::uint32_t over(std::uint32_t pixel, const Source& source, std::uint32_t keep) {
    const std::uint32_t r = (source.r + ((pixel >> 16) & 0xff) * keep + 127) / 255;
    const std::uint32_t g = (source.g + ((pixel >> 8) & 0xff) * keep + 127) / 255;
    const std::uint32_t b = (source.b + (pixel & 0xff) * keep + 127) / 255;
    return (r << 16) | (g << 8) | b;
}

void blend(std::uint32_t& pixel, const Source& source) {
    if (source.alpha == 255) {
        pixel = source.rgb;
    } else if (source.alpha != 0) {
        pixel = over(pixel, source, 255 - source.alpha);
    }
}

// One source over a row of pixels, in a loop the compiler can vectorise.
void blend_span(std::uint32_t* pixels, int count, const Source& source) {
    if (source.alpha == 0) return;
    if (source.alpha == 255) {
        std::fill_n(pixels, count, source.rgb);
        return;
    }
    const std::uint32_t keep = 255 - source.alpha;
    for (int i = 0; i < count; ++i) pixels[i] = over(pixels[i], source, keep);
}

Colour modulate(const Colour& texel, const Colour& colour) {
    return {texel.r * colour.r / 255.0f, texel.g * colour.g / 255.0f, texel.b * colour.b / 255.0f,
            texel.a * colour.a / 255.0f};
}

// An edge from its upper end to its lower one, so that the two triangles sharing it find the same
// crossing on every row.
struct Edge {
    Edge(ImVec2 a, ImVec2 b) {
        const bool a_first = a.y < b.y || (a.y == b.y && a.x < b.x);
        top = a_first ? a : b;
        const ImVec2 bottom = a_first ? b : a;
        slope = (static_cast<double>(bottom.x) - top.x) / (static_cast<double>(bottom.y) - top.y);
    }
    [[nodiscard]] double x_at(double y) const { return top.x + (y - top.y) * slope; }
    ImVec2 top;
    double slope = 0;  // infinite for a level edge, which no row crosses
};

// The first pixel whose centre is at or after `position`.
int first_centre_at_or_after(double position) { return static_cast<int>(std::ceil(position - 0.5)); }

bool same_colour(const std::array<Attributes, 3>& a) {
    const auto equal = [](const Colour& x, const Colour& y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; };
    return equal(a[0].colour, a[1].colour) && equal(a[1].colour, a[2].colour);
}

bool same_texel(const std::array<Attributes, 3>& a) {
    return a[0].u == a[1].u && a[1].u == a[2].u && a[0].v == a[1].v && a[1].v == a[2].v;
}

// Whether the triangle shows its texture at its own size, upright: glyphs and most pictures, whose
// texels then step one a pixel and keep their filter weights along a row.
bool texel_per_pixel(const Planes& planes, const Texture* texture) {
    if (texture == nullptr || texture->width <= 0 || texture->height <= 0) return false;
    constexpr float tolerance = 1e-4f;
    const auto w = static_cast<float>(texture->width), h = static_cast<float>(texture->height);
    return std::abs(planes.planes[4].per_x * w - 1) < tolerance && std::abs(planes.planes[4].per_y * w) < tolerance &&
           std::abs(planes.planes[5].per_y * h - 1) < tolerance && std::abs(planes.planes[5].per_x * h) < tolerance;
}

// RGBA texels (x, y) and (x + 1, y) of row y, clamped, weighed 256 - weight and weight.
std::array<std::uint32_t, 4> row_mix(const Texture& texture, int x, int y, std::uint32_t weight) {
    y = std::clamp(y, 0, texture.height - 1);
    const int left = std::clamp(x, 0, texture.width - 1), right = std::clamp(x + 1, 0, texture.width - 1);
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(texture.width);
    const std::uint32_t l = texture.rgba[row + left], r = texture.rgba[row + right];
    std::array<std::uint32_t, 4> out{};
    for (int c = 0; c < 4; ++c) out[c] = ((l >> (8 * c)) & 0xff) * (256 - weight) + ((r >> (8 * c)) & 0xff) * weight;
    return out;
}

class Triangle {
public:
    Triangle(const std::array<ImVec2, 3>& points, const std::array<Attributes, 3>& attributes, double area,
             const Texture* texture)
        : planes_(planes_of(points, attributes, area)), texture_(texture) {
        // Filled shapes sample the atlas's white texel at every corner: one texel for the whole
        // triangle, and with one colour too, one source for every pixel.
        if (same_texel(attributes)) texel_ = sample(texture, attributes[0].u, attributes[0].v);
        level_colour_ = std::all_of(planes_.planes.begin(), planes_.planes.begin() + 4,
                                    [](const Plane& plane) { return plane.per_x == 0; });
        if (same_colour(attributes)) {
            if (texel_) solid_ = source_of(modulate(*texel_, attributes[0].colour));
            else if (texel_per_pixel(planes_, texture)) tint_ = attributes[0].colour;
        }
    }

    void span(std::uint32_t* row, int y, int from, int to) const {
        if (solid_) return blend_span(row + from, to - from, *solid_);
        if (tint_) return tinted_span(row, y, from, to);
        const float cx = static_cast<float>(from) + 0.5f, cy = static_cast<float>(y) + 0.5f;
        if (texel_ && level_colour_) {
            // A vertical gradient: one source for the whole row.
            const Colour colour{planes_.planes[0].at(cx, cy), planes_.planes[1].at(cx, cy), planes_.planes[2].at(cx, cy),
                                planes_.planes[3].at(cx, cy)};
            return blend_span(row + from, to - from, source_of(modulate(*texel_, colour)));
        }
        std::array<float, 6> value{};
        std::array<float, 6> step{};
        for (std::size_t i = 0; i < value.size(); ++i) {
            value[i] = planes_.planes[i].at(cx, cy);
            step[i] = planes_.planes[i].per_x;
        }
        for (int x = from; x < to; ++x) {
            const Colour colour{value[0], value[1], value[2], value[3]};
            const Colour seen = texel_ ? *texel_ : sample(texture_, value[4], value[5]);
            blend(row[x], source_of(modulate(seen, colour)));
            for (std::size_t i = 0; i < value.size(); ++i) value[i] += step[i];
        }
    }

private:
    // One colour over a texture at its own size: the texel column steps one a pixel, and the
    // bilinear weights are the same for the whole row.
    void tinted_span(std::uint32_t* row, int y, int from, int to) const {
        const Texture& texture = *texture_;
        const float cx = static_cast<float>(from) + 0.5f, cy = static_cast<float>(y) + 0.5f;
        const float half = texture.linear ? 0.5f : 0.0f;
        const float tx = planes_.planes[4].at(cx, cy) * static_cast<float>(texture.width) - half;
        const float ty = planes_.planes[5].at(cx, cy) * static_cast<float>(texture.height) - half;
        const float left = std::floor(tx), top = std::floor(ty);
        const auto weight = [&](float fraction) { return texture.linear ? static_cast<std::uint32_t>(fraction * 256.0f) : 0u; };
        const std::uint32_t wx = weight(tx - left), wy = weight(ty - top);
        const int ix = static_cast<int>(left), iy = static_cast<int>(top);
        const std::array<std::uint32_t, 4> tint{channel(tint_->r), channel(tint_->g), channel(tint_->b), channel(tint_->a)};
        if (texture.rgba.empty()) return covered_span(row, from, to, ix, iy, wx, wy, tint);
        for (int x = from; x < to; ++x) {
            const int column = ix + (x - from);
            const auto upper = row_mix(texture, column, iy, wx);
            const auto lower = wy == 0 ? upper : row_mix(texture, column, iy + 1, wx);
            Source source;
            std::array<std::uint32_t, 4> c{};
            for (int k = 0; k < 4; ++k) c[k] = ((upper[k] * (256 - wy) + lower[k] * wy + 32768) >> 16) * tint[k] / 255;
            source.alpha = c[3];
            if (source.alpha == 0) continue;
            source.r = c[0] * c[3];
            source.g = c[1] * c[3];
            source.b = c[2] * c[3];
            source.rgb = (c[0] << 16) | (c[1] << 8) | c[2];
            blend(row[x], source);
        }
    }

    // The same over a coverage texture (glyph pages): only the alpha varies.
    void covered_span(std::uint32_t* row, int from, int to, int ix, int iy, std::uint32_t wx, std::uint32_t wy,
                      const std::array<std::uint32_t, 4>& tint) const {
        const Texture& texture = *texture_;
        const auto texel_row = [&](int y) {
            return texture.coverage.data() + static_cast<std::size_t>(std::clamp(y, 0, texture.height - 1)) * texture.width;
        };
        const std::uint8_t* upper = texel_row(iy);
        const std::uint8_t* lower = texel_row(iy + 1);
        const int last = texture.width - 1;
        Source source;
        source.rgb = (tint[0] << 16) | (tint[1] << 8) | tint[2];
        for (int x = from; x < to; ++x) {
            const int column = ix + (x - from);
            const int l = std::clamp(column, 0, last), r = std::clamp(column + 1, 0, last);
            const std::uint32_t top = upper[l] * (256 - wx) + upper[r] * wx;
            const std::uint32_t bottom = lower[l] * (256 - wx) + lower[r] * wx;
            const std::uint32_t coverage = (top * (256 - wy) + bottom * wy + 32768) >> 16;
            source.alpha = coverage * tint[3] / 255;
            if (source.alpha == 0) continue;
            source.r = tint[0] * source.alpha;
            source.g = tint[1] * source.alpha;
            source.b = tint[2] * source.alpha;
            blend(row[x], source);
        }
    }

    Planes planes_;
    const Texture* texture_;
    std::optional<Colour> texel_;
    std::optional<Source> solid_;
    std::optional<Colour> tint_;
    bool level_colour_ = false;  // the colour changes only from row to row
};

double signed_area(const std::array<ImVec2, 3>& p) {
    return (static_cast<double>(p[1].x) - p[0].x) * (static_cast<double>(p[2].y) - p[0].y) -
           (static_cast<double>(p[2].x) - p[0].x) * (static_cast<double>(p[1].y) - p[0].y);
}

std::optional<Triangle> triangle_of(const std::array<const ImDrawVert*, 3>& corners, const Texture* texture) {
    const std::array<ImVec2, 3> p{corners[0]->pos, corners[1]->pos, corners[2]->pos};
    const double area = signed_area(p);
    if (area == 0 || !std::isfinite(area)) return std::nullopt;
    return Triangle(p, {attributes_of(*corners[0]), attributes_of(*corners[1]), attributes_of(*corners[2])}, area, texture);
}

std::uint32_t* row_of(Canvas& canvas, int y) { return canvas.pixels.data() + static_cast<std::size_t>(y) * canvas.width; }

void fill(Canvas& canvas, const Clip& clip, const std::array<const ImDrawVert*, 3>& corners, const Texture* texture) {
    std::array<ImVec2, 3> p{corners[0]->pos, corners[1]->pos, corners[2]->pos};
    // A corner that is not a number makes no triangle.
    if (!std::ranges::all_of(p, [](ImVec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); })) return;
    std::ranges::sort(p, [](ImVec2 a, ImVec2 b) { return a.y < b.y; });
    // Rows whose centres lie in [top, bottom) of the triangle, within the clip.
    const int first_row = std::max(first_centre_at_or_after(p[0].y), clip.top);
    const int end_row = std::min(first_centre_at_or_after(p[2].y), clip.bottom);
    // A triangle beside the clip (most of them, when only a changed part is drawn) is set up for nothing.
    const float left = std::min({p[0].x, p[1].x, p[2].x}), right = std::max({p[0].x, p[1].x, p[2].x});
    if (first_row >= end_row || first_centre_at_or_after(left) >= clip.right || first_centre_at_or_after(right) <= clip.left) return;
    const std::optional<Triangle> triangle = triangle_of(corners, texture);
    if (!triangle) return;
    const Edge long_edge(p[0], p[2]);
    const Edge upper(p[0], p[1]);
    const Edge lower(p[1], p[2]);
    for (int y = first_row; y < end_row; ++y) {
        const double cy = y + 0.5;
        const Edge& short_edge = cy < p[1].y ? upper : lower;
        double a = long_edge.x_at(cy), b = short_edge.x_at(cy);
        if (a > b) std::swap(a, b);
        const int from = std::max(first_centre_at_or_after(a), clip.left);
        const int to = std::min(first_centre_at_or_after(b), clip.right);
        if (from < to) triangle->span(row_of(canvas, y), y, from, to);
    }
}

// The library's rectangles (glyphs, fills, pictures) come as two triangles over corners a, b, c, d
// clockwise from the top left, indexed (a, b, c) and (a, c, d). Drawn as one, they cover the same
// pixels as the two triangles would, with one set-up.
// A colour that changes from top to bottom only, or from left to right only, is as planar as the
// texture coordinates are.
bool is_upright_rectangle(const std::array<const ImDrawVert*, 4>& q) {
    const auto& [a, b, c, d] = q;
    const bool planar_colour = (a->col == b->col && c->col == d->col) || (a->col == d->col && b->col == c->col);
    return a->pos.y == b->pos.y && c->pos.y == d->pos.y && a->pos.x == d->pos.x && b->pos.x == c->pos.x &&
           a->uv.y == b->uv.y && c->uv.y == d->uv.y && a->uv.x == d->uv.x && b->uv.x == c->uv.x && planar_colour;
}

void fill_rectangle(Canvas& canvas, const Clip& clip, const std::array<const ImDrawVert*, 4>& q, const Texture* texture) {
    const float left = std::min(q[0]->pos.x, q[2]->pos.x), right = std::max(q[0]->pos.x, q[2]->pos.x);
    const float top = std::min(q[0]->pos.y, q[2]->pos.y), bottom = std::max(q[0]->pos.y, q[2]->pos.y);
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom)) return;
    const int from = std::max(first_centre_at_or_after(left), clip.left);
    const int to = std::min(first_centre_at_or_after(right), clip.right);
    const int first_row = std::max(first_centre_at_or_after(top), clip.top);
    const int end_row = std::min(first_centre_at_or_after(bottom), clip.bottom);
    if (from >= to || first_row >= end_row) return;
    const std::optional<Triangle> triangle = triangle_of({q[0], q[1], q[2]}, texture);
    if (!triangle) return;
    for (int y = first_row; y < end_row; ++y) {
        triangle->span(row_of(canvas, y), y, from, to);
    }
}

}  // namespace

void draw_triangles(Canvas& canvas, Clip clip, std::span<const ImDrawVert> vertices, std::span<const ImDrawIdx> indices,
                    const Texture* texture) {
    clip.left = std::max(clip.left, 0);
    clip.top = std::max(clip.top, 0);
    clip.right = std::min(clip.right, canvas.width);
    clip.bottom = std::min(clip.bottom, canvas.height);
    if (clip.left >= clip.right || clip.top >= clip.bottom) return;
    const auto vertex = [&](std::size_t i) { return indices[i] < vertices.size() ? &vertices[indices[i]] : nullptr; };
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        const std::array<const ImDrawVert*, 3> corners{vertex(i), vertex(i + 1), vertex(i + 2)};
        if (!corners[0] || !corners[1] || !corners[2]) continue;
        if (i + 5 < indices.size() && indices[i + 3] == indices[i] && indices[i + 4] == indices[i + 2]) {
            if (const ImDrawVert* d = vertex(i + 5)) {
                const std::array<const ImDrawVert*, 4> quad{corners[0], corners[1], corners[2], d};
                if (is_upright_rectangle(quad)) {
                    fill_rectangle(canvas, clip, quad, texture);
                    i += 3;
                    continue;
                }
            }
        }
        fill(canvas, clip, corners, texture);
    }
}

}  // namespace vellumary::toolkit::raster
