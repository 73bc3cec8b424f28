/*
 * Opens X connections, collects their errors and reads events and properties from them. X errors
 * arrive asynchronously through one handler, so a table shared under a mutex keeps the first error
 * code per open connection. A connection enters the table in open_display, is read and reset by
 * take_error, and leaves it when its DisplayPtr is destroyed.
 */
#include "src/platform/linux/x11.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "core/base/log.h"

namespace vellumary::x11 {

namespace {

constexpr std::string_view log_target = "Vellumary::x11";

// Xlib has one process-wide error handler; ours records the errors of the connections it knows.
struct ErrorTable {
    std::mutex mutex;
    // A key marks a connection as ours; the value 0 means no error is pending.
    std::map<Display*, int> first_error;
};

// At namespace scope, so that it outlives the function-local statics (the clipboard owner) whose
// threads still use their connections while the program exits.
ErrorTable error_table;

ErrorTable& table() { return error_table; }

int record_error(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(table().mutex);
        const auto found = table().first_error.find(display);
        if (found != table().first_error.end()) {
            // Later errors are often consequences of the first, so BadWindow (3) followed by
            // BadMatch (8) leaves 3.
            if (found->second == 0) found->second = event->error_code;
            return 0;
        }
    }
    // The window's own connection: most often a request about a window that another client has
    // destroyed meanwhile (a drag source that is gone), which is harmless.
    log::warn(log_target, "X error {} of request {}.{} on resource 0x{:x} ignored", event->error_code,
              event->request_code, event->minor_code, event->resourceid);
    return 0;
}

}  // namespace

void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        (void)XSetErrorHandler(record_error);
    });
}

void DisplayCloser::operator()(Display* display) const {
    // The entry goes only after the close, so errors delivered while closing are still recorded
    // instead of logged.
    XCloseDisplay(display);
    std::lock_guard lock(table().mutex);
    table().first_error.erase(display);
}

DisplayPtr open_display() {
    install_error_handler();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    std::lock_guard lock(table().mutex);
    table().first_error[display] = 0;
    return DisplayPtr(display);
}

int take_error(Display* display) {
    // Must come before the lock: XSync can run record_error on this thread, which takes the same
    // non-recursive mutex and would deadlock.
    XSync(display, False);
    std::lock_guard lock(table().mutex);
    auto& slot = table().first_error[display];
    return std::exchange(slot, 0);
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::optional<XEvent> wait_for_event(Display* display, const std::function<bool(const XEvent&)>& wanted,
                                     std::chrono::steady_clock::time_point deadline) {
    struct Context {
        const std::function<bool(const XEvent&)>* wanted;
    } context{&wanted};
    // Xlib takes a plain function pointer, so the lambda captures nothing and gets `wanted`
    // through the context argument. Xlib forbids calling its functions from such a predicate,
    // which therefore binds `wanted` too.
    const auto predicate = [](Display*, XEvent* event, XPointer arg) -> Bool {
        return (*reinterpret_cast<Context*>(arg)->wanted)(*event) ? True : False;
    };
    for (;;) {
        XEvent event;
        // The queue is checked before the deadline, so a matching event already queued is returned
        // even when the time is up. Without a match this call also flushes pending requests, so
        // the server has them before we poll.
        if (XCheckIfEvent(display, &event, predicate, reinterpret_cast<XPointer>(&context))) return event;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // The cast above rounds down, so 7.9 ms left counts as 7; the extra millisecond keeps poll
        // from waking just short of the deadline. A signal (EINTR) only starts another round.
        if (::poll(&fd, 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) return std::nullopt;
        if ((fd.revents & (POLLERR | POLLHUP)) != 0) return std::nullopt;
        // Reads what arrived into the queue without blocking.
        XEventsQueued(display, QueuedAfterReading);
    }
}

std::optional<Property> read_property(Display* display, Window window, Atom property, bool remove) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, and this large a limit fetches the whole value in one call.
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, remove ? True : False, AnyPropertyType, &type,
                           &format, &items, &after, &data) != Success) {
        return std::nullopt;
    }
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    // A missing property is a successful call with type None, unlike one that exists but has no
    // items.
    if (type == None) return std::nullopt;
    // Xlib hands format 32 items to the client as longs.
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    Property result{type, format, {}, items};
    if (data != nullptr) result.bytes.assign(reinterpret_cast<const char*>(data), items * unit);
    return result;
}

std::optional<unsigned long> read_cardinal(Display* display, Window window, Atom property) {
    const auto value = read_property(display, window, property, false);
    // Format 32 with at least one item guarantees the sizeof(long) bytes that the copy below
    // reads.
    if (!value || value->format != 32 || value->items == 0) return std::nullopt;
    unsigned long first = 0;
    std::memcpy(&first, value->bytes.data(), sizeof first);
    return first;
}

uint64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678901 ns give 12345.
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace vellumary::x11
