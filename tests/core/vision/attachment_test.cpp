/*
 * Follows a picture on its way to an attachment: pasted premultiplied pixels become straight-alpha
 * RGBA and then a PNG, a prepared picture gets a small RGBA preview, and the bytes of a file end
 * as either a prepared image or a failure. The preview tests build their prepared image by hand,
 * so they do not depend on the preparation step. Pixel values are compared exactly, which PNG
 * allows because it loses nothing.
 */
#include "core/vision/attachment.h"

#include "core/vision/decode.h"
#include "core/vision/encode.h"
#include "support/image_bytes.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

PreparedImage prepared_png(uint32_t w, uint32_t h) {
    const auto png = encode::png(test::noise_picture(w, h, 3, w * 7 + h));
    EXPECT_TRUE(png.has_value());
    return PreparedImage{png.value_or(std::vector<uint8_t>{}), w, h, ImageFormat::Png, w, h, false};
}

// Each colour becomes colour * 255 / alpha, rounded and held to 255: 64 at alpha 128 is 127.5, so
// 128, and 50 at alpha 200 is 63.75, so 64. At alpha 0 there is nothing to divide by and the bytes
// stay as they are.
TEST(AttachmentPaste, StraightAlphaFromPremultiplied) {
    std::vector<uint8_t> pixels{64, 0, 0, 128, 10, 20, 30, 255, 9, 9, 9, 0, 200, 100, 50, 200, 255, 255, 255, 1};
    attachment::unpremultiply_pasted(pixels);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{128, 0, 0, 128, 10, 20, 30, 255, 9, 9, 9, 0, 255, 128, 64, 200, 255, 255,
                                            255, 1}));
}

TEST(AttachmentPaste, EncodesAsRgbaPngOrRefusesAShortBuffer) {
    const std::vector<uint8_t> pixels{64, 0, 0, 128, 0, 0, 0, 0};
    const auto png = attachment::encode_pasted(2, 1, pixels);
    ASSERT_TRUE(png.has_value());
    const auto back = decode::decode(*png, ImageFormat::Png);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->channels, 4);
    EXPECT_EQ(back->samples8, (std::vector<uint8_t>{128, 0, 0, 128, 0, 0, 0, 0}));
    // At four bytes a pixel, 2 x 2 needs 16 bytes and only 8 are there. A zero side is refused
    // too, although no byte is lacking.
    EXPECT_EQ(attachment::encode_pasted(2, 2, pixels), std::unexpected(ImageFailure::Unreadable));
    EXPECT_EQ(attachment::encode_pasted(0, 2, pixels), std::unexpected(ImageFailure::Unreadable));
}

TEST(AttachmentPreview, FitsInTwoHundredFiftySixPixels) {
    struct Case {
        uint32_t w, h, pw, ph;
    };
    // Only a side above 256 scales the picture, so 10 x 10 is not enlarged. 4000 x 1 would get a
    // height of 0.064, which is raised to 1.
    for (const auto& c : {Case{256, 100, 256, 100}, Case{257, 100, 256, 100}, Case{4000, 1, 256, 1},
                          Case{300, 600, 128, 256}, Case{10, 10, 10, 10}}) {
        const auto preview = attachment::preview(prepared_png(c.w, c.h));
        ASSERT_TRUE(preview.has_value()) << c.w << "x" << c.h;
        EXPECT_EQ(std::pair(preview->width, preview->height), std::pair(c.pw, c.ph)) << c.w << "x" << c.h;
        EXPECT_EQ(preview->rgba.size(), std::size_t{c.pw} * c.ph * 4);
    }
}

TEST(AttachmentPreview, AveragesTheSourcePixelsOfEachBox) {
    // 512 x 2: left column of each pair black, right one white: every preview pixel is their mean.
    Picture stripes{512, 2, 3, 8, {}, {}};
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 512; ++x) {
            for (int c = 0; c < 3; ++c) stripes.samples8.push_back(x % 2 == 0 ? 0 : 255);
        }
    }
    const PreparedImage image{*encode::png(stripes), 512, 2, ImageFormat::Png, 512, 2, false};
    const auto preview = attachment::preview(image);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(std::pair(preview->width, preview->height), std::pair(256U, 1U));
    // Each box holds two black and two white samples: 510 / 4 = 127.5, rounded up to 128.
    for (uint32_t x = 0; x < 256; ++x) EXPECT_EQ(preview->rgba[x * 4], 128) << x;
    EXPECT_EQ(preview->rgba[3], 255);
}

TEST(AttachmentPrepare, OutcomesAndPreview) {
    const auto ready = attachment::prepare_attachment(test::image_fixture("orient-6.jpg"), 4'194'304, 2048);
    ASSERT_TRUE(std::holds_alternative<PreparedImage>(ready.outcome));
    ASSERT_TRUE(ready.preview.has_value());
    EXPECT_EQ(std::pair(ready.preview->width, ready.preview->height), std::pair(32U, 16U));

    const auto cut = attachment::prepare_attachment(test::image_fixture("truncated.png"), 4'194'304, 2048);
    EXPECT_EQ(std::get<ImageFailure>(cut.outcome), ImageFailure::Unreadable);
    EXPECT_FALSE(cut.preview.has_value());
    const auto huge = attachment::prepare_attachment(test::png_file(9000, 9000, {}), 4'194'304, 2048);
    EXPECT_EQ(std::get<ImageFailure>(huge.outcome), ImageFailure::TooLarge);
}

}  // namespace
}  // namespace vellumary
