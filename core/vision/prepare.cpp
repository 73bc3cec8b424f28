/*
 * Turns the bytes of an image file into a PNG, or a JPEG when the PNG is too large, within a byte
 * limit and a side limit. `prepare_image` judges the header before decoding, and `upright` then
 * gives either the whole turned picture or a JPEG to be read by rows. `render_kept` reduces and
 * encodes that, sharing a reduced picture between attempts, and JPEGs are tried at shrinking sides
 * until one fits. `render` makes a single image with no byte limit. The input bytes must outlive
 * the `Upright` made from them, which may hold just a view.
 */
#include "core/vision/prepare.h"

#include "core/vision/decode.h"
#include "core/vision/encode.h"
#include "core/vision/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vellumary::prepare {

namespace {

constexpr float inverse_255 = 1.0f / 255.0f;
constexpr float inverse_65535 = 1.0f / 65535.0f;

// Adding 0.5 before the truncating cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. The clamp
// comes first because a float outside the byte range must not reach the cast.
[[nodiscard]] uint8_t to_byte(float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

typedef float FourFloats __attribute__((vector_size(16)));
typedef int32_t FourInts __attribute__((vector_size(16)));

// `to_byte` on each of `count` floats, four at a time: the compiler keeps the scalar comparisons
// as branches (they may trap), so the lanes choose the same values with vector masks.
void floats_to_bytes(const float* in, std::size_t count, uint8_t* out) {
    const FourFloats zero{};
    const FourFloats one = zero + 1.0f;
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        FourFloats v;
        // Copied rather than read through a cast pointer, since `in` need not be aligned to 16
        // bytes.
        std::memcpy(&v, in + i, sizeof v);
        v = v < zero ? zero : v;
        v = one < v ? one : v;
        // The conversion truncates as the scalar cast does, so a value gives the same byte in a
        // full group of four as in the remainder loop.
        const FourInts truncated = __builtin_convertvector(v * 255.0f + 0.5f, FourInts);
        for (int k = 0; k < 4; ++k) out[i + k] = static_cast<uint8_t>(truncated[k]);
    }
    for (; i < count; ++i) out[i] = to_byte(in[i]);
}

// The cost is counted on the source's width and the target's height, so a wide source can be
// refused even when the target is small.
[[nodiscard]] bool resample_fits(uint64_t source_width, uint64_t target_height) {
    return source_width * target_height * resample_bytes_per_pixel <= max_resample_bytes;
}

[[nodiscard]] uint32_t longer_side(uint32_t w, uint32_t h) { return std::max(w, h); }

// The size reported as the source: the header's, turned when the encoded picture lies the other way.
[[nodiscard]] Size reported_source(const ImageHeader& header, const EncodedImage& encoded) {
    const bool encoded_wide = encoded.width > encoded.height;
    const bool header_wide = header.width > header.height;
    // A header of 4000 by 3000 with an encoded 1500 by 2000 is reported as 3000 by 4000. A square
    // encoded picture does not show a turn, so the header's order stays.
    if (encoded_wide != header_wide && encoded.width != encoded.height) return {header.height, header.width};
    return {header.width, header.height};
}

PreparedImage prepared(EncodedImage&& encoded, const ImageHeader& header) {
    const Size source = reported_source(header, encoded);
    // Comparing the longer sides ignores a quarter turn, which swaps the sides without reducing
    // them.
    const bool reduced = longer_side(encoded.width, encoded.height) < longer_side(header.width, header.height);
    return PreparedImage{std::move(encoded.bytes), encoded.width, encoded.height, encoded.format,
                         source.width,           source.height,  reduced};
}

}  // namespace

// Takes three quarters, rounded down, in 64 bits so that the product cannot overflow: 1568, 1176,
// 882, 661. The result is not lower than `smallest_shrunk_side`, so a side already at or under
// that does not get smaller; callers that loop must test for this.
uint32_t shrunk_side(uint32_t side) {
    const auto shrunk = static_cast<uint32_t>(uint64_t{side} * 3 / 4);
    return shrunk < smallest_shrunk_side + 1 ? smallest_shrunk_side : shrunk;
}

// Scales both sides by one ratio so that the longer one meets the limit, and never enlarges. 4000
// by 3000 with a limit of 1568 has the ratio 0.392 and gives 1568 by 1176.
Size target_size(uint32_t width, uint32_t height, uint32_t side_limit) {
    const double ratio = static_cast<double>(side_limit) / std::max(width, height);
    if (ratio >= 1.0) return {width, height};
    const auto side = [ratio](uint32_t value) {
        const double scaled = std::nearbyint(value * ratio);  // the default rounding: ties to even
        const double limited = std::clamp(scaled, 0.0, static_cast<double>(std::numeric_limits<uint32_t>::max()));
        // A very thin picture would round to nothing: 5000 by 1 with a limit of 100 scales the
        // short side to 0.02, which becomes 1.
        return std::max(static_cast<uint32_t>(limited), uint32_t{1});
    };
    return {side(width), side(height)};
}

Picture flatten_on_white(Picture picture) {
    if (!picture.has_alpha()) return picture::to_rgb8(std::move(picture));
    const Picture rgba = picture::to_rgba8(std::move(picture));
    Picture out{rgba.width, rgba.height, 3, 8, {}, {}};
    const std::size_t pixels = std::size_t{rgba.width} * rgba.height;
    out.samples8.resize(pixels * 3);
    for (std::size_t p = 0; p < pixels; ++p) {
        const uint8_t* s = rgba.samples8.data() + p * 4;
        const uint32_t a = s[3];
        // Mixes the colour with white by alpha, in integers and rounded down: a sample of 100 at
        // alpha 51 gives (5100 + 52020) / 255 = 224. Alpha 0 gives 255 whatever colour is stored
        // beneath it.
        for (int c = 0; c < 3; ++c) out.samples8[p * 3 + c] = static_cast<uint8_t>((s[c] * a + 255 * (255 - a)) / 255);
    }
    return out;
}

namespace {

void bytes_to_floats(const uint8_t* s, std::size_t count, float* row) {
    for (std::size_t i = 0; i < count; ++i) row[i] = s[i] * inverse_255;
}

// Resamples `source` into an 8-bit picture of `target` with the source's channels.
Picture resize_to_bytes(const resample::Source& source, Size target) {
    Picture out{target.width, target.height, source.channels, 8, {}, {}};
    out.samples8.resize(out.sample_count());
    const std::size_t out_row = std::size_t{target.width} * source.channels;
    // Each finished row goes to bytes at once, so this function holds no float copy of the whole
    // target.
    resample::resize(source, target.width, target.height, [&](uint32_t y, const float* row) {
        floats_to_bytes(row, out_row, out.samples8.data() + y * out_row);
    });
    return out;
}

// As `resize_plain` on the decoded JPEG, decoding its rows as the resampler asks for them; none
// when the data turns out damaged.
std::optional<Picture> resize_jpeg_rows(header::Bytes bytes, Size target) {
    decode::JpegRows rows(bytes);
    if (!rows.ready()) return std::nullopt;
    bool damaged = false;
    const std::size_t row_samples = std::size_t{rows.width()} * 3;
    const resample::Source source{rows.width(), rows.height(), 3, [&](uint32_t y, float* row) {
                                      const uint8_t* s = rows.row(y);
                                      if (s == nullptr) {
                                          // The row callback returns nothing and cannot stop the
                                          // resampler, so damage is noted in a flag. The zeros
                                          // only give the resampler defined values to work on; the
                                          // picture is dropped below.
                                          damaged = true;
                                          std::fill_n(row, row_samples, 0.0f);
                                          return;
                                      }
                                      bytes_to_floats(s, row_samples, row);
                                  }};
    Picture out = resize_to_bytes(source, target);
    // The result counts only after `finish` also succeeds, since damage can show up once the rows
    // have been read.
    if (damaged || !rows.finish()) return std::nullopt;
    return out;
}

}  // namespace

// Filters each channel on its own, without weighting colour by alpha, so the renders here give it
// only pictures without alpha. 16-bit samples go to floats at full depth and are rounded to 8 bits
// after the filter.
Picture resize_plain(const Picture& picture, Size target) {
    const std::size_t row_samples = std::size_t{picture.width} * picture.channels;
    const resample::Source source{picture.width, picture.height, picture.channels, [&](uint32_t y, float* row) {
                                      const std::size_t at = y * row_samples;
                                      if (picture.depth == 16) {
                                          const uint16_t* s = picture.samples16.data() + at;
                                          for (std::size_t i = 0; i < row_samples; ++i) row[i] = s[i] * inverse_65535;
                                      } else {
                                          bytes_to_floats(picture.samples8.data() + at, row_samples, row);
                                      }
                                  }};
    return resize_to_bytes(source, target);
}

// Expects 8-bit RGBA. Colours are multiplied by alpha before filtering so that hidden colours do
// not bleed into visible edges: an even mix of opaque red and fully transparent green gives (0.5,
// 0, 0, 0.5), which `unpremultiply` turns back into pure red at half alpha.
std::vector<float> resize_premultiplied(const Picture& rgba, Size target) {
    std::vector<float> out(std::size_t{target.width} * target.height * 4);
    resample::Source source{rgba.width, rgba.height, 4, [&](uint32_t y, float* row) {
                                const uint8_t* s = rgba.samples8.data() + std::size_t{y} * rgba.width * 4;
                                for (uint32_t x = 0; x < rgba.width; ++x, s += 4, row += 4) {
                                    const float a = s[3] * inverse_255;
                                    row[0] = s[0] * inverse_255 * a;
                                    row[1] = s[1] * inverse_255 * a;
                                    row[2] = s[2] * inverse_255 * a;
                                    row[3] = a;
                                }
                            }};
    const std::size_t out_row = std::size_t{target.width} * 4;
    resample::resize(source, target.width, target.height, [&](uint32_t y, const float* row) {
        float* o = out.data() + y * out_row;
        // Bounded here because `unpremultiply` divides by the alpha: a filtered alpha below 0
        // becomes 0 and is then treated as fully transparent.
        for (std::size_t i = 0; i < out_row; ++i) o[i] = std::clamp(row[i], 0.0f, 1.0f);
    });
    return out;
}

Picture unpremultiply(const std::vector<float>& premultiplied, Size size) {
    Picture out{size.width, size.height, 4, 8, {}, {}};
    out.samples8.resize(out.sample_count());
    const std::size_t pixels = std::size_t{size.width} * size.height;
    for (std::size_t p = 0; p < pixels; ++p) {
        const float* s = premultiplied.data() + p * 4;
        uint8_t* o = out.samples8.data() + p * 4;
        const float a = s[3];
        // Alpha 0 would divide by zero, so the colour becomes black. A filtered colour can be
        // larger than its alpha; `to_byte` holds the quotient at 1.
        for (int c = 0; c < 3; ++c) o[c] = a > 0.0f ? to_byte(s[c] / a) : uint8_t{0};
        o[3] = to_byte(a);
    }
    return out;
}

// Converts nothing, so the caller must pass a layout that the chosen encoder takes. The name
// before `::` in `encode::jpeg` is looked up as a namespace, so this function of the same name
// does not hide it.
std::optional<EncodedImage> encode(const Picture& picture, bool as_jpeg) {
    auto bytes = as_jpeg ? encode::jpeg(picture) : encode::png(picture);
    if (!bytes) return std::nullopt;
    return EncodedImage{std::move(*bytes), picture.width, picture.height, as_jpeg ? ImageFormat::Jpeg : ImageFormat::Png};
}

namespace {

// The upright picture that the renders start from. An RGB JPEG that needs no turn and is only
// reduced is decoded again, row by row, for each reduction: its full-size picture is never held.
struct Upright {
    // When set, this picture is already turned, and `width` and `height` below are its sides after
    // the turn.
    std::optional<Picture> whole;
    header::Bytes jpeg;  // when `whole` is none
    uint32_t width = 0;
    uint32_t height = 0;
};

// Must cover the same values that `apply_orientation` ignores; otherwise a JPEG read by rows would
// skip a turn it needs.
[[nodiscard]] bool keeps_orientation(std::optional<uint8_t> orientation) {
    return !orientation || *orientation < 2 || *orientation > 8;
}

std::optional<Upright> upright(header::Bytes bytes, uint32_t side_limit) {
    if (bytes.empty()) return std::nullopt;
    const auto header = header::sniff(bytes);
    // A cut-off file is refused here, before any decoder sees it.
    if (!header || !header::is_complete(bytes, header->format)) return std::nullopt;
    const auto orientation = header::exif_orientation(bytes, header->format);
    if (header->format == ImageFormat::Jpeg && keeps_orientation(orientation)) {
        const decode::JpegRows rows(bytes);
        // The row reader is opened just to learn whether it can take the file and at what size;
        // `resize_jpeg_rows` opens its own. A JPEG that keeps its size goes to the full decode
        // below, because `render_kept` needs a whole picture when there is nothing to reduce. So
        // does one that the row reader is not ready for.
        if (rows.ready() && target_size(rows.width(), rows.height(), side_limit) != Size{rows.width(), rows.height()}) {
            return Upright{std::nullopt, bytes, rows.width(), rows.height()};
        }
    }
    auto decoded = decode::decode(bytes, header->format);
    if (!decoded) return std::nullopt;
    if (orientation) picture::apply_orientation(*decoded, *orientation);
    if (decoded->width == 0 || decoded->height == 0) return std::nullopt;
    // Read after the turn, so that the target size is worked out on the upright sides.
    const uint32_t width = decoded->width;
    const uint32_t height = decoded->height;
    return Upright{std::move(decoded), {}, width, height};
}

std::optional<Picture> reduce(const Upright& upright, Size target) {
    if (upright.whole) return resize_plain(*upright.whole, target);
    return resize_jpeg_rows(upright.jpeg, target);
}

using Rendered = std::expected<EncodedImage, encode::PngFailure>;

// A PNG stops at `png_limit` (TooLarge); a JPEG is never cut.
Rendered encode_within(const Picture& picture, bool as_jpeg, uint64_t png_limit) {
    // The limit is not applied to a JPEG; `prepare_image` compares the finished size itself.
    if (as_jpeg) {
        if (auto image = encode(picture, true)) return std::move(*image);
        return std::unexpected(encode::PngFailure::Failed);
    }
    auto bytes = encode::png_within(picture, png_limit);
    if (!bytes) return std::unexpected(bytes.error());
    return EncodedImage{std::move(*bytes), picture.width, picture.height, ImageFormat::Png};
}

// The size a render reduces a picture to, none when it keeps the picture's size; a failure when
// no side is allowed or the reduction cannot be resampled.
std::expected<std::optional<Size>, encode::PngFailure> reduction_of(uint32_t width, uint32_t height, uint32_t side_limit) {
    const auto failed = std::unexpected(encode::PngFailure::Failed);
    // Stopped here because `target_size` would turn a limit of 0 into a 1 by 1 picture.
    if (side_limit == 0) return failed;
    const Size target = target_size(width, height, side_limit);
    // The result has two layers: an error in the outer one is a failure, while an empty inner one
    // means success without resizing. Callers must test both.
    if (target == Size{width, height}) return std::nullopt;
    if (!resample_fits(width, target.height)) return failed;
    return target;
}

// The pixel steps of `render` on an upright picture.
Rendered render_upright(Picture decoded, uint32_t side_limit, bool as_jpeg, uint64_t png_limit) {
    const auto reduction = reduction_of(decoded.width, decoded.height, side_limit);
    if (!reduction) return std::unexpected(reduction.error());
    const std::optional<Size> target = *reduction;

    if (as_jpeg) {
        // Flattened before the reduction, so the filter sees finished opaque colours and plain
        // resizing is enough.
        Picture rgb = flatten_on_white(std::move(decoded));
        if (target) rgb = resize_plain(rgb, *target);
        return encode_within(rgb, true, png_limit);
    }
    if (!decoded.has_alpha()) {
        // Reduced before the conversion to RGB: 16-bit samples are filtered at full depth, and
        // grey is filtered as one channel instead of three.
        if (target) decoded = resize_plain(decoded, *target);
        return encode_within(picture::to_rgb8(std::move(decoded)), false, png_limit);
    }
    Picture rgba = picture::to_rgba8(std::move(decoded));
    // With alpha, the filter must run on premultiplied colours, and the PNG needs straight ones
    // again afterwards.
    if (target) rgba = unpremultiply(resize_premultiplied(rgba, *target), *target);
    return encode_within(rgba, false, png_limit);
}

// As `render_upright`, keeping the decoded picture. An 8-bit RGB picture takes the same pixel steps
// for the PNG and the JPEG, so its reduction is kept in `kept` and reused at the same size.
// A picture read row by row is always RGB and only ever reduced.
Rendered render_kept(const Upright& upright, uint32_t side_limit, bool as_jpeg, uint64_t png_limit,
                     std::optional<Picture>& kept) {
    const auto failed = std::unexpected(encode::PngFailure::Failed);
    const Picture* whole = upright.whole ? &*upright.whole : nullptr;
    if (whole != nullptr && (whole->channels != 3 || whole->depth != 8)) {
        // Passes a copy, because `render_upright` consumes its picture and the caller may ask for
        // another size.
        return render_upright(*whole, side_limit, as_jpeg, png_limit);
    }
    const auto reduction = reduction_of(upright.width, upright.height, side_limit);
    if (!reduction) return std::unexpected(reduction.error());
    if (!*reduction) {
        if (whole == nullptr) return failed;
        return encode_within(*whole, as_jpeg, png_limit);
    }
    const Size target = **reduction;
    // A new size is always reduced from the upright picture, not from the previous reduction, so
    // losses do not add up over several attempts.
    if (!kept || Size{kept->width, kept->height} != target) {
        // Frees the old reduction before the next one is built, so the two are not in memory
        // together.
        kept.reset();
        kept = reduce(upright, target);
        if (!kept) return failed;
    }
    return encode_within(*kept, as_jpeg, png_limit);
}

}  // namespace

std::optional<EncodedImage> render(header::Bytes bytes, uint32_t side_limit, bool as_jpeg) {
    if (bytes.empty() || side_limit == 0) return std::nullopt;
    auto decoded = upright(bytes, side_limit);
    if (!decoded) return std::nullopt;
    std::optional<Picture> kept;
    // Only one image is made here, so the whole picture can be moved into the render instead of
    // copied. The largest 64-bit value serves as no limit on the PNG's bytes.
    auto rendered = decoded->whole ? render_upright(std::move(*decoded->whole), side_limit, as_jpeg, UINT64_MAX)
                                   : render_kept(*decoded, side_limit, as_jpeg, UINT64_MAX, kept);
    if (!rendered) return std::nullopt;
    return std::move(*rendered);
}

std::expected<PreparedImage, PrepareError> prepare_image(header::Bytes bytes, uint64_t byte_limit, uint32_t side_limit) {
    using Kind = PrepareError::Kind;
    const auto header = header::sniff(bytes);
    // No size is known yet, so the error carries zeros; later failures carry the header's size or
    // its turned form.
    if (!header) return std::unexpected(PrepareError{Kind::Unreadable, 0, 0});
    const uint32_t w = header->width;
    const uint32_t h = header->height;
    const auto failure = [&](Kind kind) { return std::unexpected(PrepareError{kind, w, h}); };
    // Decided from the header and the input length alone, so an oversized picture is refused
    // before memory is spent on decoding it.
    if (bytes.empty() || bytes.size() > max_input_bytes || uint64_t{w} * h > max_header_pixels) {
        return failure(Kind::TooLarge);
    }
    // The target is not taller than the header's height, so the pixel check above also bounds the
    // product in `resample_fits`. `reduction_of` checks again on the upright sides, which a turn
    // may have swapped.
    const uint32_t target_height = side_limit == 0 ? h : target_size(w, h, side_limit).height;
    if (!resample_fits(w, target_height)) return failure(Kind::TooLarge);

    // Tested after the size checks, so an oversized picture is reported as TooLarge even with a
    // side limit of 0.
    if (side_limit == 0) return failure(Kind::Unreadable);
    const auto decoded = upright(bytes, side_limit);
    if (!decoded) return failure(Kind::Unreadable);
    // Outlives the single attempts, which lets the first JPEG reuse the PNG's reduction.
    std::optional<Picture> kept;
    auto png = render_kept(*decoded, side_limit, false, byte_limit, kept);
    if (png) return prepared(std::move(*png), *header);
    // Only a PNG over the byte limit leads on to JPEG; any other failure ends here.
    if (png.error() != encode::PngFailure::TooLarge) return failure(Kind::Unreadable);
    const auto fail_with_source = [&](Kind kind, const EncodedImage& seen) {
        const Size source = reported_source(*header, seen);
        return std::unexpected(PrepareError{kind, source.width, source.height});
    };

    // The PNG would have had the target's size.
    const Size png_size = target_size(decoded->width, decoded->height, side_limit);
    // The first JPEG starts from the PNG's longer side, which gives the same target again and so
    // matches the picture in `kept`.
    uint32_t side = longer_side(png_size.width, png_size.height);
    // Has no bytes: it only lends its sides to `reported_source`, so that errors from here on
    // report the source the right way round.
    const EncodedImage first = EncodedImage{{}, png_size.width, png_size.height, ImageFormat::Png};
    auto jpeg = render_kept(*decoded, side, true, byte_limit, kept);
    if (!jpeg) return fail_with_source(Kind::Unreadable, first);
    while (jpeg->bytes.size() > byte_limit) {
        const uint32_t next = shrunk_side(side);
        // At the floor `shrunk_side` no longer gives a smaller side. Stopping here makes the side
        // fall strictly on each pass, so the loop ends even when no JPEG fits.
        if (next >= side) return fail_with_source(Kind::TooLarge, first);
        jpeg = render_kept(*decoded, next, true, byte_limit, kept);
        if (!jpeg) return fail_with_source(Kind::Unreadable, first);
        side = next;
    }
    return prepared(std::move(*jpeg), *header);
}

}  // namespace vellumary::prepare
