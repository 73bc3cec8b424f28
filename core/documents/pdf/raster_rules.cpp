/*
 * Works out how large a page's image becomes: page_size normalises and turns the box, scale_for
 * derives one factor from the longer side, and pixel_size applies it to both sides. Separately,
 * is_grey checks finished pixels for colour. The functions share no state.
 */
#include "core/documents/pdf/raster_rules.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vellumary::pdf_raster {

int quarter_turns_degrees(int rotate) {
    int degrees = rotate % 360;
    // The remainder keeps the sign of its operand: -90 stays -90 and becomes 270 here.
    if (degrees < 0) degrees += 360;
    // The second remainder folds a full turn back: 350 gives 395 / 90 = 4, then 0.
    return ((degrees + 45) / 90 % 4) * 90;
}

PageSize page_size(double box_width, double box_height, int rotate) {
    auto width = static_cast<float>(std::abs(box_width));
    auto height = static_cast<float>(std::abs(box_height));
    // Written as negations so that NaN also falls back to A4.
    if (!(width > degenerate_side) || !(height > degenerate_side)) {
        width = a4_width;
        height = a4_height;
    }
    width = std::max(width, 1.0F);
    height = std::max(height, 1.0F);
    const int degrees = quarter_turns_degrees(rotate);
    if (degrees == 90 || degrees == 270) std::swap(width, height);
    return {width, height};
}

std::optional<float> scale_for(PageSize page, int target_side) {
    const float longer = std::max(page.width, page.height);
    if (!std::isfinite(longer) || !(longer > 0)) return std::nullopt;
    const float scale = static_cast<float>(target_side) / longer;
    if (std::isinf(scale)) return std::nullopt;
    return scale;
}

namespace {

// Truncated, after a margin far below a pixel: the longer side times its own scale is the target
// side, which single-precision rounding may otherwise bring just under it.
[[nodiscard]] uint32_t pixels(double side) {
    side += 1.0 / 1024;
    if (!(side >= 1)) return 0;
    if (side >= max_pixel_side) return max_pixel_side;
    return static_cast<uint32_t>(side);
}

}  // namespace

PixelSize pixel_size(PageSize page, float scale) {
    // A4 at target side 2048 gives 1448 by 2048.
    return {pixels(double{page.width} * scale), pixels(double{page.height} * scale)};
}

bool is_grey(std::span<const uint8_t> rgba) {
    // An incomplete last pixel is ignored, and an empty span counts as grey.
    for (std::size_t at = 0; at + 3 < rgba.size(); at += 4) {
        if (rgba[at] != rgba[at + 1] || rgba[at] != rgba[at + 2]) return false;
    }
    return true;
}

}  // namespace vellumary::pdf_raster
