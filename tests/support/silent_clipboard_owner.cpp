/*
 * Holds the CLIPBOARD from a thread with its own X connection and an unmapped 1 × 1 window,
 * counting the requests it drops. The test waits for `owner_` before it lets a reader ask. The
 * destructor wakes the poll through the eventfd and joins the thread, which destroys the window
 * and so gives the selection up.
 */
#include "support/silent_clipboard_owner.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace vellumary::test {

SilentClipboardOwner::SilentClipboardOwner() : stop_fd_(::eventfd(0, EFD_CLOEXEC)), thread_([this] { run(); }) {}

SilentClipboardOwner::~SilentClipboardOwner() {
    const uint64_t one = 1;
    (void)::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(stop_fd_);
}

bool SilentClipboardOwner::wait_until_owner() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!owner_.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return owner_.load();
}

void SilentClipboardOwner::run() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    XSync(d, False);
    // XSetSelectionOwner reports no result, so the server is asked who owns the selection now.
    owner_.store(XGetSelectionOwner(d, clipboard) == w);
    for (;;) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            // Taken and dropped: no SelectionNotify ever goes back.
            if (event.type == SelectionRequest) ++ignored_;
        }
        std::array<pollfd, 2> fds{{{ConnectionNumber(d), POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
        // After a failed poll, such as one interrupted by a signal, `revents` says nothing, so the
        // loop starts again.
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if ((fds[1].revents & POLLIN) != 0) break;
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

}  // namespace vellumary::test
