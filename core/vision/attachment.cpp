/*
 * Makes the data of an attached image: a PNG from pasted pixels, or an outcome with a small
 * preview from encoded bytes. Pasted pixels are copied, brought back to straight alpha and
 * encoded. Encoded bytes are prepared first, and the prepared image is then decoded again for the
 * preview and averaged down if a side is over the limit. No state is kept between calls.
 */
#include "core/vision/attachment.h"

#include "core/vision/decode.h"
#include "core/vision/encode.h"

#include <algorithm>
#include <cmath>

namespace vellumary::attachment {

namespace {

[[nodiscard]] uint32_t scaled_side(uint32_t side, double scale) {
    // Kept at 1 or more, so a thin image loses no side: 10000 by 10 at scale 0.0256 would round to
    // 256 by 0, and gives 256 by 1.
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(side * scale)));
}

// Each target pixel is the mean of the source pixels that fall into it.
ImagePreview box_thumbnail(const Picture& rgba, uint32_t tw, uint32_t th) {
    ImagePreview out{tw, th, std::vector<uint8_t>(std::size_t{tw} * th * 4)};
    for (uint32_t ty = 0; ty < th; ++ty) {
        const uint64_t y0 = uint64_t{ty} * rgba.height / th;
        // Boxes meet without a gap: 1000 rows brought to 256 give rows 0 to 2, then 3 to 6. The
        // maximum keeps a box from being empty, which would make `n` zero.
        const uint64_t y1 = std::max(y0 + 1, uint64_t{ty + 1} * rgba.height / th);
        for (uint32_t tx = 0; tx < tw; ++tx) {
            const uint64_t x0 = uint64_t{tx} * rgba.width / tw;
            const uint64_t x1 = std::max(x0 + 1, uint64_t{tx + 1} * rgba.width / tw);
            uint64_t sums[4] = {};
            for (uint64_t y = y0; y < y1; ++y) {
                const uint8_t* s = rgba.samples8.data() + (y * rgba.width + x0) * 4;
                for (uint64_t x = x0; x < x1; ++x, s += 4) {
                    for (int c = 0; c < 4; ++c) sums[c] += s[c];
                }
            }
            const uint64_t n = (y1 - y0) * (x1 - x0);
            uint8_t* o = out.rgba.data() + (std::size_t{ty} * tw + tx) * 4;
            for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>((sums[c] + n / 2) / n);
        }
    }
    return out;
}

}  // namespace

void unpremultiply_pasted(std::span<uint8_t> rgba) {
    for (std::size_t p = 0; p + 4 <= rgba.size(); p += 4) {
        const uint8_t a = rgba[p + 3];
        // Alpha 0 would divide by zero, and alpha 255 changes nothing.
        if (a == 0 || a == 255) continue;
        const float factor = 255.0f / static_cast<float>(a);
        for (std::size_t c = 0; c < 3; ++c) {
            // 20 at alpha 51 becomes 100; 60 at alpha 51 would be 300, so the clamp stops it at
            // 255.
            const float v = std::min(255.0f, std::max(0.0f, static_cast<float>(rgba[p + c]) * factor + 0.5f));
            rgba[p + c] = static_cast<uint8_t>(v);
        }
    }
}

std::expected<std::vector<uint8_t>, ImageFailure> encode_pasted(uint32_t width, uint32_t height,
                                                               std::span<const uint8_t> premultiplied) {
    const uint64_t needed = uint64_t{width} * height * 4;
    if (width == 0 || height == 0 || needed > premultiplied.size()) return std::unexpected(ImageFailure::Unreadable);
    Picture picture{width, height, 4, 8, {}, {}};
    // Bytes past the needed size are left out, because the encoder refuses a buffer that differs
    // from the picture's sample count.
    picture.samples8.assign(premultiplied.begin(), premultiplied.begin() + static_cast<std::ptrdiff_t>(needed));
    unpremultiply_pasted(picture.samples8);
    auto png = encode::png(picture);
    if (!png) return std::unexpected(ImageFailure::Unreadable);
    return std::move(*png);
}

std::optional<ImagePreview> preview(const PreparedImage& image) {
    auto decoded = decode::decode(image.bytes, image.format);
    if (!decoded) return std::nullopt;
    const Picture rgba = picture::to_rgba8(std::move(*decoded));
    if (rgba.width <= preview_side && rgba.height <= preview_side) {
        return ImagePreview{rgba.width, rgba.height, rgba.samples8};
    }
    // The smaller ratio makes both sides fit: 1024 by 512 scales by 0.25 to 256 by 128.
    const double scale = std::min(static_cast<double>(preview_side) / rgba.width,
                                  static_cast<double>(preview_side) / rgba.height);
    return box_thumbnail(rgba, scaled_side(rgba.width, scale), scaled_side(rgba.height, scale));
}

Attachment prepare_attachment(header::Bytes bytes, uint64_t byte_limit, uint32_t side_limit) {
    auto prepared = prepare::prepare_image(bytes, byte_limit, side_limit);
    if (!prepared) {
        const bool too_large = prepared.error().kind == PrepareError::Kind::TooLarge;
        return Attachment{too_large ? ImageFailure::TooLarge : ImageFailure::Unreadable, std::nullopt};
    }
    // Must come before the move below empties the prepared image. A missing preview does not fail
    // the attachment.
    auto thumbnail = preview(*prepared);
    return Attachment{std::move(*prepared), std::move(thumbnail)};
}

}  // namespace vellumary::attachment
