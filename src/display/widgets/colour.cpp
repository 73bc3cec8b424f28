/*
 * Mixes, scales and masks colours one byte channel at a time, alpha included, which keeps
 * premultiplied colours consistent.
 */
#include "src/display/widgets/colour.h"

#include <algorithm>

namespace vellumary::widgets {
namespace {

// Adding a half before the cast truncates makes it round to nearest; the clamp must come first,
// since casting an out-of-range float is undefined.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

Rgba mix(Rgba a, Rgba b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    auto m = [t](std::uint8_t x, std::uint8_t y) { return to_byte(x * (1.0f - t) + y * t); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

Rgba lighten(Rgba c, float s) { return mix(c, Rgba::white(), s); }

Rgba darken(Rgba c, float s) { return mix(c, Rgba::black(), s); }

Rgba scale(Rgba c, float k) {
    auto m = [k](std::uint8_t x) { return to_byte(x * k); };
    return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

Rgba coverage(Rgba c, std::uint8_t a) {
    // Multiplying by 32897 and shifting by 23 divides by 255 without a division. The largest
    // product, 65152 * 32897, still fits in 32 unsigned bits. For x = 200 and a = 128 the result
    // is 100.
    auto m = [a](std::uint8_t x) { return static_cast<std::uint8_t>(((x * a + 127u) * 32897u) >> 23); };
    return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

}  // namespace vellumary::widgets
