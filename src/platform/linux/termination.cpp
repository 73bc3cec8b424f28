// The handler only rings an eventfd (write(2) is async-signal-safe); the thread that polls it
// posts the quit into the event queue, which wakes the window.
#include "src/platform/termination.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core/base/threads.h"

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

void watch(int doorbell, int stop, const std::shared_ptr<EventQueue>& queue) {
    // Whyever the watch ends, a signal nobody would hear again takes its default action.
    struct DefaultsAtEnd {
        ~DefaultsAtEnd() { set_action(SIG_DFL, 0); }
    } defaults_at_end;
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{doorbell, POLLIN, 0}, pollfd{stop, POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            (void)!::read(doorbell, &count, sizeof count);
            queue->post(AppEvent::Quit{});
        }
    }
}

}  // namespace

std::optional<TerminationWatch> TerminationWatch::start(std::shared_ptr<EventQueue> queue) {
    FileHandle doorbell(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    FileHandle stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!doorbell.is_open() || !stop.is_open() || signal_doorbell.load() >= 0) return std::nullopt;
    std::thread thread;
    try {
        thread = threads::spawn("vlm-signals", [bell = doorbell.fd(), stop_fd = stop.fd(), queue = std::move(queue)] {
            watch(bell, stop_fd, queue);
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
