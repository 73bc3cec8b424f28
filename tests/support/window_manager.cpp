/*
 * Asks the X server about window management through properties that the manager sets. cardinals()
 * does the reading for both the running check and the frame extents, and frame_corner() builds on
 * the latter. The constructor polls the same running check until openbox has announced itself.
 */
#include "support/window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace vellumary::test {
namespace {

using namespace std::chrono_literals;

// One connection per question: the tests ask seldom, and a fresh one sees the latest state.
struct Connection {
    Display* display = XOpenDisplay(nullptr);
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

// The 32-bit items of a property, or none when it is missing.
std::optional<std::vector<long>> cardinals(Display* display, Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    // Reads at most 16 items. A missing property or one of another type still returns Success, so
    // the type and format are tested below.
    if (XGetWindowProperty(display, window, property, 0, 16, False, type, &actual, &format, &items, &after, &data) != Success) {
        return std::nullopt;
    }
    std::optional<std::vector<long>> values;
    if (data && actual == type && format == 32) {
        // Xlib hands over 32-bit items as an array of C long, even where long has 64 bits, so a
        // cast to a 32-bit type would misread them.
        const auto* longs = reinterpret_cast<const long*>(data);
        values = std::vector<long>(longs, longs + items);
    }
    if (data) XFree(data);
    return values;
}

}  // namespace

bool window_manager_running() {
    Connection c;
    if (!c.display) return false;
    const auto check = cardinals(c.display, DefaultRootWindow(c.display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check && !check->empty() && (*check)[0] != 0;
}

// When a manager already runs, openbox_ stays empty and nothing is started. Otherwise running_
// stays false if openbox does not start or is not seen within ten seconds, so callers should test
// running().
WindowManager::WindowManager() {
    if (window_manager_running()) {
        running_ = true;
        return;
    }
    openbox_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
    if (!openbox_->started()) return;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(running_ = window_manager_running()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
}

std::optional<std::array<int, 4>> frame_extents(std::uint64_t window) {
    Connection c;
    if (!c.display) return std::nullopt;
    const auto extents = cardinals(c.display, static_cast<Window>(window), "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (!extents || extents->size() != 4) return std::nullopt;
    return std::array{static_cast<int>((*extents)[0]), static_cast<int>((*extents)[1]), static_cast<int>((*extents)[2]),
                      static_cast<int>((*extents)[3])};
}

std::optional<std::array<int, 2>> frame_corner(std::uint64_t window) {
    const auto extents = frame_extents(window);
    Connection c;
    if (!extents || !c.display) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = None;
    if (!XTranslateCoordinates(c.display, static_cast<Window>(window), DefaultRootWindow(c.display), 0, 0, &x, &y, &child)) {
        return std::nullopt;
    }
    // Index 0 is the left extent and 2 the top. A client area at (105, 124) with extents 5, 5, 24,
    // 5 gives the corner (100, 100).
    return std::array{x - (*extents)[0], y - (*extents)[2]};
}

}  // namespace vellumary::test
