/*
 * Plays the source of an XDND drag on an X connection of its own. The constructor claims the drag
 * selection and starts a thread that serves the file list on request and counts the target's
 * status and finished messages. Meanwhile the test's thread sends the drag messages: enter first,
 * then leave or drop. Both threads use the one connection under a mutex. Without a display no
 * thread starts, and the sending methods need an open display.
 */
#include "support/drag_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <string>

namespace vellumary::test {

namespace {

constexpr long protocol_version = 5;

Display* as_display(void* display) { return static_cast<Display*>(display); }

}  // namespace

DragSource::DragSource(std::vector<std::filesystem::path> files) : files_(std::move(files)) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    display_ = display;
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // The target asks the selection's owner for the files, so ownership has to be settled before
    // the first message; XSync waits until the server has handled it.
    XSetSelectionOwner(display, XInternAtom(display, "XdndSelection", False), window_, CurrentTime);
    XSync(display, False);
    thread_ = std::thread([this] { run(); });
}

DragSource::~DragSource() {
    stop_ = true;
    // The thread uses the connection, so it has to end before the window and the display go.
    if (thread_.joinable()) thread_.join();
    if (display_ == nullptr) return;
    XDestroyWindow(as_display(display_), window_);
    XCloseDisplay(as_display(display_));
}

void DragSource::send(std::uint64_t target, const char* type, long l1, long l2, long l3, long l4) {
    send_from(window_, target, type, l1, l2, l3, l4);
}

void DragSource::send_from(std::uint64_t source, std::uint64_t target, const char* type, long l1, long l2, long l3,
                           long l4) {
    std::lock_guard lock(mutex_);
    Display* display = as_display(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(target);
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    // The first slot names the source window, to which the target sends its replies; the other
    // four depend on the message type.
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    // With an empty event mask the event goes to the client that created the target window.
    XSendEvent(display, static_cast<Window>(target), False, NoEventMask, &event);
    XFlush(display);
}

void DragSource::enter(std::uint64_t target, int x, int y) {
    long uri_list = 0;
    long copy = 0;
    {
        // `send` takes the same mutex, so this lock ends with its block.
        std::lock_guard lock(mutex_);
        uri_list = static_cast<long>(XInternAtom(as_display(display_), "text/uri-list", False));
        copy = static_cast<long>(XInternAtom(as_display(display_), "XdndActionCopy", False));
    }
    // The version sits in the top byte: 5 << 24 is 0x05000000. The low bit stays clear, as the
    // types fit in the three slots that follow.
    send(target, "XdndEnter", protocol_version << 24, uri_list, 0, 0);
    // x goes in the upper 16 bits and y in the lower: 10 and 20 give 655380. The mask keeps a
    // negative y from overwriting x.
    send(target, "XdndPosition", 0, (static_cast<long>(x) << 16) | (y & 0xffff), CurrentTime, copy);
}

void DragSource::position_and_vanish(std::uint64_t target, int x, int y) {
    Window vanishing = 0;
    long copy = 0;
    {
        std::lock_guard lock(mutex_);
        Display* display = as_display(display_);
        vanishing = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        copy = static_cast<long>(XInternAtom(display, "XdndActionCopy", False));
    }
    send_from(vanishing, target, "XdndPosition", 0, (static_cast<long>(x) << 16) | (y & 0xffff), CurrentTime, copy);
    std::lock_guard lock(mutex_);
    // The source named in the message goes away right after it was sent, so a target that replies
    // may find no window. `window_` still owns the selection.
    XDestroyWindow(as_display(display_), vanishing);
    XSync(as_display(display_), False);
}

void DragSource::leave(std::uint64_t target) { send(target, "XdndLeave", 0, 0, 0, 0); }

void DragSource::drop(std::uint64_t target) { send(target, "XdndDrop", 0, CurrentTime, 0, 0); }

// Called from `run` with the mutex held, so it must not lock or call `send`.
void DragSource::answer(void* request_event) {
    const XSelectionRequestEvent& request = *static_cast<XSelectionRequestEvent*>(request_event);
    Display* display = as_display(display_);
    std::string uris;
    for (const auto& file : files_) uris += "file://" + file.string() + "\r\n";
    XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
    XEvent notify{};
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = request.requestor;
    notify.xselection.selection = request.selection;
    notify.xselection.target = request.target;
    notify.xselection.property = request.property;
    notify.xselection.time = request.time;
    XSendEvent(display, request.requestor, False, NoEventMask, &notify);
    XFlush(display);
    ++served_;
}

void DragSource::run() {
    Display* display = as_display(display_);
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    // The lock is dropped before each poll so that the test's thread can send. The 20 ms timeout
    // bounds how long a stop goes unnoticed, and also picks up events that the other thread's Xlib
    // calls have already read from the socket.
    while (!stop_) {
        {
            std::lock_guard lock(mutex_);
            // Empties the queue before polling, since events Xlib has already read no longer make
            // the socket readable.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == SelectionRequest) answer(&event.xselectionrequest);
                if (event.type != ClientMessage) continue;
                const Atom type = event.xclient.message_type;
                if (type == XInternAtom(display, "XdndStatus", False)) ++statuses_;
                if (type == XInternAtom(display, "XdndFinished", False)) ++finished_;
            }
        }
        (void)poll(&fd, 1, 20);
    }
}

}  // namespace vellumary::test
