// Readers of the pictures a user drops in or pastes: the header sniffing and the decoders.
#include "core/vision/decode.h"
#include "core/vision/header.h"
#include "fuzz/targets.h"

#include <cstring>
#include <optional>

namespace vellumary::fuzz {

namespace {

// Larger pictures decode correctly but slowly; the fuzzer gains nothing from them.
constexpr uint64_t pixel_cap = 1024 * 1024;

// The row reader gives the rows of the whole decode, and fails exactly where it fails.
void jpeg_rows_match(Bytes bytes, const std::optional<Picture>& whole) {
    decode::JpegRows rows(bytes);
    if (!rows.ready()) return;
    require(!whole || (whole->channels == 3 && whole->width == rows.width() && whole->height == rows.height()),
            "the row reader sees another layout");
    const std::size_t row_bytes = std::size_t{rows.width()} * 3;
    for (uint32_t y = 0; y < rows.height(); ++y) {
        const uint8_t* row = rows.row(y);
        if (row == nullptr) {
            require(!whole, "the row reader failed on a picture that decodes");
            return;
        }
        if (whole) {
            require(std::memcmp(row, whole->samples8.data() + y * row_bytes, row_bytes) == 0,
                    "the row reader gives other pixels");
        }
    }
    require(rows.finish() == whole.has_value(), "the row reader and the decoder disagree");
}

}  // namespace

void image_header(Bytes bytes) {
    const auto found = header::sniff(bytes);
    static_cast<void>(header::tiff_orientation(bytes));
    if (!found) return;
    require(found->width >= 1 && found->height >= 1 && found->width < (1U << 31) && found->height < (1U << 31),
            "sniffed side out of bounds");
    static_cast<void>(header::is_complete(bytes, found->format));
    const auto orientation = header::exif_orientation(bytes, found->format);
    require(!orientation || (*orientation >= 1 && *orientation <= 8), "orientation out of range");
}

void image_decode(Bytes bytes) {
    const auto found = header::sniff(bytes);
    if (!found || uint64_t{found->width} * found->height > pixel_cap) return;
    const auto picture = decode::decode(bytes, found->format);
    if (found->format == ImageFormat::Jpeg) jpeg_rows_match(bytes, picture);
    if (!picture) return;
    const uint64_t samples = picture->sample_count();
    const uint64_t kept = picture->depth == 8 ? picture->samples8.size() : picture->samples16.size();
    require(kept == samples, "decoded samples do not fill the picture");
}

}  // namespace vellumary::fuzz
