// PNG decoding into 8-bit RGBA pixels (clipboard images and the embedded tray icons).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vellumary::png {

struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, unmultiplied alpha
};

// Largest picture accepted, so that a hostile clipboard cannot make us allocate without bound:
// a few bytes of PNG may ask for any size. Eight 4K screens side by side still fit.
inline constexpr uint32_t max_side = 16384;
inline constexpr uint64_t max_pixels = 64ULL * 1024 * 1024;

// Any PNG (palette, grey, 16-bit, with or without alpha) becomes 8-bit RGBA; nullopt when the
// bytes are not a readable PNG or the picture is too large.
[[nodiscard]] std::optional<RgbaImage> decode(std::span<const unsigned char> bytes);

}  // namespace vellumary::png
