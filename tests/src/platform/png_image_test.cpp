#include "src/platform/png_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>

namespace vellumary::png {
namespace {

void append_to(png_structp writer, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(writer))->append(reinterpret_cast<const char*>(data), size);
}

// Only valid pictures are written: a libpng failure here ends the test process, which is fine.
void write_rows(png_structp writer, png_infop info, uint32_t width, uint32_t height, const png_byte* row) {
    png_set_IHDR(writer, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(writer, 1);
    png_write_info(writer, info);
    for (uint32_t y = 0; y < height; ++y) png_write_row(writer, row);
    png_write_end(writer, nullptr);
}

// A grey picture of one shade, written row by row so that a huge one costs only its few
// compressed bytes, as a hostile clipboard owner's would.
std::string grey_png(uint32_t width, uint32_t height) {
    std::string out;
    const std::vector<png_byte> row(width, 0x80);
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    png_set_write_fn(writer, &out, append_to, nullptr);
    write_rows(writer, info, width, height, row.data());
    png_destroy_write_struct(&writer, &info);
    return out;
}

std::optional<RgbaImage> decode_text(const std::string& bytes) {
    return decode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

TEST(PngDecode, RefusesPicturesOverTheSideOrPixelCaps) {
    struct Case {
        uint32_t width;
        uint32_t height;
        bool accepted;
    };
    const Case cases[] = {
        {3, 2, true},
        {max_side, 1, true},
        {1, max_side + 1, false},
        {max_side + 1, 1, false},
        // Within the side cap, over the pixel cap: 8200 × 8200 would take a quarter of a GiB.
        {8200, 8200, false},
    };
    for (const auto& c : cases) {
        const std::string bytes = grey_png(c.width, c.height);
        ASSERT_FALSE(bytes.empty());
        const auto image = decode_text(bytes);
        EXPECT_EQ(image.has_value(), c.accepted) << c.width << " x " << c.height << ", " << bytes.size() << " bytes";
        if (image) {
            EXPECT_EQ(image->width, c.width);
            EXPECT_EQ(image->rgba.size(), std::size_t{c.width} * c.height * 4);
            EXPECT_EQ(image->rgba[0], 0x80);
            EXPECT_EQ(image->rgba[3], 0xFF);
        }
    }
}

}  // namespace
}  // namespace vellumary::png
