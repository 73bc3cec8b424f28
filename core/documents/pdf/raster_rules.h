// The sizes of a scanned page's image: the page box with its fallback and rotation, the target
// sides of the attempts, the scale and the pixel size. Free of the rasteriser so they test alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace vellumary::pdf_raster {

// The longer side asked of each attempt, largest first.
inline constexpr std::array<int, 4> target_sides{2048, 1024, 512, 256};
inline constexpr uint64_t byte_limit = 4'194'304;  // an encoding of exactly this size is kept
inline constexpr float a4_width = 595.2756F;
inline constexpr float a4_height = 841.8898F;
inline constexpr float degenerate_side = 1.0F / 4096.0F;
inline constexpr uint32_t max_pixel_side = 65'535;

struct PageSize {
    float width = 0;
    float height = 0;
};

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The visible box (crop box within media box) as the page is shown: a box with a side of at most
// 1/4096 pt counts as A4 portrait, any other side as at least 1 pt; a quarter turn swaps sides.
[[nodiscard]] PageSize page_size(double box_width, double box_height, int rotate);

// Target side over the longer side; none when the page has no finite positive size.
[[nodiscard]] std::optional<float> scale_for(PageSize page, int target_side);

// The page times the scale, each side truncated to whole pixels and capped.
[[nodiscard]] PixelSize pixel_size(PageSize page, float scale);

// A rotation as one of 0, 90, 180 and 270 degrees, rounded to the nearest quarter turn.
[[nodiscard]] int quarter_turns_degrees(int rotate);

// True when every RGBA pixel has equal red, green and blue (alpha is not looked at).
[[nodiscard]] bool is_grey(std::span<const uint8_t> rgba);

}  // namespace vellumary::pdf_raster
