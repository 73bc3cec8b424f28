// The images of the notification-area icon, one per state.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

namespace vellumary {

enum class TrayIconState : uint8_t { Idle, Busy, Error };

}  // namespace vellumary

namespace vellumary::tray {

// An icon as 8-bit RGBA pixels (unmultiplied), shared by its holders; the status-notifier host
// takes it in this form.
struct Icon {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// The embedded PNG file of a state.
[[nodiscard]] std::span<const unsigned char> icon_image(TrayIconState state);

// Decodes the state's image; a failure carries no message (the caller keeps its current icon).
[[nodiscard]] std::expected<std::shared_ptr<const Icon>, std::monostate> icon(TrayIconState state);

}  // namespace vellumary::tray
