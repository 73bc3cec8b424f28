/*
 * Checks how clipboard text becomes local paths, where an empty list is a valid result and nullopt
 * means the text is refused as a whole, and how pixels are premultiplied.
 */
#include "src/platform/clipboard_formats.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(ClipboardFormats, FileLists) {
    EXPECT_EQ(clipboard::parse_uri_list("file:///a/b.txt\r\n#comment\r\nfile://localhost/c%20d.pdf\r\n"),
              (Paths{"/a/b.txt", "/c d.pdf"}));
    EXPECT_EQ(clipboard::parse_uri_list(""), Paths{});
    // One entry that is not a local file spoils the whole list.
    EXPECT_EQ(clipboard::parse_uri_list("file:///a\nhttps://example.com/b\n"), std::nullopt);
    EXPECT_EQ(clipboard::parse_uri_list("file://server/share/a"), std::nullopt);
    // An escape needs two hex digits, and a decoded %00 would end the path early in C calls.
    EXPECT_EQ(clipboard::parse_uri_list("file:///a%2"), std::nullopt);
    EXPECT_EQ(clipboard::parse_uri_list("file:///a%00b"), std::nullopt);
    EXPECT_EQ(clipboard::parse_copied_files("copy\nfile:///x\nfile:///y"), (Paths{"/x", "/y"}));
    EXPECT_EQ(clipboard::parse_copied_files("cut\nfile:///x\n"), (Paths{"/x"}));
    EXPECT_EQ(clipboard::parse_copied_files("file:///x"), std::nullopt);
}

TEST(ClipboardFormats, ColourImagesArePremultiplied) {
    const png::RgbaImage image{2, 1, {200, 100, 50, 0, 255, 128, 0, 128}};
    const auto colour = clipboard::to_color_image(image);
    EXPECT_EQ(colour.width, 2U);
    // Alpha 0 wipes out the first pixel's colour; in the second, 255 * 128 / 255 = 128 and 128 *
    // 128 / 255 = 64.
    EXPECT_EQ(colour.rgba, (std::vector<uint8_t>{0, 0, 0, 0, 128, 64, 0, 128}));
}

}  // namespace
}  // namespace vellumary
