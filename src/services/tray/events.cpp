/*
 * Translates tray input into one-byte codes and those codes into application events. Menu ids and
 * icon clicks go through the shared callback, while post_tray_event does the second half by
 * posting to the queue.
 */
#include "src/services/tray/events.h"

namespace vellumary::tray {

namespace {

struct MenuCode {
    std::string_view item;
    uint8_t code;
};

constexpr MenuCode menu_codes[] = {{show_item, show_code}, {preferences_item, preferences_code}, {quit_item, quit_code}};

}  // namespace

// The callback is dereferenced unchecked on a match, so it must hold a function. Unknown ids never
// reach it, and so cannot end in post_tray_event's default, Quit.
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
    if (event.kind == Event::Kind::Click && event.button == Event::Button::Left &&
        event.state == Event::ButtonState::Released) {
        (*callback)(show_code);
    }
}

}  // namespace vellumary::tray

namespace vellumary::app {

void post_tray_event(EventQueue& queue, uint8_t code) {
    switch (code) {
        case tray::show_code: queue.post(AppEvent::ShowWindow{}); return;
        case tray::preferences_code: queue.post(AppEvent::OpenPreferences{}); return;
        default: queue.post(AppEvent::Quit{}); return;
    }
}

}  // namespace vellumary::app
