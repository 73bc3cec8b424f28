/*
 * Reorders a tray icon's bytes and turns menu ids into list positions.
 */
#include "src/platform/linux/tray_dbus.h"

namespace vellumary::platform::tray_dbus {

std::vector<uint8_t> argb_pixels(const tray::Icon& icon) {
    const std::size_t pixels = static_cast<std::size_t>(icon.width) * icon.height;
    // The loop below trusts the dimensions, so a buffer of another length yields an empty result.
    if (icon.rgba.size() != pixels * 4) return {};
    std::vector<uint8_t> argb(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        // RGBA 10, 20, 30, 255 becomes 255, 10, 20, 30.
        argb[i * 4] = icon.rgba[i * 4 + 3];
        argb[i * 4 + 1] = icon.rgba[i * 4];
        argb[i * 4 + 2] = icon.rgba[i * 4 + 1];
        argb[i * 4 + 3] = icon.rgba[i * 4 + 2];
    }
    return argb;
}

std::optional<std::size_t> item_index(int32_t menu_id, std::size_t item_count) {
    // With 3 items, ids 1 to 3 give 0 to 2, while 0 and 4 give nothing.
    if (menu_id < 1 || static_cast<std::size_t>(menu_id) > item_count) return std::nullopt;
    return static_cast<std::size_t>(menu_id) - 1;
}

}  // namespace vellumary::platform::tray_dbus
