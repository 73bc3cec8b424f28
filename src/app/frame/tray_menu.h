// The App's notification-area icon: its menu built from the action rows "show", "preferences"
// and "quit" (a separator before the last), the idle image and the tooltip "Vellumary".
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/event_queue.h"
#include "src/platform/tray.h"

namespace vellumary::app {

struct TrayMenu {
    std::unique_ptr<platform::Tray> icon;
    std::vector<platform::TrayMenuItem> items;  // kept to relabel them in another language
};

// The menu's items in the current interface language; a row the table lacks is left out.
[[nodiscard]] std::vector<platform::TrayMenuItem> tray_menu_items();

using TrayStarter = std::function<std::expected<std::unique_ptr<platform::Tray>, platform::TrayError>(platform::TraySpec)>;

// The icon with its handlers posting to `queue`; without it the reason ("icon refused" when the
// image cannot be made) is logged as "no tray icon ({})" under "Vellumary::tray".
[[nodiscard]] std::expected<TrayMenu, std::string> build_tray(std::shared_ptr<EventQueue> queue,
                                                            const TrayStarter& start = platform::start_tray);

// Gives each item the label of its action row in the current interface language.
void relabel_tray(TrayMenu& tray);

}  // namespace vellumary::app
