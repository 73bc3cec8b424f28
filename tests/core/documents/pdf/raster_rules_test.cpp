/*
 * Pins the arithmetic that turns a PDF page box and its rotation into bitmap dimensions, together
 * with the rounding of rotations and the test for colourless pixels. The helper chains page size,
 * scale and pixel size for each target side, so an expected list shows the attempts from the
 * largest down to the smallest.
 */
#include "core/documents/pdf/raster_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vellumary {
namespace {

using pdf_raster::PixelSize;

// A side without a scale is left out, so a page that has no scale gives an empty list, on which
// front() and back() must not be called.
std::vector<PixelSize> attempts(double width, double height, int rotate) {
    std::vector<PixelSize> sizes;
    const auto page = pdf_raster::page_size(width, height, rotate);
    for (const int side : pdf_raster::target_sides) {
        const auto scale = pdf_raster::scale_for(page, side);
        if (scale) sizes.push_back(pdf_raster::pixel_size(page, *scale));
    }
    return sizes;
}

TEST(PdfRasterRules, PageSizesGiveThePixelSizesOfEachAttempt) {
    EXPECT_EQ(attempts(595.28, 841.89, 0),
              (std::vector<PixelSize>{{1448, 2048}, {724, 1024}, {362, 512}, {181, 256}}));
    // Pixel sizes are cut off, not rounded: 612 * 2048 / 792 is about 1582.5 and gives 1582.
    EXPECT_EQ(attempts(612, 792, 0).front(), (PixelSize{1582, 2048}));
    EXPECT_EQ(attempts(612, 792, 90).front(), (PixelSize{2048, 1582}));
    EXPECT_EQ(attempts(612, 792, -270).front(), (PixelSize{2048, 1582}));
    EXPECT_EQ(attempts(612, 792, 180).front(), (PixelSize{1582, 2048}));
    EXPECT_EQ(attempts(100, 100, 0).front(), (PixelSize{2048, 2048}));
    // A box without width counts as A4 portrait, also when turned.
    EXPECT_EQ(attempts(0, 842, 0).front(), (PixelSize{1448, 2048}));
    EXPECT_EQ(attempts(1.0 / 8192, 842, 90).front(), (PixelSize{2048, 1448}));
    // A very thin page: its short side counts as 1 pt at least.
    EXPECT_EQ(attempts(0.01, 2048, 0).front(), (PixelSize{1, 2048}));
    // A page far wider than high loses its short side to truncation.
    EXPECT_EQ(attempts(14'400, 1, 0).back(), (PixelSize{256, 0}));
}

TEST(PdfRasterRules, NoScaleForAnInfiniteOrEmptyPage) {
    EXPECT_FALSE(pdf_raster::scale_for({std::numeric_limits<float>::infinity(), 10}, 2048).has_value());
    EXPECT_FALSE(pdf_raster::scale_for({std::nanf(""), 10}, 2048).has_value());
    EXPECT_FALSE(pdf_raster::scale_for({0, 0}, 2048).has_value());
    // Each side is capped at 65,535, so a huge page cannot overflow a 16-bit dimension.
    EXPECT_EQ(pdf_raster::pixel_size({1e9F, 1e9F}, 1.0F), (PixelSize{65'535, 65'535}));
}

TEST(PdfRasterRules, RotationsRoundToQuarterTurns) {
    EXPECT_EQ(pdf_raster::quarter_turns_degrees(450), 90);
    EXPECT_EQ(pdf_raster::quarter_turns_degrees(-90), 270);
    EXPECT_EQ(pdf_raster::quarter_turns_degrees(100), 90);
    // 359 is nearest to four quarter turns, which wrap round to 0.
    EXPECT_EQ(pdf_raster::quarter_turns_degrees(359), 0);
}

TEST(PdfRasterRules, GreyMeansEqualRedGreenAndBlue) {
    const std::vector<uint8_t> grey = {10, 10, 10, 255, 200, 200, 200, 0};
    EXPECT_TRUE(pdf_raster::is_grey(grey));
    std::vector<uint8_t> one_coloured = grey;
    // Byte 5 is the middle colour byte of the second pixel. The differing fourth bytes, 255 and 0,
    // do not count as colour.
    one_coloured[5] = 201;
    EXPECT_FALSE(pdf_raster::is_grey(one_coloured));
}

}  // namespace
}  // namespace vellumary
