// Small helpers over Xlib shared by the Linux desktop services. Each service owns its own
// connection and uses it from one thread at a time.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/platform/linux/x11_errors.h"

namespace vellumary::x11 {

struct DisplayCloser {
    void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection to $DISPLAY (installing the error handler first).
[[nodiscard]] DisplayPtr open_display();

// Waits for the server to answer every request sent so far and returns the error code of the
// first error recorded on this connection since the last call (0 when there was none).
[[nodiscard]] int take_error(Display* display);

[[nodiscard]] Atom atom(Display* display, const char* name);

// Waits until an event accepted by `wanted` arrives, removing it from the queue; other events
// stay queued. Gives up at the deadline or when the connection fails.
[[nodiscard]] std::optional<XEvent> wait_for_event(Display* display, const std::function<bool(const XEvent&)>& wanted,
                                                   std::chrono::steady_clock::time_point deadline);

// A property of a window, read whole; nullopt when it does not exist.
struct Property {
    Atom type = 0;
    int format = 0;
    std::string bytes;  // items in the client's layout (format 32 items are longs)
    unsigned long items = 0;
};
[[nodiscard]] std::optional<Property> read_property(Display* display, Window window, Atom property, bool remove);

// A 32-bit cardinal or window property's first item.
[[nodiscard]] std::optional<unsigned long> read_cardinal(Display* display, Window window, Atom property);

// Milliseconds of the monotonic clock, the counterpart of a tick count since boot.
[[nodiscard]] uint64_t monotonic_ms();

}  // namespace vellumary::x11
