/*
 * Feeds hand-built and real image bytes to the header readers, which find format and size, tell a
 * whole file from a cut one and read the stored orientation without decoding any pixels. The
 * builders write just enough of a WebP for its size to be read, while the fixtures cover what real
 * writers produce. Input that is malformed or too short must give an empty optional or false and
 * never a guessed value. The size is the stored one, so a caller has to apply the orientation
 * itself.
 */
#include "core/vision/header.h"

#include "support/image_bytes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vellumary {
namespace {

using test::ByteVector;

// The RIFF size 22 is 4 for WEBP, 8 for the chunk header and 10 for the payload. Each side takes
// 14 bits, little-endian, and the two bits above are a scale that high_bits can set: 300 with 0xC0
// is stored as 0x2C, 0xC1 and must still read as 300.
ByteVector webp_lossy(uint16_t w, uint16_t h, uint8_t high_bits) {
    ByteVector b{'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 10, 0, 0, 0, 0, 0, 0,
                 0x9D, 0x01, 0x2A};
    b.insert(b.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>((w >> 8) | high_bits), static_cast<uint8_t>(h),
                       static_cast<uint8_t>((h >> 8) | high_bits)});
    return b;
}

ByteVector webp_lossless(uint32_t w, uint32_t h) {
    // Both sides are stored less one in 14 bits each, the shift binding before the OR. 16384 x 3
    // gives 0x3FFF | 2 << 14 = 0xBFFF, the largest width the field can hold.
    const uint32_t bits = (w - 1) | (h - 1) << 14;
    return ByteVector{'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 10, 0, 0, 0, 0x2F,
                      static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                      static_cast<uint8_t>(bits >> 24)};
}

TEST(HeaderSniff, ReadsTheSizeOfEachFormat) {
    struct Case {
        const char* what;
        ByteVector bytes;
        std::optional<ImageHeader> want;
    };
    // A JPEG segment's length counts its own two bytes, so APP0 with length 4 carries two bytes of
    // payload. The frame stores height before width: 0x0010, then 0x0020, reads as 32 x 16.
    ByteVector jpeg_after_tables{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xFF,  // APP0 and a fill byte
                                 0xFF, 0xC4, 0x00, 0x03, 0x00,                              // DHT is no frame
                                 0xFF, 0xC2, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x20};     // progressive frame
    ByteVector jpeg_scan_first{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    // A length of 1 does not even cover the length field, so there is no valid next segment to
    // step to.
    ByteVector jpeg_short_length{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0x00, 0x00};
    // PNG sides stop at 2^31 - 1. A reader that masked the top bit off would report a width of 1
    // here.
    ByteVector png_top_bit = test::png_file(0x80000001u, 4, {});
    const Case cases[] = {
        {"png", test::png_file(640, 480, {}), ImageHeader{640, 480, ImageFormat::Png}},
        {"png with the width's top bit", png_top_bit, std::nullopt},
        {"png of zero height", test::png_file(10, 0, {}), std::nullopt},
        {"baseline jpeg", test::jpeg_frame_header(4000, 3000), ImageHeader{4000, 3000, ImageFormat::Jpeg}},
        {"progressive jpeg after tables", jpeg_after_tables, ImageHeader{32, 16, ImageFormat::Jpeg}},
        {"jpeg whose scan comes first", jpeg_scan_first, std::nullopt},
        {"jpeg with a length below 2", jpeg_short_length, std::nullopt},
        {"webp extended 1x1", test::webp_extended_header(1, 1), ImageHeader{1, 1, ImageFormat::WebP}},
        {"webp extended", test::webp_extended_header(5000, 70), ImageHeader{5000, 70, ImageFormat::WebP}},
        {"webp lossless", webp_lossless(16384, 3), ImageHeader{16384, 3, ImageFormat::WebP}},
        {"webp lossy, scale bits cleared", webp_lossy(300, 200, 0xC0), ImageHeader{300, 200, ImageFormat::WebP}},
        {"webp lossy of zero width", webp_lossy(0, 200, 0), std::nullopt},
        {"three bytes", ByteVector{0x89, 0x50, 0x4E}, std::nullopt},
        {"text", ByteVector{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(header::sniff(c.bytes), c.want) << c.what;
}

TEST(HeaderSniff, EveryPrefixOfARealFileIsSafe) {
    for (const char* name : {"orient-6.jpg", "orient-6.png", "orient-6.webp", "progressive.jpg", "cmyk.jpg"}) {
        const ByteVector bytes = test::image_fixture(name);
        for (std::size_t n = 0; n <= bytes.size(); ++n) {
            // A copy of exactly n bytes, so a read past the prefix leaves the vector instead of
            // landing unnoticed in the rest of the file. The results are ignored because only the
            // reading itself is tested, with the wrong formats as well.
            const ByteVector prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            (void)header::sniff(prefix);
            (void)header::is_complete(prefix, ImageFormat::Png);
            (void)header::is_complete(prefix, ImageFormat::Jpeg);
            (void)header::is_complete(prefix, ImageFormat::WebP);
            (void)header::exif_orientation(prefix, ImageFormat::Jpeg);
            (void)header::exif_orientation(prefix, ImageFormat::Png);
            (void)header::exif_orientation(prefix, ImageFormat::WebP);
        }
        // A stored 90-degree turn: the header gives the stored, upright size.
        const auto found = header::sniff(bytes);
        ASSERT_TRUE(found) << name;
        if (std::string_view(name).starts_with("orient")) {
            EXPECT_EQ(found->width, 16U) << name;
        }
    }
}

TEST(HeaderCompleteness, WholeFilesAndCutOnes) {
    struct Case {
        const char* name;
        ImageFormat format;
        bool complete;
    };
    const Case cases[] = {
        {"orient-1.png", ImageFormat::Png, true},   {"interlaced.png", ImageFormat::Png, true},
        {"truncated.png", ImageFormat::Png, false}, {"orient-1.jpg", ImageFormat::Jpeg, true},
        {"progressive.jpg", ImageFormat::Jpeg, true}, {"truncated.jpg", ImageFormat::Jpeg, false},
        {"orient-1.webp", ImageFormat::WebP, true}, {"animated.webp", ImageFormat::WebP, true},
        {"truncated.webp", ImageFormat::WebP, false},
    };
    for (const auto& c : cases) EXPECT_EQ(header::is_complete(test::image_fixture(c.name), c.format), c.complete) << c.name;

    // A chunk length that runs past the end (or would overflow) is not a whole file.
    ByteVector huge_chunk = test::png_file(4, 4, {}, false);
    // The length 0xFFFFFFF0 wraps in 32 bits once an offset of 16 or more is added, which could
    // make the chunk seem to fit. Its type is IEND, so finding that name alone must not count as
    // the end.
    huge_chunk.insert(huge_chunk.end(), {0xFF, 0xFF, 0xFF, 0xF0, 'I', 'E', 'N', 'D'});
    EXPECT_FALSE(header::is_complete(huge_chunk, ImageFormat::Png));
    // A JPEG whose scan has no end-of-image marker after it, even with one before it.
    ByteVector jpeg = test::image_fixture("orient-1.jpg");
    // Takes off the end marker FF D9 and leaves the scan data as it was.
    jpeg.resize(jpeg.size() - 2);
    EXPECT_FALSE(header::is_complete(jpeg, ImageFormat::Jpeg));
}

TEST(HeaderOrientation, EachContainerCarriesItsTag) {
    for (int o = 1; o <= 8; ++o) {
        for (auto [extension, format] : {std::pair{"jpg", ImageFormat::Jpeg}, std::pair{"png", ImageFormat::Png},
                                         std::pair{"webp", ImageFormat::WebP}}) {
            const auto name = fmt::format("orient-{}.{}", o, extension);
            EXPECT_EQ(header::exif_orientation(test::image_fixture(name), format), o) << name;
        }
    }
    // A file without the tag gives nullopt, which differs from the 1 that a stored upright
    // orientation gives.
    EXPECT_EQ(header::exif_orientation(test::image_fixture("progressive.jpg"), ImageFormat::Jpeg), std::nullopt);
}

TEST(HeaderOrientation, TiffBlocks) {
    // IFD0 with one entry: tag 0x0112, type SHORT, count 1, the value.
    const auto block = [](bool little, uint16_t type, uint16_t value) {
        if (little) {
            return ByteVector{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, static_cast<uint8_t>(type), 0, 1, 0, 0, 0,
                              static_cast<uint8_t>(value), 0, 0, 0};
        }
        // A SHORT sits at the start of the four-byte value field in either byte order, so the
        // big-endian value is followed by two zero bytes. The block ends with its entry and has no
        // offset to a next IFD, which the reader must accept.
        return ByteVector{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, static_cast<uint8_t>(type), 0, 0, 0, 1, 0,
                          static_cast<uint8_t>(value), 0, 0};
    };
    EXPECT_EQ(header::tiff_orientation(block(true, 3, 6)), 6);
    EXPECT_EQ(header::tiff_orientation(block(false, 3, 8)), 8);
    // Only 1 to 8 are orientations, so 9 and 0 give nothing. Type 4, a LONG, is refused even
    // though its value would be in range.
    EXPECT_EQ(header::tiff_orientation(block(true, 3, 9)), std::nullopt);
    EXPECT_EQ(header::tiff_orientation(block(true, 3, 0)), std::nullopt);
    EXPECT_EQ(header::tiff_orientation(block(true, 4, 6)), std::nullopt);
    ByteVector cut = block(true, 3, 6);
    // Drops the value field, so the entry that the count promises is incomplete.
    cut.resize(cut.size() - 4);
    EXPECT_EQ(header::tiff_orientation(cut), std::nullopt);
    ByteVector far_ifd = block(false, 3, 6);
    // The highest byte of the big-endian IFD offset: 8 becomes 0xFF000008, far past the end of the
    // block.
    far_ifd[4] = 0xFF;
    EXPECT_EQ(header::tiff_orientation(far_ifd), std::nullopt);
}

}  // namespace
}  // namespace vellumary
