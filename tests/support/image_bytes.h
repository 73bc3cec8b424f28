// Test images: the fixtures made by real programs, and hand-built headers for the bad-input cases.
#pragma once

#include "core/vision/picture.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vellumary::test {

using ByteVector = std::vector<uint8_t>;

[[nodiscard]] ByteVector file_bytes(const std::filesystem::path& path);

// VELLUMARY_SOURCE_DIR is defined for the test binaries only, hence inline there.
#ifdef VELLUMARY_SOURCE_DIR
[[nodiscard]] inline ByteVector image_fixture(std::string_view name) {
    return file_bytes(std::filesystem::path(VELLUMARY_SOURCE_DIR) / "tests/core/vision/fixtures" / std::string(name));
}
#endif

// A PNG of the given chunks, each with its CRC; `image_data` goes into one IDAT.
[[nodiscard]] ByteVector png_file(uint32_t width, uint32_t height, const ByteVector& image_data, bool with_end = true);
// The start of a JPEG: SOI and a baseline frame header of the size.
[[nodiscard]] ByteVector jpeg_frame_header(uint32_t width, uint32_t height);
// A WebP of the extended kind with the canvas size (each side 1 to 2^24).
[[nodiscard]] ByteVector webp_extended_header(uint32_t width, uint32_t height);

struct Rgba {
    int r, g, b, a;
};
[[nodiscard]] Rgba pixel_at(const Picture& picture, uint32_t x, uint32_t y);
// Each channel within `tolerance`.
[[nodiscard]] bool near(Rgba got, Rgba want, int tolerance);
std::string describe(Rgba colour);

// A picture of random noise, which no encoder can make small.
[[nodiscard]] Picture noise_picture(uint32_t width, uint32_t height, uint8_t channels, uint32_t seed);

}  // namespace vellumary::test
