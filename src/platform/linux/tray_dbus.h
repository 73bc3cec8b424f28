// Pieces of the status-notifier item that need no bus: the icon in the item's pixel form and the
// menu's numbering.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/platform/tray.h"

namespace vellumary::platform::tray_dbus {

inline constexpr const char* item_path = "/StatusNotifierItem";
inline constexpr const char* menu_path = "/MenuBar";
inline constexpr const char* item_interface = "org.kde.StatusNotifierItem";
inline constexpr const char* menu_interface = "com.canonical.dbusmenu";
inline constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
inline constexpr const char* watcher_path = "/StatusNotifierWatcher";
inline constexpr const char* watcher_interface = "org.kde.StatusNotifierWatcher";

// The item's pixel form: 32-bit ARGB per pixel, bytes in network order (A, R, G, B).
[[nodiscard]] std::vector<uint8_t> argb_pixels(const tray::Icon& icon);

// Menu entries are numbered from 1 in their order; 0 is the root.
[[nodiscard]] std::optional<std::size_t> item_index(int32_t menu_id, std::size_t item_count);

}  // namespace vellumary::platform::tray_dbus
