// The PNG encoder filters and compresses large pictures itself: its files must equal, byte for
// byte, those libpng writes when it filters the rows itself with all five filters.
#include "core/vision/encode.h"

#include "support/image_bytes.h"

#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

namespace vellumary {
namespace {

struct LibraryOutput {
    std::vector<uint8_t> bytes;
};

// libpng hands the file over in pieces. The pointer given to png_set_write_fn comes back here, so
// the output must outlive the write.
void append(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<LibraryOutput*>(png_get_io_ptr(png));
    out->bytes.insert(out->bytes.end(), data, data + length);
}
// With a null flush callback libpng would use its own, which treats the output pointer as a FILE*.
void no_flush(png_structp) {}

bool write_with_library(png_structp png, png_infop info, const Picture* p, png_bytepp rows, LibraryOutput* out) {
    // libpng reports an error by jumping back here instead of returning. The vectors belong to the
    // caller and nothing with a destructor is created after this line, so the jump skips no
    // clean-up.
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_write_fn(png, out, append, no_flush);
    const int colour = p->channels == 1 ? PNG_COLOR_TYPE_GRAY
                       : p->channels == 4 ? PNG_COLOR_TYPE_RGBA
                                          : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png, info, p->width, p->height, 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Equal bytes need the same deflate level as the encoder under test, set before the first row
    // is written.
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

std::vector<uint8_t> library_png(const Picture& p) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(p.height);
    const std::size_t stride = std::size_t{p.width} * p.channels;
    // Rows lie end to end without padding. The cast only suits the signature: libpng copies a row
    // before it filters it.
    for (uint32_t y = 0; y < p.height; ++y) rows[y] = const_cast<png_bytep>(p.samples8.data() + y * stride);
    LibraryOutput out;
    const bool written = write_with_library(png, info, &p, rows.data(), &out);
    png_destroy_write_struct(&png, &info);
    // A libpng error gives an empty result, which cannot equal a real PNG, so the caller's
    // comparison fails.
    return written ? out.bytes : std::vector<uint8_t>{};
}

// Noise, smooth ramps (where sub, up, average and Paeth each win somewhere) and flat areas (ties).
Picture mixed_picture(uint32_t width, uint32_t height, uint8_t channels, uint32_t seed) {
    Picture p = test::noise_picture(width, height, channels, seed);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                uint8_t& s = p.samples8[(std::size_t{y} * width + x) * channels + c];
                // Cells 13 wide and 7 high take the four bands by turns, and band 0 keeps the
                // noise. At x = 13, y = 7 the band is (1 + 1) % 4 = 2, a flat colour.
                const uint32_t band = (y / 7 + x / 13) % 4;
                if (band == 1) s = static_cast<uint8_t>(x * 3 + y * (c + 1));
                if (band == 2) s = static_cast<uint8_t>(40 * c);
                if (band == 3) s = static_cast<uint8_t>((x * x + y) >> 3);
            }
        }
    }
    return p;
}

// With one filter byte a row, 91 x 60 RGB comes to 16440 bytes and 90 x 60 to 16260, on either
// side of libpng's 16384-byte step.
TEST(EncodePng, EqualsTheLibraryFilteringItself) {
    struct Case {
        uint32_t width, height;
        uint8_t channels;
    };
    // Around the size below which libpng narrows zlib's window, one-pixel sides, every layout.
    const Case cases[] = {{64, 64, 3},   {91, 60, 3},    {90, 60, 3},   {128, 128, 1}, {200, 150, 4},
                          {1, 20000, 1}, {20000, 1, 3},  {1, 5000, 4},  {777, 333, 3}, {1024, 700, 4},
                          {3, 3000, 1},  {6000, 2, 3}};
    for (const Case& c : cases) {
        const Picture picture = mixed_picture(c.width, c.height, c.channels, c.width * 31 + c.height);
        const auto ours = encode::png(picture);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(*ours, library_png(picture)) << c.width << " x " << c.height << " x " << int{c.channels};
    }
}

TEST(EncodePng, TooLargeExactlyPastTheWholeFilesSize) {
    const Picture picture = mixed_picture(500, 400, 3, 5);
    const auto whole = encode::png(picture);
    ASSERT_TRUE(whole.has_value());
    // The limit is inclusive: the exact size still returns the same bytes, one byte less fails.
    // The size comes from an unlimited run, so it need not be known beforehand.
    EXPECT_EQ(encode::png_within(picture, whole->size()), *whole);
    EXPECT_EQ(encode::png_within(picture, whole->size() - 1), std::unexpected(encode::PngFailure::TooLarge));
}

}  // namespace
}  // namespace vellumary
