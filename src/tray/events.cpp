/*
 * Builds the tray icon with its menu and turns what the user does there into application events.
 * The start function wraps the event queue in one shared callback that takes a byte code; the menu
 * handler looks the code up by item id, the icon handler sends the show code, and post_tray_event
 * picks the event to post. The callback holds a share of the queue, so the queue lives at least as
 * long as the tray's handlers.
 */
#include "src/tray/events.h"

#include "core/i18n/i18n.h"

namespace vellumary::tray {

namespace {

struct MenuCode {
    std::string_view item;
    uint8_t code;
};

constexpr MenuCode menu_codes[] = {{show_item, show_code}, {preferences_item, preferences_code}, {quit_item, quit_code}};

struct MenuItemText {
    std::string_view item;
    std::string_view text_key;
};

// Items enter the menu in this order. Each also needs its row in menu_codes, or choosing it does
// nothing.
constexpr MenuItemText menu_items[] = {
    {show_item, "TrayShow"}, {preferences_item, "TrayPreferences"}, {quit_item, "TrayQuit"}};

constexpr std::string_view icon_id = "vellumary";
constexpr std::string_view title = "Vellumary";

}  // namespace

void on_menu_event(std::string item_id, const TrayCallback& callback) {
    for (const auto& entry : menu_codes) {
        if (item_id == entry.item) {
            (*callback)(entry.code);
            return;
        }
    }
}

void on_icon_event(platform::TrayIconEvent event, const TrayCallback& callback) {
    using Event = platform::TrayIconEvent;
    // Only the release counts, so a click reported as press and release asks for the window once.
    if (event.kind == Event::Kind::Click && event.button == Event::Button::Left &&
        event.state == Event::ButtonState::Released) {
        (*callback)(show_code);
    }
}

std::expected<std::unique_ptr<platform::Tray>, platform::TrayError> start(std::shared_ptr<EventQueue> queue) {
    auto image = icon(TrayIconState::Idle);
    if (!image) return std::unexpected(platform::TrayError{"the icon image could not be made"});
    const TrayCallback callback = std::make_shared<const std::function<void(uint8_t)>>(
        [queue = std::move(queue)](uint8_t code) { app::post_tray_event(*queue, code); });
    platform::TraySpec spec{std::string(icon_id), std::string(title), std::move(*image), {}, {}};
    // The texts are copied here, so the interface language must be set before this runs.
    for (const auto& item : menu_items) spec.items.push_back({std::string(item.item), std::string(i18n::tr(item.text_key))});
    spec.handlers.menu = [callback](std::string item_id) { on_menu_event(std::move(item_id), callback); };
    spec.handlers.icon = [callback](platform::TrayIconEvent event) { on_icon_event(std::move(event), callback); };
    return platform::start_tray(std::move(spec));
}

}  // namespace vellumary::tray

namespace vellumary::app {

void post_tray_event(EventQueue& queue, uint8_t code) {
    switch (code) {
        case tray::show_code: queue.post(AppEvent::ShowWindow{}); return;
        case tray::preferences_code: queue.post(AppEvent::OpenPreferences{}); return;
        // Any code but the two above quits, so a new menu code needs its own case first.
        default: queue.post(AppEvent::Quit{}); return;
    }
}

}  // namespace vellumary::app
