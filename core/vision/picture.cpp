/*
 * Converts decoded pictures to 8-bit RGB or RGBA and turns them upright. The conversions go
 * through `convert8` unless the layout already matches, in which case the picture is handed back
 * as it came. `apply_orientation` rebuilds the sample vector of the picture's depth through
 * `turned`, which asks `SourceOf` where each output pixel comes from.
 */
#include "core/vision/picture.h"

#include <utility>

namespace vellumary::picture {

namespace {

// Rounds to nearest by adding half the divisor: 128 gives 0 and 129 gives 1. The largest sum,
// 65535 * 255 + 32767, fits in 32 bits.
[[nodiscard]] uint8_t narrow(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} * 255 + 32767) / 65535); }

[[nodiscard]] uint8_t sample8(const Picture& p, std::size_t at) {
    return p.depth == 16 ? narrow(p.samples16[at]) : p.samples8[at];
}

// Converts to 8 bits with `out_channels` (3 or 4) per pixel.
Picture convert8(const Picture& source, uint8_t out_channels) {
    Picture out{source.width, source.height, out_channels, 8, {}, {}};
    const std::size_t pixels = std::size_t{source.width} * source.height;
    out.samples8.resize(pixels * out_channels);
    const std::size_t in_channels = source.channels;
    const bool grey = in_channels <= 2;
    for (std::size_t p = 0; p < pixels; ++p) {
        const std::size_t in = p * in_channels;
        uint8_t* o = out.samples8.data() + p * out_channels;
        if (grey) {
            o[0] = o[1] = o[2] = sample8(source, in);
        } else {
            o[0] = sample8(source, in);
            o[1] = sample8(source, in + 1);
            o[2] = sample8(source, in + 2);
        }
        // Alpha is the last channel of the source, index 1 for grey with alpha and 3 for RGBA.
        if (out_channels == 4) o[3] = source.has_alpha() ? sample8(source, in + in_channels - 1) : uint8_t{255};
    }
    return out;
}

// `w` and `h` are the sides before the turn. For orientation 6 on a 4 by 2 picture, the output is
// 2 by 4 and its (0, 0) shows source (0, 1), the bottom left: a clockwise quarter turn.
struct SourceOf {
    uint8_t orientation;
    uint32_t w;
    uint32_t h;
    // The source pixel that the turned picture shows at (x, y).
    [[nodiscard]] std::pair<uint32_t, uint32_t> operator()(uint32_t x, uint32_t y) const {
        switch (orientation) {
            case 2: return {w - 1 - x, y};
            case 3: return {w - 1 - x, h - 1 - y};
            case 4: return {x, h - 1 - y};
            case 5: return {y, x};
            case 6: return {y, h - 1 - x};
            case 7: return {w - 1 - y, h - 1 - x};
            case 8: return {w - 1 - y, x};
            default: return {x, y};
        }
    }
};

template <typename Sample>
std::vector<Sample> turned(const std::vector<Sample>& in, const Picture& p, uint8_t orientation) {
    const bool swap = orientation_swaps_sides(orientation);
    const uint32_t out_w = swap ? p.height : p.width;
    const uint32_t out_h = swap ? p.width : p.height;
    const std::size_t c = p.channels;
    const SourceOf source_of{orientation, p.width, p.height};
    std::vector<Sample> out(in.size());
    // Output pixels are visited in storage order, so one advancing pointer fills the vector
    // without gaps.
    Sample* o = out.data();
    for (uint32_t y = 0; y < out_h; ++y) {
        for (uint32_t x = 0; x < out_w; ++x) {
            const auto [sx, sy] = source_of(x, y);
            const Sample* s = in.data() + (std::size_t{sy} * p.width + sx) * c;
            for (std::size_t k = 0; k < c; ++k) *o++ = s[k];
        }
    }
    return out;
}

}  // namespace

Picture to_rgb8(Picture source) {
    if (source.channels == 3 && source.depth == 8) return source;
    return convert8(source, 3);
}

Picture to_rgba8(Picture source) {
    if (source.channels == 4 && source.depth == 8) return source;
    return convert8(source, 4);
}

void apply_orientation(Picture& p, uint8_t orientation) {
    if (orientation < 2 || orientation > 8) return;
    if (p.depth == 16) {
        p.samples16 = turned(p.samples16, p, orientation);
    } else {
        p.samples8 = turned(p.samples8, p, orientation);
    }
    // The sides are swapped last because `turned` reads the old ones from `p`.
    if (orientation_swaps_sides(orientation)) std::swap(p.width, p.height);
}

}  // namespace vellumary::picture
