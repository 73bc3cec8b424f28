/*
 * Builds the tray icon with its menu and later rewrites the menu's labels. A fixed list of ids is
 * looked up in the action table; the resulting items go both into the icon's spec and into the
 * returned TrayMenu, so relabelling can address each row by id. Menu and icon events share one
 * callback that posts a byte code to the event queue.
 */
#include "src/app/frame/tray_menu.h"

#include <array>
#include <string_view>

#include "core/base/log.h"
#include "src/app/frame/actions.h"
#include "src/services/tray/events.h"
#include "src/platform/tray_icon.h"

namespace vellumary::app {

namespace {

constexpr std::array<std::string_view, 3> menu_rows{tray::show_item, tray::preferences_item, tray::quit_item};

}  // namespace

std::vector<platform::TrayMenuItem> tray_menu_items() {
    std::vector<platform::TrayMenuItem> items;
    for (const std::string_view id : menu_rows) {
        const actions::ActionRow* row = actions::find(id);
        if (row == nullptr) continue;
        // Pushed only once the quit row is found, so a missing row leaves no separator at the end.
        if (id == tray::quit_item) items.push_back({"", "", true});
        items.push_back({std::string(row->id), std::string(row->label())});
    }
    return items;
}

std::expected<TrayMenu, std::string> build_tray(std::shared_ptr<EventQueue> queue, const TrayStarter& start) {
    auto callback = std::make_shared<const std::function<void(uint8_t)>>(
        [queue = std::move(queue)](uint8_t code) { post_tray_event(*queue, code); });
    auto items = tray_menu_items();
    auto image = tray::icon(TrayIconState::Idle);
    // Starts out as a failure, so a missing image takes the same log and return as a refused
    // start.
    std::expected<std::unique_ptr<platform::Tray>, std::string> started = std::unexpected(std::string("icon refused"));
    if (image) {
        platform::TraySpec spec;
        spec.id = std::string(tray::icon_id);
        spec.title = std::string(tray::title);
        spec.icon = *image;
        // The list is still needed for the result after the spec has been moved into the starter.
        spec.items = items;
        spec.handlers.menu = [callback](std::string id) { tray::on_menu_event(std::move(id), callback); };
        spec.handlers.icon = [callback](platform::TrayIconEvent event) { tray::on_icon_event(std::move(event), callback); };
        auto tray = start(std::move(spec));
        if (tray) {
            started = std::move(*tray);
        } else {
            started = std::unexpected(tray.error().text);
        }
    }
    if (!started) {
        log::warn("Vellumary::tray", "no tray icon ({})", started.error());
        return std::unexpected(started.error());
    }
    (*started)->set_tooltip(std::string(tray::title));
    return TrayMenu{std::move(*started), std::move(items)};
}

void relabel_tray(TrayMenu& tray) {
    for (auto& item : tray.items) {
        if (item.separator) continue;
        const actions::ActionRow* row = actions::find(item.id);
        if (row == nullptr) continue;
        item.label = std::string(row->label());
        if (tray.icon) tray.icon->set_label(item.id, item.label);
    }
}

}  // namespace vellumary::app
