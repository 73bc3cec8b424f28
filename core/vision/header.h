// What an image file is, read from its first bytes without decoding: the format and the size,
// whether the file is whole, and the EXIF orientation its container carries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vellumary {

// The numbers index the MIME type table of the vision requests.
enum class ImageFormat : uint8_t { Png = 0, Jpeg = 1, WebP = 2 };

struct ImageHeader {
    uint32_t width = 0;  // each side at least 1 and below 2^31
    uint32_t height = 0;
    ImageFormat format = ImageFormat::Png;
    bool operator==(const ImageHeader&) const = default;
};

namespace header {

using Bytes = std::span<const uint8_t>;

// Every reader below takes raw outside bytes of any length and never reads past them.
[[nodiscard]] std::optional<ImageHeader> sniff(Bytes bytes);

// The file is whole for its format: a PNG up to its "IEND" chunk, a JPEG with an end-of-image
// marker after its start of scan, a WebP at least as long as its RIFF size.
[[nodiscard]] bool is_complete(Bytes bytes, ImageFormat format);

// The EXIF orientation (1 to 8) of the file's own EXIF block: a JPEG's APP1 "Exif" segment, a PNG's
// "eXIf" chunk, a WebP's "EXIF" chunk. None when there is no block or no valid tag.
[[nodiscard]] std::optional<uint8_t> exif_orientation(Bytes bytes, ImageFormat format);

// The orientation tag (0x0112) of a TIFF-structured EXIF block ("II*\0" or "MM\0*" first).
[[nodiscard]] std::optional<uint8_t> tiff_orientation(Bytes tiff);

}  // namespace header

}  // namespace vellumary
