#include "support/selection_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace vellumary::test {

SelectionClient::SelectionClient(std::string selected_text)
    : text_(std::move(selected_text)), stop_fd_(::eventfd(0, EFD_CLOEXEC)), thread_([this] { run(); }) {}

SelectionClient::~SelectionClient() {
    const uint64_t one = 1;
    (void)::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(stop_fd_);
}

bool SelectionClient::wait_until_focused() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!focused_.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return focused_.load();
}

void SelectionClient::run() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xFFFFFF);
    XSelectInput(d, w, KeyPressMask | ExposureMask | StructureNotifyMask);
    XMapRaised(d, w);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    for (;;) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MapNotify) {
                XSetInputFocus(d, w, RevertToParent, CurrentTime);
                XSync(d, False);
                window_.store(w);
                focused_.store(true);
            } else if (event.type == KeyPress) {
                const KeySym key = XLookupKeysym(&event.xkey, 0);
                if (key == XK_c && (event.xkey.state & ControlMask) != 0) {
                    XSetSelectionOwner(d, clipboard, w, CurrentTime);
                    ++copies_;
                }
            } else if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = request.requestor;
                reply.selection = request.selection;
                reply.target = request.target;
                reply.time = request.time;
                reply.property = None;
                if (request.target == utf8) {
                    XChangeProperty(d, request.requestor, request.property, utf8, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
                    reply.property = request.property;
                } else if (request.target == targets) {
                    const std::array<Atom, 2> offered{targets, utf8};
                    XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered.data()), offered.size());
                    reply.property = request.property;
                }
                XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            }
        }
        XFlush(d);
        std::array<pollfd, 2> fds{pollfd{ConnectionNumber(d), POLLIN, 0}, pollfd{stop_fd_, POLLIN, 0}};
        ::poll(fds.data(), fds.size(), 1000);
        if ((fds[1].revents & POLLIN) != 0) break;
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

}  // namespace vellumary::test
