/*
 * Runs an X event loop on a thread of its own, with its own display connection, and keeps the
 * edited text as three strings: before, selected and after. Ctrl+C and Ctrl+V arrive as key
 * events. A copy makes the window the CLIPBOARD's owner, and later requests for the text are
 * answered from the same loop; a paste asks the current owner and completes when the reply event
 * comes. The mutex guards the strings and the paste time, the atomics carry state to the test, and
 * an eventfd ends the loop.
 */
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

SelectionClient::SelectionClient(std::string selected_text) : SelectionClient({}, std::move(selected_text), {}) {}

// The thread starts in the initializer list, which is sound because `thread_` is declared last:
// the strings, the descriptor and the counters exist before `run` touches them.
SelectionClient::SelectionClient(std::string before, std::string selected_text, std::string after)
    : before_(std::move(before)), selected_(std::move(selected_text)), after_(std::move(after)),
      stop_fd_(::eventfd(0, EFD_CLOEXEC)), thread_([this] { run(); }) {}

std::string SelectionClient::text() const {
    std::lock_guard lock(mutex_);
    return before_ + selected_ + after_;
}

std::chrono::steady_clock::time_point SelectionClient::pasted_at() const {
    std::lock_guard lock(mutex_);
    return pasted_at_;
}

SelectionClient::~SelectionClient() {
    const uint64_t one = 1;
    (void)::write(stop_fd_, &one, sizeof one);
    // The join comes before the close, since the thread polls this descriptor until it ends.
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
    // Without a display the focus flag stays false, so `wait_until_focused` gives up after its 5 s
    // and returns false.
    if (d == nullptr) return;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xFFFFFF);
    XSelectInput(d, w, KeyPressMask | ExposureMask | StructureNotifyMask);
    XMapRaised(d, w);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom paste_property = XInternAtom(d, "VELLUMARY_TEST_PASTE", False);
    for (;;) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MapNotify) {
                // X refuses the focus to a window that is not viewable, so the request waits for
                // MapNotify.
                XSetInputFocus(d, w, RevertToParent, CurrentTime);
                XSync(d, False);
                // The id is stored before the flag: a test that has seen the focus can rely on
                // `window()`.
                window_.store(w);
                focused_.store(true);
            } else if (event.type == KeyPress) {
                // Index 0 is the key's unshifted symbol, so Shift or Caps Lock does not change the
                // match.
                const KeySym key = XLookupKeysym(&event.xkey, 0);
                const bool control = (event.xkey.state & ControlMask) != 0;
                if (key == XK_c && control) {
                    std::lock_guard lock(mutex_);
                    // With nothing selected, the earlier copy, the clipboard's owner and the count
                    // all stay as they were.
                    if (!selected_.empty()) {
                        copied_ = selected_;
                        XSetSelectionOwner(d, clipboard, w, CurrentTime);
                        ++copies_;
                    }
                } else if (key == XK_v && control) {
                    // This only sends the request; the text comes later with SelectionNotify. If
                    // this window owns the CLIPBOARD itself, the request returns to this very
                    // loop, so waiting here for the answer would block it.
                    XConvertSelection(d, clipboard, utf8, paste_property, w, event.xkey.time);
                }
            } else if (event.type == SelectionNotify && event.xselection.property == paste_property) {
                Atom type = None;
                int format = 0;
                unsigned long items = 0;
                unsigned long left = 0;
                unsigned char* data = nullptr;
                // The length counts 32-bit units, so 1 << 24 allows 64 MiB. True deletes the
                // property once it has been read whole, which leaves it free for the next paste.
                const int got = XGetWindowProperty(d, w, paste_property, 0, 1L << 24, True, AnyPropertyType, &type,
                                                   &format, &items, &left, &data);
                if (got == Success && data != nullptr && format == 8) {
                    std::lock_guard lock(mutex_);
                    // The pasted text takes the selection's place; the caret stands after it.
                    before_.append(reinterpret_cast<const char*>(data), items);
                    // With "ab", "cd" and "ef", pasting "X" leaves "abX", "" and "ef", so `text`
                    // returns "abXef".
                    selected_.clear();
                    pasted_at_ = std::chrono::steady_clock::now();
                    // Counted last and under the lock: a test that sees the new count then reads
                    // the new text and time.
                    ++pastes_;
                }
                if (data != nullptr) XFree(data);
            } else if (event.type == SelectionRequest) {
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = request.requestor;
                reply.selection = request.selection;
                reply.target = request.target;
                reply.time = request.time;
                // None tells the requestor that the conversion was refused; it stands unless a
                // branch below has written the data.
                reply.property = None;
                if (request.target == utf8) {
                    std::lock_guard lock(mutex_);
                    XChangeProperty(d, request.requestor, request.property, utf8, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(copied_.data()),
                                    static_cast<int>(copied_.size()));
                    reply.property = request.property;
                } else if (request.target == targets) {
                    // Format 32 data is handed to Xlib as an array of longs, which is what Atom
                    // is, even where a long has 64 bits.
                    const std::array<Atom, 2> offered{targets, utf8};
                    XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered.data()), offered.size());
                    reply.property = request.property;
                }
                XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            }
        }
        XFlush(d);
        // The inner loop empties Xlib's queue first, because events already read from the socket
        // would not wake the poll.
        std::array<pollfd, 2> fds{pollfd{ConnectionNumber(d), POLLIN, 0}, pollfd{stop_fd_, POLLIN, 0}};
        ::poll(fds.data(), fds.size(), 1000);
        if ((fds[1].revents & POLLIN) != 0) break;
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

}  // namespace vellumary::test
