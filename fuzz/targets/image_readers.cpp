// Readers of the pictures a user drops in or pastes: the header sniffing and the decoders.
#include "core/vision/decode.h"
#include "core/vision/header.h"
#include "fuzz/targets.h"

namespace vellumary::fuzz {

namespace {

// Larger pictures decode correctly but slowly; the fuzzer gains nothing from them.
constexpr uint64_t pixel_cap = 1024 * 1024;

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
    if (!picture) return;
    const uint64_t samples = picture->sample_count();
    const uint64_t kept = picture->depth == 8 ? picture->samples8.size() : picture->samples16.size();
    require(kept == samples, "decoded samples do not fill the picture");
}

}  // namespace vellumary::fuzz
