// The `hotkeys` thread on X11: its own connection, XGrabKey on the root window for every
// lock-key variant of a chord, requests and the quit message through an eventfd polled beside
// the connection.
#include "src/platform/hotkey_thread.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <set>

#include "core/base/files.h"
#include "core/base/threads.h"
#include "src/platform/linux/x11.h"

namespace vellumary {

namespace hotkey_thread_detail {

enum class Message : uint8_t { Requests, Quit };
enum class Phase : uint8_t { Starting, Running, Ended };

struct PendingRequest {
    std::vector<HotkeyChord> chords;
    std::promise<std::vector<uint8_t>> reply;
};

struct Shared {
    std::shared_ptr<HotkeyActions> actions;
    std::shared_ptr<EventQueue> queue;
    FileHandle doorbell;

    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Starting;
    bool abandoned = false;  // start stopped waiting: the thread must not run its loop
    std::deque<PendingRequest> requests;
    std::deque<Message> messages;

    // Queues a thread message and rings the doorbell; false when the thread is gone.
    bool post(Message message, std::optional<PendingRequest> request = std::nullopt) {
        {
            std::lock_guard lock(mutex);
            if (phase == Phase::Ended) return false;
            if (request) requests.push_back(std::move(*request));
            messages.push_back(message);
        }
        const uint64_t one = 1;
        return ::write(doorbell.fd(), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
    }
};

}  // namespace hotkey_thread_detail

namespace {

using hotkey_thread_detail::Message;
using hotkey_thread_detail::Phase;
using hotkey_thread_detail::Shared;

std::atomic<uint64_t> last_hotkey_tick{0};

constexpr unsigned int chord_modifier_mask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr std::chrono::milliseconds release_poll{20};

unsigned int num_lock_mask(Display* display) {
    const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned int mask = 0;
    if (map != nullptr) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (num_lock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == num_lock) {
                    mask = 1U << modifier;
                }
            }
        }
        XFreeModifiermap(map);
    }
    return mask;
}

// Grabs on the root window. A chord is grabbed with Caps Lock and Num Lock in every state, so that
// it fires whatever lock keys are on; BadAccess (another client holds it) makes it taken, and a
// keysym without a key on the keyboard's map makes it no key.
class RootGrabs final : public GrabBackend {
public:
    explicit RootGrabs(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
        const unsigned int num = num_lock_mask(display);
        lock_variants_ = {0U, static_cast<unsigned int>(LockMask), num, LockMask | num};
    }

    GrabResult grab(const HotkeyChord& chord) override {
        const KeyCode code = XKeysymToKeycode(display_, chord.key);
        if (code == 0) return GrabResult::NoKey;
        (void)x11::take_error(display_);
        for (const unsigned int variant : lock_variants_) {
            XGrabKey(display_, code, chord.modifiers | variant, root_, False, GrabModeAsync, GrabModeAsync);
        }
        if (x11::take_error(display_) != 0) {
            release(code, chord.modifiers);
            return GrabResult::Taken;
        }
        keycodes_[chord.id] = code;
        return GrabResult::Grabbed;
    }

    bool ungrab(const HotkeyChord& chord) override {
        const KeyCode code = XKeysymToKeycode(display_, chord.key);
        if (code == 0) return false;
        (void)x11::take_error(display_);
        release(code, chord.modifiers);
        if (x11::take_error(display_) != 0) return false;
        keycodes_.erase(chord.id);
        return true;
    }

    // The held chord pressed by a key event, if any.
    [[nodiscard]] std::optional<uint32_t> chord_of(const std::vector<HotkeyChord>& held, const XKeyEvent& key) const {
        for (const auto& chord : held) {
            const auto code = keycodes_.find(chord.id);
            if (code != keycodes_.end() && code->second == key.keycode &&
                (key.state & chord_modifier_mask) == chord.modifiers) {
                return chord.id;
            }
        }
        return std::nullopt;
    }

private:
    void release(KeyCode code, unsigned int modifiers) {
        for (const unsigned int variant : lock_variants_) XUngrabKey(display_, code, modifiers | variant, root_);
    }

    Display* display_;
    Window root_;
    std::array<unsigned int, 4> lock_variants_{};
    std::map<uint32_t, KeyCode> keycodes_;
};

class Loop {
public:
    Loop(Shared& shared, Display* display) : shared_(shared), display_(display), grabs_(display), registrar_(grabs_) {
        // Holding a chord down then gives repeated presses without releases in between, which
        // are told apart from new presses by the keys still down.
        XkbSetDetectableAutoRepeat(display, True, nullptr);
    }

    void run() {
        for (;;) {
            std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display_), POLLIN, 0},
                                      pollfd{shared_.doorbell.fd(), POLLIN, 0}};
            XFlush(display_);
            // While a chord's key is down its release may go to another window: the keyboard is
            // looked at now and then instead.
            const int timeout = down_.empty() ? -1 : static_cast<int>(release_poll.count());
            if (XPending(display_) == 0 && ::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return;
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                on_x_event(event);
            }
            forget_released_keys();
            if ((fds[1].revents & POLLIN) != 0) {
                uint64_t count = 0;
                (void)::read(shared_.doorbell.fd(), &count, sizeof count);
            }
            if (!serve_messages()) return;
        }
    }

    void finish() {
        registrar_.release_all();
        XSync(display_, False);
    }

private:
    // Handles thread messages in arrival order; false after the quit message.
    bool serve_messages() {
        for (;;) {
            Message message{};
            {
                std::lock_guard lock(shared_.mutex);
                if (shared_.messages.empty()) return true;
                message = shared_.messages.front();
                shared_.messages.pop_front();
            }
            if (message == Message::Quit) return false;
            serve_requests();
        }
    }

    void serve_requests() {
        for (;;) {
            std::optional<hotkey_thread_detail::PendingRequest> request;
            {
                std::lock_guard lock(shared_.mutex);
                if (shared_.requests.empty()) return;
                request = std::move(shared_.requests.front());
                shared_.requests.pop_front();
            }
            // A sender that stopped waiting no longer reads the reply; that is fine.
            request->reply.set_value(registrar_.handle(request->chords));
        }
    }

    void on_x_event(const XEvent& event) {
        if (event.type != KeyPress && event.type != KeyRelease) return;
        const XKeyEvent& key = event.xkey;
        const bool pressed = event.type == KeyPress;
        if (pressed) {
            // A press of a grabbed chord makes the grab active: every later key (the copy and
            // paste chords the program sends among them) would come here until the chord's key
            // goes up. The chord takes its own press only.
            XUngrabKeyboard(display_, CurrentTime);
            XSync(display_, False);
            // A repeat of a key that is still down is not a new press.
            if (!down_.insert(key.keycode).second) return;
            last_hotkey_tick.store(x11::monotonic_ms(), std::memory_order_relaxed);
        } else {
            down_.erase(key.keycode);
        }
        // No foreground permission to hand out on X11: activation requests carry their own time.
        if (const auto id = grabs_.chord_of(registrar_.held(), key)) {
            on_hotkey_event(*shared_.actions, *shared_.queue, *id, pressed);
        }
    }

    // Drops the keys that are no longer down, whose release went elsewhere.
    void forget_released_keys() {
        if (down_.empty()) return;
        std::array<char, 32> keymap{};
        XQueryKeymap(display_, keymap.data());
        std::erase_if(down_, [&](unsigned int code) { return (keymap[code / 8] & (1 << (code % 8))) == 0; });
    }

    Shared& shared_;
    Display* display_;
    RootGrabs grabs_;
    HotkeyRegistrar registrar_;
    std::set<unsigned int> down_;
};

void set_phase(Shared& shared, Phase phase) {
    std::lock_guard lock(shared.mutex);
    shared.phase = phase;
    shared.changed.notify_all();
}

void run_thread(const std::shared_ptr<Shared>& shared) {
    // Whatever happens, the very last thing the thread does is to say that it ended.
    struct EndMark {
        Shared& shared;
        ~EndMark() {
            set_phase(shared, Phase::Ended);
            std::lock_guard lock(shared.mutex);
            shared.requests.clear();  // waiting senders see their reply channel close
        }
    } end_mark{*shared};

    const auto display = x11::open_display();
    if (!display) return;
    Loop loop(*shared, display.get());
    {
        std::lock_guard lock(shared->mutex);
        if (shared->abandoned) return;
        shared->phase = Phase::Running;
        shared->changed.notify_all();
    }
    loop.run();
    loop.finish();
}

}  // namespace

std::optional<HotkeyThread> HotkeyThread::start(std::shared_ptr<HotkeyActions> actions,
                                                std::shared_ptr<EventQueue> queue) {
    auto shared = std::make_shared<Shared>();
    shared->actions = std::move(actions);
    shared->queue = std::move(queue);
    shared->doorbell = FileHandle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared->doorbell.is_open()) return std::nullopt;

    std::thread thread;
    try {
        thread = threads::spawn("hotkeys", [shared] { run_thread(shared); });
    } catch (const std::system_error&) {
        return std::nullopt;
    }

    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, ready_timeout, [&] { return shared->phase != Phase::Starting; });
    const Phase phase = shared->phase;
    if (phase == Phase::Starting) shared->abandoned = true;
    lock.unlock();
    if (phase == Phase::Running) return HotkeyThread(std::move(shared), std::move(thread));
    if (phase == Phase::Ended) {
        thread.join();
    } else {
        thread.detach();  // it ends by itself once it sees that nobody waits
    }
    return std::nullopt;
}

HotkeyThread::HotkeyThread(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

HotkeyThread::HotkeyThread(HotkeyThread&& other) noexcept = default;

std::optional<std::vector<uint8_t>> HotkeyThread::request(std::vector<HotkeyChord> chords) const {
    if (!shared_) return std::nullopt;
    hotkey_thread_detail::PendingRequest pending{std::move(chords), {}};
    auto reply = pending.reply.get_future();
    if (!shared_->post(Message::Requests, std::move(pending))) return std::nullopt;
    if (reply.wait_for(reply_timeout) != std::future_status::ready) return std::nullopt;
    try {
        return reply.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // the thread ended without handling the request
    }
}

HotkeyThread::~HotkeyThread() {
    if (!shared_) return;
    (void)shared_->post(Message::Quit);
    std::unique_lock lock(shared_->mutex);
    const bool ended = shared_->changed.wait_for(lock, stop_timeout, [&] { return shared_->phase == Phase::Ended; });
    lock.unlock();
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();  // left behind; the program's exit does not wait for it
    }
}

uint64_t HotkeyThread::last_tick() { return last_hotkey_tick.load(std::memory_order_relaxed); }

}  // namespace vellumary
