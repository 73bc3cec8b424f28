#include "src/services/pdf/render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vellumary {
namespace {

using pdf_raster::PixelSize;

// Opaque pixels of random colour around mid-grey, `spread` levels wide on each channel.
std::vector<uint8_t> noise(PixelSize size, uint32_t spread) {
    std::vector<uint8_t> rgba;
    rgba.reserve(std::size_t{size.width} * size.height * 4);
    uint32_t state = 12345;
    for (std::size_t i = 0; i < std::size_t{size.width} * size.height; ++i) {
        for (int channel = 0; channel < 3; ++channel) {
            state = state * 1'664'525U + 1'013'904'223U;
            rgba.push_back(static_cast<uint8_t>(128 - spread / 2 + (state >> 24) % spread));
        }
        rgba.push_back(255);
    }
    return rgba;
}

TEST(PdfRender, APngTooLargeGivesWayToAJpegOfTheSameSize) {
    const PixelSize size{1448, 2048};
    const auto page = pdf_raster::encode_pixels(noise(size, 16), size, 3);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->format, ScanFormat::Jpeg);
    EXPECT_EQ(page->index, 3U);
    EXPECT_LE(page->image.size(), pdf_raster::byte_limit);
    EXPECT_TRUE(page->image.starts_with("\xFF\xD8\xFF"));
}

TEST(PdfRender, PixelsNoEncodingFitsGiveNothing) {
    // Pure noise: about a byte per pixel even as a JPEG.
    const PixelSize size{2048, 2896};
    const auto page = pdf_raster::encode_pixels(noise(size, 256), size, 0);
    EXPECT_FALSE(page.has_value()) << page->image.size();
    // Without a pixel there is nothing to encode.
    EXPECT_FALSE(pdf_raster::encode_pixels({}, PixelSize{0, 2048}, 0).has_value());
}

TEST(PdfRender, GreyPixelsGiveAGreyPngAndOneColouredPixelAnRgbOne) {
    const PixelSize size{64, 32};
    std::vector<uint8_t> rgba(std::size_t{size.width} * size.height * 4, 200);
    const auto grey = pdf_raster::encode_pixels(rgba, size, 0);
    ASSERT_TRUE(grey.has_value());
    EXPECT_EQ(grey->format, ScanFormat::Png);
    EXPECT_EQ(static_cast<unsigned char>(grey->image.at(25)), 0);  // colour type: grey
    rgba[4 * 100] = 10;
    const auto rgb = pdf_raster::encode_pixels(rgba, size, 0);
    ASSERT_TRUE(rgb.has_value());
    EXPECT_EQ(static_cast<unsigned char>(rgb->image.at(25)), 2);  // colour type: RGB
}

}  // namespace
}  // namespace vellumary
