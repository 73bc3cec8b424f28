// The handler only rings an eventfd (write(2) is async-signal-safe); the thread that polls it
// posts the quit into the event queue, which wakes the window.
#include "src/platform/termination.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "core/base/log.h"
#include "core/base/threads.h"
#include "src/base/main.h"

namespace vellumary::platform {

namespace {

constexpr std::array<int, 3> ending_signals{SIGTERM, SIGINT, SIGHUP};

// A signal handler can reach nothing else: the one process-wide doorbell of the watch.
std::atomic<int> signal_doorbell{-1};

extern "C" void ring_doorbell(int) {
    const int saved = errno;
    const int fd = signal_doorbell.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
    errno = saved;
}

void set_action(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    for (const int signal : ending_signals) (void)::sigaction(signal, &action, nullptr);
}

void drain(int fd) {
    uint64_t count = 0;
    (void)!::read(fd, &count, sizeof count);
}

// The poll's time-out: until the deadline, none without one.
int wait_ms(const QuitDeadline& deadline) {
    const auto due = deadline.due();
    if (!due) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - QuitDeadline::Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

bool overdue(const QuitDeadline& deadline) {
    const auto due = deadline.due();
    return due && QuitDeadline::Clock::now() >= *due;
}

void watch(int doorbell, int stop, const std::shared_ptr<EventQueue>& queue, QuitDeadline& deadline,
           const TerminationWatch::EndProcess& end) {
    // Whyever the watch ends, a signal nobody would hear again takes its default action.
    struct DefaultsAtEnd {
        ~DefaultsAtEnd() { set_action(SIG_DFL, 0); }
    } defaults_at_end;
    for (;;) {
        std::array<pollfd, 3> fds{pollfd{doorbell, POLLIN, 0}, pollfd{stop, POLLIN, 0},
                                  pollfd{deadline.doorbell(), POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), wait_ms(deadline)) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[2].revents & POLLIN) != 0) drain(deadline.doorbell());
        if ((fds[0].revents & POLLIN) != 0) {
            drain(doorbell);
            queue->post(AppEvent::Quit{});
            deadline.asked();
        }
        if (overdue(deadline)) {
            end(deadline);
            return;
        }
    }
}

}  // namespace

QuitDeadline::QuitDeadline(Clock::duration grace)
    : grace_(grace), doorbell_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void QuitDeadline::asked(Clock::time_point now) {
    {
        std::lock_guard lock(mutex_);
        if (due_ || taken_) return;
        due_ = now + grace_;
    }
    const uint64_t one = 1;
    (void)!::write(doorbell_.fd(), &one, sizeof one);
}

void QuitDeadline::taken() {
    std::lock_guard lock(mutex_);
    taken_ = true;
    due_.reset();
}

std::optional<QuitDeadline::Clock::time_point> QuitDeadline::due() const {
    std::lock_guard lock(mutex_);
    return due_;
}

void TerminationWatch::end_without_exit(const QuitDeadline& deadline) {
    log::warn("Vellumary", "the window did not take the quit within {} ms, the program ends without its exit",
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline.grace()).count());
    // Nothing of the hung thread's may run: no exit handlers, no destructors.
    std::_Exit(main::exit_code::failure);
}

std::optional<TerminationWatch> TerminationWatch::start(std::shared_ptr<EventQueue> queue,
                                                        std::shared_ptr<QuitDeadline> deadline, EndProcess end) {
    FileHandle doorbell(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    FileHandle stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!doorbell.is_open() || !stop.is_open() || signal_doorbell.load() >= 0) return std::nullopt;
    std::thread thread;
    try {
        thread = threads::spawn("vlm-signals", [bell = doorbell.fd(), stop_fd = stop.fd(), queue = std::move(queue),
                                                deadline = std::move(deadline), end = std::move(end)] {
            watch(bell, stop_fd, queue, *deadline, end);
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    signal_doorbell.store(doorbell.fd());
    // Interrupted system calls of other threads resume; the first signal of a kind is caught
    // once, a second one then takes the default action.
    set_action(ring_doorbell, SA_RESTART | SA_RESETHAND);
    return TerminationWatch(std::move(doorbell), std::move(stop), std::move(thread));
}

TerminationWatch::TerminationWatch(FileHandle doorbell, FileHandle stop, std::thread thread)
    : doorbell_(std::move(doorbell)), stop_(std::move(stop)), thread_(std::move(thread)) {}

TerminationWatch::TerminationWatch(TerminationWatch&& other) noexcept = default;

TerminationWatch::~TerminationWatch() {
    if (!thread_.joinable()) return;
    set_action(SIG_DFL, 0);
    signal_doorbell.store(-1);
    const uint64_t one = 1;
    (void)!::write(stop_.fd(), &one, sizeof one);
    thread_.join();
}

}  // namespace vellumary::platform
