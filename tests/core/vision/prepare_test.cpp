/*
 * Sends files through the whole preparation and checks what comes out: an upright picture within a
 * side limit and a byte limit, or an error with its kind and the size read so far. The order of
 * the stages shows in the cases: header and limits first, then completeness, decoding, reduction,
 * and last the encoding, which tries PNG, then JPEG, then smaller JPEGs. Most pictures are made or
 * patched here, so the expected numbers follow from the input. One test also caps the allocator,
 * so that a header promising too much cannot cost much memory.
 */
#include "core/vision/prepare.h"

#include "core/vision/decode.h"
#include "core/vision/encode.h"
#include "src/base/counting_allocator.h"
#include "support/image_bytes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vellumary {
namespace {

using test::ByteVector;
using test::Rgba;
using Kind = PrepareError::Kind;

// Limits that the small fixtures stay well within. Tests that want a reduction or a fallback pass
// smaller ones of their own.
constexpr uint64_t byte_limit = 4'194'304;
constexpr uint32_t side_limit = 2048;

const Rgba red{255, 0, 0, 255}, lime{0, 255, 0, 255}, blue{0, 0, 255, 255}, yellow{255, 255, 0, 255};

// The expectation does not stop the test, so a failed decode returns an empty picture instead of
// reading through an empty optional.
Picture decoded(const PreparedImage& image) {
    auto picture = decode::decode(image.bytes, image.format);
    EXPECT_TRUE(picture.has_value());
    return picture ? std::move(*picture) : Picture{};
}

// The reference picture's four quadrants, sampled away from their edges.
void expect_reference(const Picture& p, int tolerance, const std::string& what) {
    ASSERT_EQ(p.width, 32U) << what;
    ASSERT_EQ(p.height, 16U) << what;
    // The quadrants meet at x = 16 and y = 8. Each sample lies at least four pixels from both
    // lines, where lossy formats mix the colours.
    const std::pair<std::pair<uint32_t, uint32_t>, Rgba> samples[] = {
        {{4, 3}, red}, {{27, 3}, lime}, {{4, 12}, blue}, {{27, 12}, yellow}};
    for (const auto& [at, want] : samples) {
        const Rgba got = test::pixel_at(p, at.first, at.second);
        EXPECT_TRUE(test::near(got, want, tolerance))
            << what << " at " << at.first << "," << at.second << ": " << test::describe(got);
    }
}

// Lowers the allocator's cap for one test: an allocation above it ends the process.
class ScopedCap {
public:
    // The cap counts all live bytes, so it is set to what is in use now plus the headroom: it
    // limits the growth of the whole test, not just a single allocation. The destructor removes
    // any cap instead of restoring an earlier one, so these scopes must not be nested.
    explicit ScopedCap(uint64_t headroom) { CountingAllocator::set_cap(CountingAllocator::live_bytes() + headroom); }
    ~ScopedCap() { CountingAllocator::set_cap(CountingAllocator::no_cap); }
    // A copy would lift the cap at its own destruction, while the first object is still in scope.
    ScopedCap(const ScopedCap&) = delete;
    ScopedCap& operator=(const ScopedCap&) = delete;
};

TEST(PrepareTargetSize, ScalesTheLongerSideToTheLimit) {
    struct Case {
        uint32_t w, h, limit;
        prepare::Size want;
    };
    // Halves round to the even number: 5 * 1000 / 2000 = 2.5 gives 2, while 3.5 gives 4 and 1.5
    // gives 2. A side never falls below 1, and a picture within the limit keeps its size.
    const Case cases[] = {
        {4000, 3000, 2048, {2048, 1536}}, {3000, 4000, 2048, {1536, 2048}}, {1000, 800, 2048, {1000, 800}},
        {2048, 10, 2048, {2048, 10}},     {2000, 5, 1000, {1000, 2}},       {2000, 7, 1000, {1000, 4}},
        {2000, 3, 1000, {1000, 2}},       {40'000'000, 1, 2048, {2048, 1}}, {5000, 1, 100, {100, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prepare::target_size(c.w, c.h, c.limit), c.want) << c.w << "x" << c.h << " to " << c.limit;
    }
}

TEST(PrepareImage, EachOrientationOfEachFormatComesOutUpright) {
    for (int o = 1; o <= 8; ++o) {
        for (auto [extension, tolerance] : {std::pair{"jpg", 24}, std::pair{"png", 0}, std::pair{"webp", 0}}) {
            const auto name = fmt::format("orient-{}.{}", o, extension);
            const auto result = prepare::prepare_image(test::image_fixture(name), byte_limit, side_limit);
            ASSERT_TRUE(result.has_value()) << name;
            // The output is a PNG even for JPEG input, so a colour difference can only come from
            // the input's own compression. That is why PNG and WebP are held to a tolerance of 0
            // here.
            EXPECT_EQ(result->format, ImageFormat::Png) << name;
            EXPECT_EQ(std::pair(result->width, result->height), std::pair(32U, 16U)) << name;
            // The header reads the stored size (16 x 32 for the turned ones); the source size is upright.
            EXPECT_EQ(std::pair(result->source_width, result->source_height), std::pair(32U, 16U)) << name;
            // Turning swaps the sides but does not count as a reduction.
            EXPECT_FALSE(result->reduced) << name;
            expect_reference(decoded(*result), tolerance, name);
        }
    }
}

TEST(PrepareImage, LayoutsOfTheRealWriters) {
    struct Case {
        const char* name;
        int tolerance;
    };
    // The tolerance is 0 where the file stores its pixels without loss, and wider where
    // compression or the CMYK conversion shifts the colours.
    for (const auto& c : {Case{"interlaced.png", 0}, Case{"progressive.jpg", 24}, Case{"cmyk.jpg", 40},
                          Case{"lossy.webp", 48}, Case{"lossless.webp", 0}}) {
        const auto result = prepare::prepare_image(test::image_fixture(c.name), byte_limit, side_limit);
        ASSERT_TRUE(result.has_value()) << c.name;
        expect_reference(decoded(*result), c.tolerance, c.name);
    }
}

TEST(PrepareImage, GreyAndAlphaLayouts) {
    // A 16-bit grey PNG becomes an 8-bit RGB PNG.
    const auto grey = prepare::prepare_image(test::image_fixture("grey16.png"), byte_limit, side_limit);
    ASSERT_TRUE(grey.has_value());
    const Picture g = decoded(*grey);
    EXPECT_EQ(g.channels, 3);
    EXPECT_EQ(g.depth, 8);
    EXPECT_TRUE(test::near(test::pixel_at(g, 2, 4), {64, 64, 64, 255}, 1)) << test::describe(test::pixel_at(g, 2, 4));
    EXPECT_TRUE(test::near(test::pixel_at(g, 13, 4), {191, 191, 191, 255}, 1));

    // A palette with a transparent entry stays a PNG with alpha.
    const auto palette = prepare::prepare_image(test::image_fixture("palette-alpha.png"), byte_limit, side_limit);
    ASSERT_TRUE(palette.has_value());
    const Picture p = decoded(*palette);
    EXPECT_EQ(p.channels, 4);
    EXPECT_TRUE(test::near(test::pixel_at(p, 2, 4), red, 0));
    // Only alpha is checked, because the colour of a fully transparent pixel is not visible.
    EXPECT_EQ(test::pixel_at(p, 13, 4).a, 0);

    // The first frame of an animation.
    const auto animated = prepare::prepare_image(test::image_fixture("animated.webp"), byte_limit, side_limit);
    ASSERT_TRUE(animated.has_value());
    EXPECT_TRUE(test::near(test::pixel_at(decoded(*animated), 8, 8), red, 0));
}

TEST(PrepareRender, TransparencyIsResampledPremultipliedAndComposedOnWhiteForJpeg) {
    const ByteVector half_blue = test::image_fixture("half-alpha.png");
    // Reduced as a PNG: the colour of a half-transparent pixel survives the resampling.
    const auto png = prepare::render(half_blue, 4, false);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(std::pair(png->width, png->height), std::pair(4U, 4U));
    const auto p = decode::decode(png->bytes, ImageFormat::Png);
    ASSERT_TRUE(p.has_value());
    // Premultiplied, the blue is 255 * 128 / 255 = 128, and dividing by alpha again gives 255.
    // Without that division it would come out as 128.
    EXPECT_TRUE(test::near(test::pixel_at(*p, 1, 1), {0, 0, 255, 128}, 1)) << test::describe(test::pixel_at(*p, 1, 1));
    // As a JPEG: over white first, (0 * 128 + 255 * 127) / 255 = 127 in red and green.
    const auto jpeg = prepare::render(half_blue, 8, true);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(jpeg->format, ImageFormat::Jpeg);
    const auto j = decode::decode(jpeg->bytes, ImageFormat::Jpeg);
    ASSERT_TRUE(j.has_value());
    // Blue stays at (255 * 128 + 255 * 127) / 255 = 255. JPEG has no alpha, so the pixel reads as
    // opaque.
    EXPECT_TRUE(test::near(test::pixel_at(*j, 4, 4), {127, 127, 255, 255}, 6)) << test::describe(test::pixel_at(*j, 4, 4));
}

TEST(PrepareImage, ReducesALargePhotoAndReportsTheSizeBeforeIt) {
    const Picture photo = test::noise_picture(400, 300, 3, 7);
    const auto jpeg = encode::jpeg(photo);
    ASSERT_TRUE(jpeg.has_value());
    const auto result = prepare::prepare_image(*jpeg, byte_limit, 256);
    ASSERT_TRUE(result.has_value());
    // 300 * 256 / 400 = 192. The source size below stays that of the input, so a caller can tell
    // both.
    EXPECT_EQ(std::pair(result->width, result->height), std::pair(256U, 192U));
    EXPECT_EQ(std::pair(result->source_width, result->source_height), std::pair(400U, 300U));
    EXPECT_TRUE(result->reduced);
}

TEST(PrepareImage, TooLargePngFallsBackToJpegAndThenShrinks) {
    // Noise: the PNG of 600 x 400 is far above any of these limits, each JPEG a little smaller.
    const auto png = encode::png(test::noise_picture(600, 400, 3, 1));
    ASSERT_TRUE(png.has_value());
    // Measures the real JPEG sizes with the same renderer, so the limits below fit exactly
    // whatever the encoder produces.
    const auto jpeg_bytes = [&](uint32_t side) { return prepare::render(*png, side, true)->bytes.size(); };
    const uint64_t at_600 = jpeg_bytes(600);
    const uint64_t at_512 = jpeg_bytes(512);
    // Needed by the second case: if the 512 JPEG were not smaller, a limit of at_512 would already
    // admit the one at 600 and nothing would shrink.
    ASSERT_LT(at_512, at_600);

    const auto as_jpeg = prepare::prepare_image(*png, at_600, side_limit);
    ASSERT_TRUE(as_jpeg.has_value());
    EXPECT_EQ(as_jpeg->format, ImageFormat::Jpeg);
    EXPECT_EQ(as_jpeg->width, 600U);
    // Changing the format at full size is not a reduction.
    EXPECT_FALSE(as_jpeg->reduced);

    // Three quarters of 600 is 450, which is raised to 512, and 400 * 512 / 600 = 341.3 gives a
    // height of 341.
    const auto shrunk = prepare::prepare_image(*png, at_512, side_limit);
    ASSERT_TRUE(shrunk.has_value());
    EXPECT_EQ(std::pair(shrunk->width, shrunk->height), std::pair(512U, 341U));
    EXPECT_TRUE(shrunk->reduced);

    // One byte below the 512 JPEG there is no further step to try. The error carries the source
    // size, not that of the last attempt.
    EXPECT_EQ(prepare::prepare_image(*png, at_512 - 1, side_limit), std::unexpected(PrepareError{Kind::TooLarge, 600, 400}));
    // A side of 512 or less gets only the JPEG at its own size.
    const auto small = encode::png(test::noise_picture(500, 300, 3, 2));
    EXPECT_EQ(prepare::prepare_image(*small, 1, side_limit), std::unexpected(PrepareError{Kind::TooLarge, 500, 300}));
}

TEST(PrepareShrink, EachStepIsThreeQuartersDownTo512) {
    std::vector<uint32_t> sides{2048};
    while (true) {
        const uint32_t next = prepare::shrunk_side(sides.back());
        // At 512 the function returns 512 again, so a result that is not smaller is the sign to
        // stop. Without this test the loop would not end.
        if (next >= sides.back()) break;
        sides.push_back(next);
    }
    // The last step would be 648 * 3 / 4 = 486 and is raised to 512.
    EXPECT_EQ(sides, (std::vector<uint32_t>{2048, 1536, 1152, 864, 648, 512}));
    EXPECT_EQ(prepare::shrunk_side(600), 512U);
    // Below 512 the result is larger than the input, so a caller must compare the two before using
    // it as a smaller side.
    EXPECT_EQ(prepare::shrunk_side(500), 512U);
}

TEST(PrepareImage, RefusesBeforeDecoding) {
    struct Case {
        const char* what;
        ByteVector bytes;
        PrepareError want;
    };
    ByteVector oversized = test::image_fixture("orient-1.png");
    // 20 MiB is 20,971,520 bytes, and this is one more. The zeros follow a complete PNG, so the
    // header still reads 32 x 16 and only the file's length can refuse it.
    oversized.resize(20'971'521, 0);
    // An error carries the header's size once that could be read, and 0 x 0 otherwise. 8001 x 8000
    // is 64,008,000 pixels, just past the limit; 40,000,000 x 1 is within it and needs the
    // separate check on the buffer.
    const Case cases[] = {
        {"more than 64,000,000 pixels", test::png_file(8001, 8000, {}), {Kind::TooLarge, 8001, 8000}},
        {"more than 20 MiB", oversized, {Kind::TooLarge, 32, 16}},
        {"a resampling buffer above 512 MB", test::png_file(40'000'000, 1, {}), {Kind::TooLarge, 40'000'000, 1}},
        {"the width's top bit", test::png_file(0x80000000u, 1, {}), {Kind::Unreadable, 0, 0}},
        {"no image at all", ByteVector{'G', 'I', 'F', '8', '9', 'a', 0, 0}, {Kind::Unreadable, 0, 0}},
        {"a PNG cut before IEND", test::image_fixture("truncated.png"), {Kind::Unreadable, 32, 16}},
        {"a JPEG without its end", test::image_fixture("truncated.jpg"), {Kind::Unreadable, 32, 16}},
        {"a WebP shorter than its RIFF size", test::image_fixture("truncated.webp"), {Kind::Unreadable, 32, 16}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prepare::prepare_image(c.bytes, byte_limit, side_limit), std::unexpected(c.want)) << c.what;
    }
}

TEST(PrepareImage, DecompressionBombsAllocateNothingLarge) {
    // Any allocation of more than 8 MiB from here on ends the test binary.
    const ScopedCap cap(8u << 20);
    struct Case {
        const char* what;
        ByteVector bytes;
        Kind want;
    };
    ByteVector jpeg = test::jpeg_frame_header(65535, 65535);
    // A scan header, one byte of data and the end marker, so that by its markers the file is whole
    // and its size is what is left to refuse.
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0xFF, 0xD9});
    // 7000 x 7000 is within every header limit, but the data cannot fill it.
    ByteVector lying_jpeg = test::image_fixture("orient-1.jpg");
    // Looks for the baseline frame marker FF C0. After it come two bytes of length and one of
    // precision, so height is at i + 5 and width at i + 7. The bound keeps i + 8 inside the file.
    for (std::size_t i = 2; i + 9 <= lying_jpeg.size(); ++i) {
        if (lying_jpeg[i] != 0xFF || lying_jpeg[i + 1] != 0xC0) continue;
        // High byte first: 7000 is 0x1B58, stored as 0x1B and 0x58.
        lying_jpeg[i + 5] = lying_jpeg[i + 7] = 7000 >> 8;
        lying_jpeg[i + 6] = lying_jpeg[i + 8] = 7000 & 0xFF;
        break;
    }
    // Proves that the patch hit the real frame header and not the same two bytes elsewhere, in
    // which case the test would measure nothing.
    ASSERT_EQ(header::sniff(lying_jpeg), (ImageHeader{7000, 7000, ImageFormat::Jpeg}));
    ByteVector lying_webp = test::webp_extended_header(7000, 7000);
    const Case cases[] = {
        {"png 100000 x 100000", test::png_file(100'000, 100'000, {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}),
         Kind::TooLarge},
        {"jpeg 65535 x 65535", jpeg, Kind::TooLarge},
        {"webp 16777216 x 16777216", test::webp_extended_header(1 << 24, 1 << 24), Kind::TooLarge},
        {"png 7000 x 7000 of eight bytes", test::png_file(7000, 7000, {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}),
         Kind::Unreadable},
        {"jpeg 7000 x 7000 of a small scan", lying_jpeg, Kind::Unreadable},
        {"webp 7000 x 7000 without a bitstream", lying_webp, Kind::Unreadable},
    };
    for (const auto& c : cases) {
        const auto result = prepare::prepare_image(c.bytes, byte_limit, side_limit);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().kind, c.want) << c.what;
    }
}

TEST(PrepareImage, ACutScanThatStillEndsIsUnreadable) {
    // The end-of-image marker is there, the scan data is not: the decoder must not invent grey rows.
    ByteVector jpeg = test::image_fixture("orient-1.jpg");
    // Starts after the two-byte FF D8 and steps from segment to segment: two marker bytes plus the
    // big-endian length, which counts itself. A length of 00 10 moves on by 18. Stepping this way
    // cannot mistake FF DA inside a payload for the scan.
    std::size_t scan = 2;
    while (!(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA)) scan += 2 + (jpeg[scan + 2] << 8 | jpeg[scan + 3]);
    // Keeps the scan header and four bytes of scan data after it.
    jpeg.resize(scan + 2 + (jpeg[scan + 2] << 8 | jpeg[scan + 3]) + 4);
    // With the end marker back in place the completeness check has nothing to object to, so the
    // decoder itself has to notice the missing rows.
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    // At 8 the picture is reduced from rows decoded one batch at a time, never held whole.
    for (const uint32_t side : {side_limit, 8u}) {
        EXPECT_EQ(prepare::prepare_image(jpeg, byte_limit, side), std::unexpected(PrepareError{Kind::Unreadable, 32, 16}))
            << side;
        EXPECT_FALSE(prepare::render(jpeg, side, true).has_value()) << side;
    }
}

}  // namespace
}  // namespace vellumary

namespace vellumary {
namespace {

TEST(PrepareDecoders, EveryCutOfARealFileFailsCleanly) {
    struct Case {
        const char* name;
        ImageFormat format;
    };
    for (const auto& c : {Case{"orient-6.png", ImageFormat::Png}, Case{"interlaced.png", ImageFormat::Png},
                          Case{"progressive.jpg", ImageFormat::Jpeg}, Case{"cmyk.jpg", ImageFormat::Jpeg},
                          Case{"lossy.webp", ImageFormat::WebP}, Case{"animated.webp", ImageFormat::WebP}}) {
        const test::ByteVector bytes = test::image_fixture(c.name);
        // Stops one byte short of the whole file, which is expected to succeed after the loop.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            const test::ByteVector cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            // The decoders alone, past the completeness test, must fail or succeed without harm.
            (void)decode::decode(cut, c.format);
            // A WebP may carry bytes after its RIFF size: cut there it is still whole.
            if (header::is_complete(cut, c.format)) continue;
            // The cut file is incomplete, so rendering must fail even where the decoder could
            // still return some of the picture.
            EXPECT_FALSE(prepare::render(cut, 2048, false).has_value()) << c.name << " cut at " << n;
        }
        EXPECT_TRUE(prepare::render(bytes, 2048, false).has_value()) << c.name;
        // A side of 8 forces a reduction, so the whole file also passes through the resampling
        // path.
        EXPECT_TRUE(prepare::render(bytes, 8, false).has_value()) << c.name;
    }
    const test::ByteVector animated = test::image_fixture("animated.webp");
    // Shows the case the loop skips: the first 140 bytes of the animation already count as a whole
    // file. The fixture must be at least that long for first to be valid.
    EXPECT_TRUE(header::is_complete(header::Bytes(animated).first(140), ImageFormat::WebP));
}

}  // namespace
}  // namespace vellumary
