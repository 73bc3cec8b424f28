// A decoded picture in memory, and the conversions and turns that the preparation applies to it.
#pragma once

#include <cstdint>
#include <vector>

namespace vellumary {

// Interleaved samples, rows top to bottom without padding. Channels: 1 grey, 2 grey with alpha,
// 3 RGB, 4 RGBA (alpha straight, not premultiplied). Depth 8 keeps `samples8`, depth 16 `samples16`.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 3;
    uint8_t depth = 8;
    std::vector<uint8_t> samples8;
    std::vector<uint16_t> samples16;

    [[nodiscard]] bool has_alpha() const { return channels == 2 || channels == 4; }
    [[nodiscard]] uint64_t sample_count() const { return uint64_t{width} * height * channels; }
};

namespace picture {

// 8-bit RGB, dropping any alpha (grey is spread to the three channels; 16 bits are rounded).
[[nodiscard]] Picture to_rgb8(Picture source);
// 8-bit RGBA; a picture without alpha becomes opaque.
[[nodiscard]] Picture to_rgba8(Picture source);

// Turns or mirrors the picture as the EXIF orientation (2 to 8) says; 1 and unknown values leave it.
void apply_orientation(Picture& picture, uint8_t orientation);

// True when the orientation swaps width and height (5 to 8).
[[nodiscard]] constexpr bool orientation_swaps_sides(uint8_t orientation) { return orientation >= 5 && orientation <= 8; }

}  // namespace picture

}  // namespace vellumary
