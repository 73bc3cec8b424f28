// An image attached to the source pane: a pasted bitmap made a PNG, the prepared image for the
// request and the small preview the window shows.
#pragma once

#include "core/vision/header.h"
#include "core/vision/prepare.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace vellumary {

enum class ImageFailure : uint8_t { TooLarge, Unreadable, ReadFailed };

// Fits in 256 by 256 pixels; 8-bit straight RGBA, row by row.
struct ImagePreview {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

struct Attachment {
    std::variant<PreparedImage, ImageFailure> outcome;
    std::optional<ImagePreview> preview;
};

namespace attachment {

inline constexpr uint32_t preview_side = 256;

// Premultiplied 8-bit RGBA (as the clipboard gives it) to straight alpha, in place.
void unpremultiply_pasted(std::span<uint8_t> rgba);

// A pasted bitmap (premultiplied RGBA) as an 8-bit RGBA PNG; Unreadable when the pixels are fewer
// than the size needs or the encoding fails.
[[nodiscard]] std::expected<std::vector<uint8_t>, ImageFailure> encode_pasted(uint32_t width, uint32_t height,
                                                                             std::span<const uint8_t> premultiplied);

// The box-filter thumbnail of an encoded image, none when it cannot be decoded.
[[nodiscard]] std::optional<ImagePreview> preview(const PreparedImage& image);

[[nodiscard]] Attachment prepare_attachment(header::Bytes bytes, uint64_t byte_limit, uint32_t side_limit);

}  // namespace attachment

}  // namespace vellumary
