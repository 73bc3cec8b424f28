// The window in front on X11: the window manager's _NET_ACTIVE_WINDOW with _NET_WM_PID, else the
// input focus; activation through the window manager, else by setting the focus ourselves.
#include "src/platform/windows.h"
// Before X11: its macros (None, Bool, ...) would break the project's declarations.
#include "src/platform/hotkey_thread.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <mutex>

#include "core/base/log.h"
#include "src/platform/linux/x11.h"

namespace vellumary::windows {

namespace {

constexpr std::string_view target = "Vellumary::platform::windows";
constexpr int front_checks = 3;
// _NET_ACTIVE_WINDOW's source indication for a request the user made (tray, hotkey, second
// start); window managers let it through their focus-stealing prevention.
constexpr long source_user_request = 2;
constexpr long net_wm_state_remove = 0;
constexpr long net_wm_state_add = 1;

struct Connection {
    std::mutex mutex;
    bool opened = false;
    x11::DisplayPtr display;

    Display* get() {
        if (!opened) {
            opened = true;
            display = x11::open_display();
        }
        return display.get();
    }
};

Connection& connection() {
    static Connection instance;
    return instance;
}

std::optional<Window> parent_of(Display* d, Window w) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return std::nullopt;
    if (children != nullptr) XFree(children);
    if (parent == 0 || parent == root) return std::nullopt;
    return parent;
}

std::optional<Window> front_window(Display* d) {
    const Window root = DefaultRootWindow(d);
    if (const auto active = x11::read_cardinal(d, root, x11::atom(d, "_NET_ACTIVE_WINDOW")); active && *active != 0) {
        return static_cast<Window>(*active);
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
    return focus;
}

// The owner's process id, from the window or the nearest ancestor that names it.
uint32_t process_of(Display* d, Window w) {
    const Atom pid = x11::atom(d, "_NET_WM_PID");
    for (std::optional<Window> at = w; at; at = parent_of(d, *at)) {
        if (const auto value = x11::read_cardinal(d, *at, pid)) return static_cast<uint32_t>(*value);
    }
    return 0;
}

std::optional<ForegroundWindow> foreground_locked(Display* d) {
    const auto front = front_window(d);
    (void)x11::take_error(d);  // a window that vanished while we looked is simply not there
    if (!front) return std::nullopt;
    const uint32_t pid = process_of(d, *front);
    if (x11::take_error(d) != 0) return std::nullopt;
    return ForegroundWindow{*front, pid};
}

bool is_in_front(Display* d, Window h) {
    const auto front = front_window(d);
    for (std::optional<Window> at = front; at; at = parent_of(d, *at)) {
        if (*at == h) return true;
    }
    (void)x11::take_error(d);
    return false;
}

bool shows_in_front(Display* d, Window h, Sleeper& sleeper) {
    for (int check = 1; check <= front_checks; ++check) {
        XSync(d, False);
        if (is_in_front(d, h)) return true;
        if (check < front_checks) sleeper.sleep(front_check_pause);
    }
    return false;
}

void send_to_root(Display* d, Window h, const char* message, std::array<long, 5> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = h;
    event.xclient.message_type = x11::atom(d, message);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void set_above(Display* d, Window h, long action) {
    send_to_root(d, h, "_NET_WM_STATE",
                 {action, static_cast<long>(x11::atom(d, "_NET_WM_STATE_ABOVE")), 0, source_user_request, 0});
    XFlush(d);
}

std::string last_hotkey_text() {
    const uint64_t tick = HotkeyThread::last_tick();
    if (tick == 0) return "none";
    const uint64_t now = x11::monotonic_ms();
    return fmt::format("{} ms", now > tick ? now - tick : 0);
}

}  // namespace

std::optional<ForegroundWindow> foreground_window() {
    auto& c = connection();
    std::lock_guard lock(c.mutex);
    Display* d = c.get();
    if (d == nullptr) return std::nullopt;
    return foreground_locked(d);
}

bool bring_to_front(uint64_t window, Sleeper& sleeper) {
    auto& c = connection();
    std::lock_guard lock(c.mutex);
    Display* d = c.get();
    if (d == nullptr) return false;
    const Window h = static_cast<Window>(window);

    XWindowAttributes attributes{};
    const bool visible = XGetWindowAttributes(d, h, &attributes) != 0 && attributes.map_state == IsViewable;
    const auto wm_state = x11::read_cardinal(d, h, x11::atom(d, "WM_STATE"));
    const bool iconic = wm_state && *wm_state == IconicState;
    const auto front = foreground_locked(d);
    log::info(target, "[Foreground] enter (visible {}, iconic {}, front pid {}, last hotkey {})", visible, iconic,
              front ? front->process_id : 0, last_hotkey_text());

    // Mapping restores an iconic window as well as showing a hidden one.
    XMapRaised(d, h);
    XSync(d, False);
    if (is_in_front(d, h)) {
        log::info(target, "[Foreground] already in front → ok");
        return false;
    }

    send_to_root(d, h, "_NET_ACTIVE_WINDOW", {source_user_request, CurrentTime, 0, 0, 0});
    XRaiseWindow(d, h);
    if (shows_in_front(d, h, sleeper)) {
        log::info(target, "[Foreground] plain → ok");
        return false;
    }
    log::info(target, "[Foreground] plain → refused");

    // Without a window manager that acts on the request, the focus is ours to set.
    XSetInputFocus(d, h, RevertToParent, CurrentTime);
    const bool focused = shows_in_front(d, h, sleeper);
    (void)x11::take_error(d);
    log::info(target, "[Foreground] focus → {}", focused ? "ok" : "refused");
    if (focused) return false;

    // The synthesized Alt presses that unlock activation elsewhere have no meaning on X11.
    set_above(d, h, net_wm_state_add);
    log::info(target, "[Foreground] pinned → ok");
    return true;
}

void unpin(uint64_t window) {
    auto& c = connection();
    std::lock_guard lock(c.mutex);
    Display* d = c.get();
    if (d == nullptr) return;
    set_above(d, static_cast<Window>(window), net_wm_state_remove);
}

}  // namespace vellumary::windows
