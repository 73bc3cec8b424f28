// An image made ready for a vision model: checked before decoding, reduced so that its longer side
// fits the provider's limit, and encoded as PNG, or as JPEG shrinking further when the PNG is too large.
#pragma once

#include "core/vision/header.h"
#include "core/vision/picture.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

namespace vellumary {

struct EncodedImage {
    std::vector<uint8_t> bytes;
    uint32_t width = 0;
    uint32_t height = 0;
    ImageFormat format = ImageFormat::Png;  // Png or Jpeg
};

struct PreparedImage {
    std::vector<uint8_t> bytes;
    uint32_t width = 0;  // of the encoded picture
    uint32_t height = 0;
    ImageFormat format = ImageFormat::Png;  // Png or Jpeg
    // The header's size, swapped when the orientation tag turned the picture.
    uint32_t source_width = 0;
    uint32_t source_height = 0;
    bool reduced = false;
};

struct PrepareError {
    enum class Kind : uint8_t { Unreadable, TooLarge };
    Kind kind;
    uint32_t source_width = 0;  // both 0 when the header was not recognised
    uint32_t source_height = 0;
    bool operator==(const PrepareError&) const = default;
};

namespace prepare {

inline constexpr uint64_t max_input_bytes = 20'971'520;
inline constexpr uint64_t max_header_pixels = 64'000'000;
// Source width times target height times four 32-bit floats.
inline constexpr uint64_t max_resample_bytes = 512'000'000;
inline constexpr uint64_t resample_bytes_per_pixel = 16;
inline constexpr uint32_t smallest_shrunk_side = 512;

struct Size {
    uint32_t width;
    uint32_t height;
    bool operator==(const Size&) const = default;
};

// Never enlarges; each side scaled by limit / longer side, ties to even, at least 1.
[[nodiscard]] Size target_size(uint32_t width, uint32_t height, uint32_t side_limit);

[[nodiscard]] std::expected<PreparedImage, PrepareError> prepare_image(header::Bytes bytes, uint64_t byte_limit,
                                                                       uint32_t side_limit);

// The longer side of the next, smaller JPEG: three quarters, and 512 below 513. Not smaller than
// the side it is given once that is 512 or less.
[[nodiscard]] uint32_t shrunk_side(uint32_t side);

// One decode, reduction and encoding of the bytes.
[[nodiscard]] std::optional<EncodedImage> render(header::Bytes bytes, uint32_t side_limit, bool as_jpeg);

// The pixel steps of `render`.
// 8-bit RGB; alpha composed over white in integers.
[[nodiscard]] Picture flatten_on_white(Picture picture);
// A picture without alpha resampled in its own channels to 8 bits.
[[nodiscard]] Picture resize_plain(const Picture& picture, Size target);
// From 8-bit RGBA: premultiplied floats (four per pixel), resampled and clamped to 0..1.
[[nodiscard]] std::vector<float> resize_premultiplied(const Picture& rgba, Size target);
// Premultiplied floats back to 8-bit straight RGBA.
[[nodiscard]] Picture unpremultiply(const std::vector<float>& premultiplied, Size size);
[[nodiscard]] std::optional<EncodedImage> encode(const Picture& picture, bool as_jpeg);

}  // namespace prepare

}  // namespace vellumary
