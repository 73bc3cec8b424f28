// Points, rectangles, corner radii and premultiplied colours in logical points.
#pragma once
#include <algorithm>
#include <cstdint>

namespace vellumary::toolkit {

// Does the arithmetic of placement and colour with small constexpr values whose operations return
// new values instead of changing the old. Rect is built on Vec2 and does not force min to stay
// below max, so a missing overlap or too large a shrink shows as a negative size. Rgba holds its
// channels multiplied by alpha and converts to and from straight alpha only in its two packing
// functions.
struct Vec2 {
    float x = 0;
    float y = 0;
    friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.y * k}; }
    friend constexpr bool operator==(Vec2, Vec2) = default;
};

struct Rect {
    Vec2 min;
    Vec2 max;
    [[nodiscard]] static constexpr Rect from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }
    // Large but finite, so that width() and center() give finite numbers where infinite edges
    // would give infinity or NaN.
    [[nodiscard]] static constexpr Rect everything() { return {{-1e30f, -1e30f}, {1e30f, 1e30f}}; }
    [[nodiscard]] constexpr float width() const { return max.x - min.x; }
    [[nodiscard]] constexpr float height() const { return max.y - min.y; }
    [[nodiscard]] constexpr Vec2 size() const { return {width(), height()}; }
    [[nodiscard]] constexpr Vec2 center() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
    [[nodiscard]] constexpr Rect translate(Vec2 d) const { return {min + d, max + d}; }
    [[nodiscard]] constexpr Rect expand(float d) const { return {{min.x - d, min.y - d}, {max.x + d, max.y + d}}; }
    // Shrinking by more than half the size turns the rectangle inside out: a width of 10 shrunk by
    // 6 becomes -2.
    [[nodiscard]] constexpr Rect shrink(float d) const { return expand(-d); }
    // The right and bottom edges are outside, so a point on the edge shared by two neighbours
    // belongs to just one of them.
    [[nodiscard]] constexpr bool contains(Vec2 p) const {
        return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
    }
    // Without an overlap the result is inverted: x ranges 0 to 10 and 20 to 30 give min 20 and max
    // 10, and contains() is then false for each point.
    [[nodiscard]] constexpr Rect intersect(Rect o) const {
        return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
    }
    friend constexpr bool operator==(Rect, Rect) = default;
};

// Radii of the four corners in px: north-west, north-east, south-west, south-east.
struct Rounding {
    std::uint8_t nw = 0;
    std::uint8_t ne = 0;
    std::uint8_t sw = 0;
    std::uint8_t se = 0;
    [[nodiscard]] static constexpr Rounding same(std::uint8_t r) { return {r, r, r, r}; }
    friend constexpr bool operator==(Rounding, Rounding) = default;
};

// Four 8-bit channels with red, green and blue premultiplied by alpha.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    // Takes 0xRRGGBB; at full alpha the premultiplied and straight channels are the same.
    [[nodiscard]] static constexpr Rgba opaque(std::uint32_t rgb) {
        return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb), 255};
    }
    [[nodiscard]] static constexpr Rgba white() { return {255, 255, 255, 255}; }
    [[nodiscard]] static constexpr Rgba black() { return {0, 0, 0, 255}; }
    [[nodiscard]] static constexpr Rgba transparent() { return {0, 0, 0, 0}; }
    // The straight-alpha form the renderer blends with (SRC_ALPHA, ONE_MINUS_SRC_ALPHA), packed ABGR.
    [[nodiscard]] constexpr std::uint32_t straight_abgr() const {
        // Avoids dividing by zero below.
        if (a == 0) return 0;
        // Adding a / 2 rounds to the nearest: a channel of 64 at alpha 128 gives (16320 + 64) /
        // 128 = 128. The cap holds a channel greater than its alpha at 255.
        auto un = [this](std::uint8_t c) { return static_cast<std::uint32_t>(std::min(255, (c * 255 + a / 2) / a)); };
        return un(r) | (un(g) << 8) | (un(b) << 16) | (static_cast<std::uint32_t>(a) << 24);
    }
    [[nodiscard]] static constexpr Rgba from_straight_abgr(std::uint32_t c) {
        auto a = static_cast<std::uint8_t>(c >> 24);
        // Straight 128 at alpha 128 goes back to 64. Low alphas lose detail: at alpha 1 each
        // channel becomes 0 up to 127 and 1 from 128 on.
        auto pre = [a](std::uint32_t v) { return static_cast<std::uint8_t>(((v & 0xFF) * a + 127) / 255); };
        return {pre(c), pre(c >> 8), pre(c >> 16), a};
    }
    friend constexpr bool operator==(Rgba, Rgba) = default;
};

}  // namespace vellumary::toolkit
