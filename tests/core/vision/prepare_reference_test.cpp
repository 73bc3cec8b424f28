// The reduced pixels, and the JPEG bytes, of real files and of a photo-like JPEG, against the
// outputs the code gave when they were made (fixtures/reference; its README has the command).
#include "core/vision/prepare.h"

#include "core/vision/decode.h"
#include "core/vision/encode.h"
#include "support/image_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace vellumary {
namespace {

using test::ByteVector;

const std::filesystem::path reference_folder =
    std::filesystem::path(VELLUMARY_SOURCE_DIR) / "tests/core/vision/fixtures/reference";

// Smooth colour with a little grain, the same on every run.
ByteVector photo_jpeg(uint32_t width, uint32_t height) {
    Picture p{width, height, 3, 8, {}, {}};
    p.samples8.resize(p.sample_count());
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            const double u = x / 480.0, v = y / 320.0;  // the same pattern at any size
            const double base[3] = {128 + 100 * std::sin(6.0 * u + 2.0 * v), 128 + 90 * std::cos(4.0 * v - 3.0 * u),
                                    128 + 80 * std::sin(9.0 * u * v)};
            for (uint32_t c = 0; c < 3; ++c) {
                const int grain = static_cast<int>((x * 7919u + y * 104729u + c * 31u) % 17u) - 8;
                const int value = std::clamp(static_cast<int>(base[c]) + grain, 0, 255);
                p.samples8[(std::size_t{y} * p.width + x) * 3 + c] = static_cast<uint8_t>(value);
            }
        }
    }
    return *encode::jpeg(p);
}

struct Case {
    std::string name;  // of the reference file
    ByteVector input;
    uint32_t side;
    bool as_jpeg;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (int o = 1; o <= 8; ++o) {
        const std::string file = "orient-" + std::to_string(o) + ".jpg";
        all.push_back({"orient-" + std::to_string(o) + "-20.png", test::image_fixture(file), 20, false});
    }
    const ByteVector photo = photo_jpeg(480, 320);
    all.push_back({"photo-163.png", photo, 163, false});
    all.push_back({"photo-163.jpg", photo, 163, true});
    all.push_back({"grey16-7.png", test::image_fixture("grey16.png"), 7, false});
    all.push_back({"half-alpha-5.png", test::image_fixture("half-alpha.png"), 5, false});
    all.push_back({"half-alpha-5.jpg", test::image_fixture("half-alpha.png"), 5, true});
    all.push_back({"palette-alpha-6.png", test::image_fixture("palette-alpha.png"), 6, false});
    all.push_back({"photo-large-525.jpg", photo_jpeg(800, 600), 525, true});
    return all;
}

TEST(PrepareRender, KeepsTheReferenceOutputs) {
    const bool write = std::getenv("VELLUMARY_WRITE_REFERENCES") != nullptr;
    for (const Case& c : cases()) {
        const auto got = prepare::render(c.input, c.side, c.as_jpeg);
        ASSERT_TRUE(got.has_value()) << c.name;
        const auto path = reference_folder / c.name;
        if (write) {
            std::filesystem::create_directories(reference_folder);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(got->bytes.data()), static_cast<std::streamsize>(got->bytes.size()));
            continue;
        }
        const ByteVector want = test::file_bytes(path);
        ASSERT_FALSE(want.empty()) << c.name;
        if (c.as_jpeg) {
            EXPECT_EQ(got->bytes, want) << c.name;
            continue;
        }
        // A PNG is compared by its pixels, which do not depend on the deflate library.
        const auto got_pixels = decode::decode(got->bytes, ImageFormat::Png);
        const auto want_pixels = decode::decode(want, ImageFormat::Png);
        ASSERT_TRUE(got_pixels && want_pixels) << c.name;
        EXPECT_EQ(std::tuple(got_pixels->width, got_pixels->height, got_pixels->channels),
                  std::tuple(want_pixels->width, want_pixels->height, want_pixels->channels))
            << c.name;
        EXPECT_EQ(got_pixels->samples8, want_pixels->samples8) << c.name;
    }
}

// The preparation's own way to these outputs: the PNG too large, the JPEG at the same size, then
// the JPEG shrunk by a quarter.
TEST(PrepareImage, KeepsTheReferenceJpegsOfItsFallbacks) {
    const ByteVector same = test::file_bytes(reference_folder / "photo-163.jpg");
    const auto at_same = prepare::prepare_image(photo_jpeg(480, 320), same.size(), 163);
    ASSERT_TRUE(at_same.has_value());
    EXPECT_EQ(at_same->bytes, same);
    const ByteVector shrunk = test::file_bytes(reference_folder / "photo-large-525.jpg");
    const auto at_shrunk = prepare::prepare_image(photo_jpeg(800, 600), shrunk.size(), 700);
    ASSERT_TRUE(at_shrunk.has_value());
    EXPECT_EQ(std::pair(at_shrunk->width, at_shrunk->height), std::pair(525U, 394U));
    EXPECT_EQ(at_shrunk->bytes, shrunk);
}

}  // namespace
}  // namespace vellumary
