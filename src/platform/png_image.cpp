/*
 * Decodes a PNG through libpng's simplified API, checking the header's dimensions before
 * allocating for the pixels.
 */
#include "src/platform/png_image.h"

#include <png.h>

#include <cstring>

namespace vellumary::png {

std::optional<RgbaImage> decode(std::span<const unsigned char> bytes) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
    // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32. A 16384 x 16384 picture
    // passes the side limit but not the pixel limit.
    const uint64_t pixels = uint64_t{image.width} * image.height;
    if (pixels == 0 || image.width > max_side || image.height > max_side || pixels > max_pixels) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE depends on the format set just above.
    RgbaImage result{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return result;
}

}  // namespace vellumary::png
