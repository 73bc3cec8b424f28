/*
 * Picks the embedded PNG of a state and decodes it into pixels that several holders can share.
 */
#include "src/platform/tray_icon.h"

#include <array>

#include "embedded/tray_busy.h"
#include "embedded/tray_error.h"
#include "embedded/tray_idle.h"
#include "src/platform/png_image.h"

namespace vellumary::tray {

std::span<const unsigned char> icon_image(TrayIconState state) {
    // In the order of TrayIconState, whose value is the index: Busy is 1 and picks tray_busy. A
    // new state needs its image here at the same position.
    const std::array<std::span<const unsigned char>, 3> images{embedded::tray_idle, embedded::tray_busy,
                                                                embedded::tray_error};
    return images[static_cast<std::size_t>(state)];
}

std::expected<std::shared_ptr<const Icon>, std::monostate> icon(TrayIconState state) {
    auto decoded = png::decode(icon_image(state));
    if (!decoded) return std::unexpected(std::monostate{});
    return std::make_shared<const Icon>(Icon{decoded->width, decoded->height, std::move(decoded->rgba)});
}

}  // namespace vellumary::tray
