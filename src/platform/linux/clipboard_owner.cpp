/*
 * Owns the CLIPBOARD selection on a thread of its own and answers other X clients' requests for
 * the text. Callers do not touch the X connection: run() queues a Command, rings an eventfd and
 * waits for the promise. The thread's loop wakes on that or on X traffic, handles events, drops
 * stale transfers and then serves commands. Small texts are answered in one property; larger ones
 * become Transfers, which advance each time the requestor deletes the property. The command queue
 * and the ended flag are shared between the threads, under the mutex.
 */
#include "src/platform/linux/clipboard_owner.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <thread>

#include "core/base/files.h"
#include "core/base/threads.h"
#include "src/platform/linux/x11.h"

namespace vellumary::x11 {

namespace {

// A transfer abandoned by its requestor is dropped after this long without progress.
constexpr std::chrono::seconds transfer_timeout{5};
// How long a caller waits for the owner thread to carry out its command.
constexpr std::chrono::seconds command_timeout{2};

// Carries one request to the thread. Quit's promise is left unfulfilled, as nobody waits on it.
struct Command {
    enum class Kind : uint8_t { SetText, Clear, Quit } kind;
    std::string text;
    std::promise<bool> done;
};

struct Transfer {
    Window requestor = 0;
    Atom property = 0;
    Atom type = 0;
    // Shared with content_, so a transfer under way keeps its text when the clipboard is set again
    // or cleared.
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    std::chrono::steady_clock::time_point deadline;
};

class OwnerThread final : public ClipboardOwner {
public:
    OwnerThread() : doorbell_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        // The thread starts here and not in the initialiser list, because it uses members declared
        // after thread_, which must exist first.
        try {
            thread_ = threads::spawn("vlm-clip-owner", [this] { body(); });
        } catch (const std::system_error&) {
            // No owner thread: every write reports failure.
        }
    }

    // Commands queued earlier are served before Quit, as the queue is first in, first out. If the
    // thread has already ended, the command is refused and the join returns at once.
    ~OwnerThread() override {
        if (!thread_.joinable()) return;
        (void)send(Command{Command::Kind::Quit, {}, {}});
        thread_.join();
    }

protected:
    bool run(bool set, std::string text) override {
        if (!thread_.joinable()) return false;
        Command command{set ? Command::Kind::SetText : Command::Kind::Clear, std::move(text), {}};
        auto done = command.done.get_future();
        if (!send(std::move(command))) return false;
        // Giving up does not withdraw the command: the thread may still carry it out after false
        // is returned.
        if (done.wait_for(command_timeout) != std::future_status::ready) return false;
        try {
            return done.get();
        } catch (const std::future_error&) {
            return false;
        }
    }

private:
    bool send(Command command) {
        {
            // Testing ended_ and queuing under one lock means no command can slip in after the
            // thread's final clear and be left unserved.
            std::lock_guard lock(mutex_);
            if (ended_) return false;
            commands_.push_back(std::move(command));
        }
        const uint64_t one = 1;
        return ::write(doorbell_.fd(), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
    }

    void body() {
        // Runs on each way out of body(), early returns included. It makes send() refuse later
        // commands and destroys the queued ones, whose broken promises release waiting callers at
        // once instead of after 2 s.
        struct EndMark {
            OwnerThread& owner;
            ~EndMark() {
                std::lock_guard lock(owner.mutex_);
                owner.ended_ = true;
                owner.commands_.clear();
            }
        } end_mark{*this};
        display_ = open_display();
        if (!display_ || !doorbell_.is_open()) return;
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        clipboard_ = atom(d, "CLIPBOARD");
        targets_ = atom(d, "TARGETS");
        utf8_ = atom(d, "UTF8_STRING");
        plain_utf8_ = atom(d, "text/plain;charset=utf-8");
        text_ = atom(d, "TEXT");
        incr_ = atom(d, "INCR");
        // The limit is counted in 4-byte units, and the extended query gives 0 where that
        // extension is missing. With 65535 units a piece is 65535 * 4 - 1024 = 261116 bytes, just
        // under max_piece; the 1024 bytes leave room for the rest of the request.
        const long max_request = XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
        piece_ = std::min<std::size_t>(max_piece, static_cast<std::size_t>(max_request) * 4 - 1024);
        loop();
        XDestroyWindow(d, window_);
        display_.reset();
    }

    void loop() {
        Display* d = display_.get();
        for (;;) {
            // Requests still in Xlib's buffer would otherwise stay unsent while poll sleeps.
            XFlush(d);
            std::array<pollfd, 2> fds{pollfd{ConnectionNumber(d), POLLIN, 0}, pollfd{doorbell_.fd(), POLLIN, 0}};
            // With transfers running, waking each second lets stale ones expire even if no event
            // arrives.
            const int timeout = transfers_.empty() ? -1 : 1000;
            // Events that Xlib has already read do not show on the socket, so poll is skipped
            // while some are pending. Both revents then stay 0, and the doorbell's count is left
            // for a later round.
            if (XPending(d) == 0 && ::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                on_event(event);
            }
            (void)take_error(d);  // a requestor that went away mid-answer is not our failure
            drop_stale_transfers();
            if ((fds[1].revents & POLLIN) != 0) {
                uint64_t count = 0;
                (void)::read(doorbell_.fd(), &count, sizeof count);
            }
            if (!serve_commands()) return;
        }
    }

    bool serve_commands() {
        for (;;) {
            std::optional<Command> command;
            {
                // The lock covers only the queue, so callers can add commands during the X round
                // trips below.
                std::lock_guard lock(mutex_);
                if (commands_.empty()) return true;
                command = std::move(commands_.front());
                commands_.pop_front();
            }
            Display* d = display_.get();
            switch (command->kind) {
                case Command::Kind::Quit: return false;
                case Command::Kind::SetText:
                    content_ = std::make_shared<const std::string>(std::move(command->text));
                    XSetSelectionOwner(d, clipboard_, window_, CurrentTime);
                    // Setting the owner has no reply of its own; asking for the owner makes a
                    // round trip and shows whether the server accepted it.
                    command->done.set_value(XGetSelectionOwner(d, clipboard_) == window_);
                    break;
                case Command::Kind::Clear:
                    content_.reset();
                    XSetSelectionOwner(d, clipboard_, None, CurrentTime);
                    command->done.set_value(XGetSelectionOwner(d, clipboard_) == None);
                    break;
            }
        }
    }

    void on_event(const XEvent& event) {
        switch (event.type) {
            case SelectionRequest: answer(event.xselectionrequest); break;
            case SelectionClear:
                if (event.xselectionclear.selection == clipboard_) content_.reset();
                break;
            case PropertyNotify:
                if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
                break;
            default: break;
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        Display* d = display_.get();
        // Clients older than the conventions name no property: the target is used instead.
        const Atom property = request.property == None ? request.target : request.property;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        // None tells the requestor it was refused. It is replaced only after the data is written,
        // and the event goes out last because the requestor reads the property on receiving it.
        reply.property = None;
        if (content_ && request.selection == clipboard_ && request.owner == window_) {
            if (request.target == targets_) {
                const std::array<Atom, 4> offered{targets_, utf8_, plain_utf8_, text_};
                XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered.data()), offered.size());
                reply.property = property;
            } else if (request.target == utf8_ || request.target == plain_utf8_ || request.target == text_) {
                // TEXT leaves the encoding to the owner, so that request is answered with
                // UTF8_STRING as the type.
                const Atom type = request.target == plain_utf8_ ? plain_utf8_ : utf8_;
                send_text(request.requestor, property, type);
                reply.property = property;
            }
        }
        XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }

    // A text above piece_ starts with an INCR property that holds its total size. With pieces of
    // 262144 bytes, 600000 bytes then go out as 262144, 262144, 75712 and a final 0.
    void send_text(Window requestor, Atom property, Atom type) {
        Display* d = display_.get();
        if (content_->size() <= piece_) {
            XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(content_->data()), static_cast<int>(content_->size()));
            return;
        }
        // The requestor deletes the property to ask for each next piece.
        XSelectInput(d, requestor, PropertyChangeMask);
        // Has to be a long: Xlib reads format 32 data as an array of long, even where long has 64
        // bits.
        const long size = static_cast<long>(content_->size());
        XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size),
                        1);
        transfers_.push_back({requestor, property, type, content_, 0, std::chrono::steady_clock::now() + transfer_timeout});
    }

    void continue_transfer(const XPropertyEvent& event) {
        Display* d = display_.get();
        for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
            // One requestor can have several transfers running through different properties, so
            // both ids must match.
            if (it->requestor != event.window || it->property != event.atom) continue;
            const std::size_t length = std::min(piece_, it->data->size() - it->offset);
            XChangeProperty(d, it->requestor, it->property, it->type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(it->data->data() + it->offset),
                            static_cast<int>(length));
            it->offset += length;
            it->deadline = std::chrono::steady_clock::now() + transfer_timeout;
            // The piece of length zero ends the transfer.
            if (length == 0) finish(it);
            return;
        }
    }

    // The requestor is copied first because the erase destroys the Transfer. Its property events
    // stay selected while another transfer to the same window needs them.
    void finish(std::list<Transfer>::iterator transfer) {
        const Window requestor = transfer->requestor;
        transfers_.erase(transfer);
        const bool busy = std::any_of(transfers_.begin(), transfers_.end(),
                                      [&](const Transfer& t) { return t.requestor == requestor; });
        if (!busy) XSelectInput(display_.get(), requestor, NoEventMask);
    }

    void drop_stale_transfers() {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            // Taken beforehand because finish() erases the element; iterators to the other list
            // elements stay valid.
            auto next = std::next(it);
            if (it->deadline < now) finish(it);
            it = next;
        }
    }

    FileHandle doorbell_;
    std::thread thread_;
    std::mutex mutex_;
    std::deque<Command> commands_;
    bool ended_ = false;

    // Owned by the thread alone.
    DisplayPtr display_;
    Window window_ = 0;
    Atom clipboard_ = 0, targets_ = 0, utf8_ = 0, plain_utf8_ = 0, text_ = 0, incr_ = 0;
    std::size_t piece_ = max_piece;
    // Null while there is nothing to serve; requests are then refused.
    std::shared_ptr<const std::string> content_;
    std::list<Transfer> transfers_;
};

}  // namespace

ClipboardOwner& ClipboardOwner::instance() {
    static OwnerThread owner;
    return owner;
}

bool ClipboardOwner::set_text(std::string text) { return run(true, std::move(text)); }

bool ClipboardOwner::clear() { return run(false, {}); }

}  // namespace vellumary::x11
