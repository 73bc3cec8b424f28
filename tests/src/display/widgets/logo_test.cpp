/*
 * Follows the logo from its embedded PNG bytes to the texture kept in the context. The first tests
 * take the steps one by one: the pixel size for a display scale, decoding, reduction with the box
 * filter, and the size of the badge around the logo. The later ones draw the badge in a
 * window-less context, look the texture up under the id made from its pixel size, and compare its
 * bytes with the same decoding and reduction done by hand.
 */
#include "src/display/widgets/logo.h"

#include <gtest/gtest.h>

#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/base/log.h"
#include "support/captured_log.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary::widgets {
namespace {

TEST(Logo, TextureSideFollowsTheDisplayScale) {
    // The side is 24 points times the scale, so 1.25 gives 30. Zero, negative and NaN scales give
    // 1, so a texture always has at least one pixel.
    const std::pair<float, std::uint32_t> cases[] = {{1, 24}, {1.25f, 30}, {1.5f, 36}, {2, 48},
                                                     {0, 1},  {-2, 1},     {std::nanf(""), 1}};
    for (auto [scale, side] : cases) EXPECT_EQ(logo_pixels(scale), side) << scale;
}

TEST(Logo, EmbeddedLogoDecodesAndReducesAtEveryScale) {
    const auto& logo = decode_logo();
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->width, 128u);
    for (const float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
        const auto n = logo_pixels(scale);
        const auto pixels = box_filter(*logo, n);
        // Four bytes per pixel, rows without padding: at scale 1 that is 24 * 24 * 4 = 2304 bytes.
        ASSERT_EQ(pixels.size(), std::size_t{n} * n * 4);
        bool some_ink = false;
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            // A box without ink is transparent black; any inked box keeps pure white (its alpha
            // may still round down to 0).
            const int rgb = pixels[i] + pixels[i + 1] + pixels[i + 2];
            EXPECT_TRUE(rgb == 0 || rgb == 3 * 255) << i;
            if (rgb == 0) {
                EXPECT_EQ(pixels[i + 3], 0);
            }
            if (pixels[i + 3] > 0) some_ink = true;
        }
        EXPECT_TRUE(some_ink);
    }
}

TEST(BoxFilter, AlphaWeightedColourAndPlainMeanAlpha) {
    // 2 × 1: an opaque red pixel and a half-transparent blue one, reduced to one pixel.
    const png::RgbaImage image{2, 1, {255, 0, 0, 255, 0, 0, 255, 85}};
    // Colour is weighted by alpha and results are cut, not rounded: red is 255 * 255 / 340 =
    // 191.25, blue 255 * 85 / 340 = 63.75, giving 191 and 63. Alpha is the plain mean, (255 + 85)
    // / 2 = 170.
    EXPECT_EQ(box_filter(image, 1), (std::vector<std::uint8_t>{191, 0, 63, 170}));
    // Upscaling repeats pixels; boxes of the 128 px logo at 24 px hold 5 or 6 source pixels a side.
    const png::RgbaImage one{1, 1, {10, 20, 30, 40}};
    EXPECT_EQ(box_filter(one, 2), (std::vector<std::uint8_t>{10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40}));
    // Truncated pixel data counts as zeros; an empty image gives transparent black.
    const png::RgbaImage short_data{2, 2, {255, 255, 255, 255}};
    // Only the first of four pixels has data. The three missing ones weigh nothing in the colour,
    // which stays 255, but count in the alpha: 255 / 4 gives 63.
    EXPECT_EQ(box_filter(short_data, 1), (std::vector<std::uint8_t>{255, 255, 255, 63}));
    EXPECT_EQ(box_filter(png::RgbaImage{}, 1), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Logo, UnreadableBytesAreLoggedAndGiveNoLogo) {
    // The capture has to exist before the decoding call, or the warning would not be recorded. The
    // comparison with a one-element list also requires that nothing else is logged.
    const test::CapturedLog log;
    const unsigned char junk[] = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    EXPECT_FALSE(decode_logo_bytes(junk).has_value());
    EXPECT_EQ(log.tagged(), std::vector<std::string>{"warn Vellumary::ui::widgets embedded Orbenfeld logo unreadable (not a readable PNG image)"});
}

TEST(Logo, BadgeSizeWithAndWithoutName) {
    toolkit::Headless headless;
    auto& fonts = headless.context().fonts();
    fonts.set_system_font_lookup(nullptr);
    install_fonts(fonts);
    // The fonts are installed and rebuilt before any text is measured, and without a system lookup
    // the width depends only on the installed fonts.
    fonts.rebuild();
    EXPECT_FLOAT_EQ(badge_size(fonts, std::nullopt).x, 46);
    EXPECT_FLOAT_EQ(badge_size(fonts, std::nullopt).y, 30);
    EXPECT_FLOAT_EQ(badge_size(fonts, "Orbenfeld").x, std::ceil(text_width(fonts, strong(13), "Orbenfeld") + 52));
}

}  // namespace
}  // namespace vellumary::widgets

namespace vellumary::widgets {
namespace {

// Stands in for the decoder and reports failure. The value is static because a reference to it is
// returned.
const std::optional<png::RgbaImage>& no_logo() {
    static const std::optional<png::RgbaImage> none;
    return none;
}

TEST(LogoTexture, OneTexturePerPixelSizeAtEveryScale) {
    const std::pair<float, std::uint32_t> cases[] = {{1.0f, 24}, {1.25f, 30}, {1.5f, 36}, {2.0f, 48}};
    for (auto [scale, side] : cases) {
        // A new context per scale, so a texture found below was made at this scale and not left by
        // an earlier round.
        toolkit::ContextOptions options;
        options.pixels_per_point = scale;
        toolkit::Headless headless(options);
        auto& fonts = headless.context().fonts();
        fonts.set_system_font_lookup(nullptr);
        install_fonts(fonts);
        fonts.rebuild();
        headless.frame([](toolkit::Ui& ui) { (void)logo(ui, std::string_view("Orbenfeld"), "Open the maker's site"); });
        // There are two levels to check: the outer pointer is null when nothing was stored under
        // the id, the inner one when the logo was tried and gave no texture.
        const auto* stored = headless.context().memory().get<std::shared_ptr<const toolkit::Texture>>(logo_texture_id(side));
        ASSERT_NE(stored, nullptr) << scale;
        ASSERT_TRUE(*stored) << scale;
        EXPECT_EQ((*stored)->width(), side);
        EXPECT_EQ((*stored)->name(), "orbenfeld-logo");
        // The cast to a reference throws if the context uses another kind of store, which fails
        // the test.
        const auto& store = dynamic_cast<const toolkit::MemoryTextureStore&>(*headless.context().texture_store());
        const auto* pixels = store.pixels_of((*stored)->handle());
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(pixels->bytes, box_filter(*decode_logo(), side));
        ASSERT_NE(headless.context().access().find(headless.context().access().records().front().id), nullptr);
        EXPECT_EQ(headless.context().access().records().front().role, toolkit::AccessRole::Link);
    }
}

TEST(LogoTexture, AnUnreadableLogoIsRememberedAsNoTexture) {
    toolkit::Headless headless;
    auto& ctx = headless.context();
    EXPECT_FALSE(logo_texture(ctx, 24, no_logo));
    // The entry exists although it holds no texture. That tells a failed attempt from one not made
    // yet, and the empty store shows that nothing was uploaded.
    ASSERT_NE(ctx.memory().get<std::shared_ptr<const toolkit::Texture>>(logo_texture_id(24)), nullptr);
    EXPECT_EQ(dynamic_cast<const toolkit::MemoryTextureStore&>(*ctx.texture_store()).size(), 0u);
}

}  // namespace
}  // namespace vellumary::widgets
