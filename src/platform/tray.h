// The notification-area icon with its menu: an image, a tooltip and a few items. Events reach the
// handlers on the tray's own thread; they must only hand the event on (post it), never block.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/tray_icon.h"

namespace vellumary::platform {

struct TrayIconEvent {
    enum class Kind : uint8_t { Click, DoubleClick, PointerEntered, PointerMoved, PointerLeft };
    enum class Button : uint8_t { Left, Right, Middle };
    enum class ButtonState : uint8_t { Released, Pressed };

    Kind kind = Kind::Click;
    Button button = Button::Left;
    ButtonState state = ButtonState::Released;
    std::string icon_id;
    int32_t x = 0;
    int32_t y = 0;
};

struct TrayMenuItem {
    std::string id;     // handed to the menu handler when the item is chosen
    std::string label;
    bool separator = false;  // a line between items: no label, never chosen
};

struct TrayHandlers {
    std::function<void(std::string item_id)> menu;
    std::function<void(TrayIconEvent event)> icon;
};

struct TraySpec {
    std::string id;  // the icon's id, the same in every run
    std::string title;
    std::shared_ptr<const tray::Icon> icon;
    std::vector<TrayMenuItem> items;
    TrayHandlers handlers;
};

// Why there is no icon: the desktop has no notification area, or the bus refused it.
struct TrayError {
    std::string text;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Any thread; an icon without pixels leaves the current image.
    virtual void set_icon(std::shared_ptr<const tray::Icon> icon) = 0;
    virtual void set_tooltip(std::string text) = 0;
    // Gives the item with this id a new text; other items keep theirs.
    virtual void set_label(std::string_view item_id, std::string label) = 0;
};

// Shows the icon, or says why it cannot be shown. The icon goes with the returned object. When
// the desktop's panel restarts, the icon registers with its new watcher.
[[nodiscard]] std::expected<std::unique_ptr<Tray>, TrayError> start_tray(TraySpec spec);

}  // namespace vellumary::platform
