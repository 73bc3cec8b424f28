// What the notification-area icon and its menu hand to the application: a one-byte code that
// the application's tray callback turns into an event.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/engine/event_queue.h"
#include "src/platform/tray.h"

namespace vellumary::tray {

inline constexpr std::string_view show_item = "show";
inline constexpr std::string_view preferences_item = "preferences";
inline constexpr std::string_view quit_item = "quit";

inline constexpr uint8_t show_code = 0;
inline constexpr uint8_t preferences_code = 1;
inline constexpr uint8_t quit_code = 2;

// The icon's id, the same in every run, and its title.
inline constexpr std::string_view icon_id = "vellumary";
inline constexpr std::string_view title = "Vellumary";

using TrayCallback = std::shared_ptr<const std::function<void(uint8_t code)>>;

// "show", "preferences" and "quit" (exact bytes) give their codes; any other id does nothing.
void on_menu_event(std::string item_id, const TrayCallback& callback);

// Only the release of a left click shows the window.
void on_icon_event(platform::TrayIconEvent event, const TrayCallback& callback);

}  // namespace vellumary::tray

namespace vellumary::app {

// 0 posts `ShowWindow`, 1 `OpenPreferences`, 2 and any other code `Quit`.
void post_tray_event(EventQueue& queue, uint8_t code);

}  // namespace vellumary::app
