// Runs a step that must not wait on a named pipe, so that a test of it fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

namespace vellumary::test {

// Makes a named pipe (0600) that nothing writes to.
inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs `step` on a thread of its own; true when it ended within `deadline`. When it has not, it
// waits on the pipe at `fifo`: a writer that opens and closes the pipe ends each such wait, so the
// step returns and the test goes on to fail.
inline bool ends_without_waiting_on(const std::filesystem::path& fifo, const std::function<void()>& step,
                                    std::chrono::seconds deadline = std::chrono::seconds(10)) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(deadline) == std::future_status::ready) {
        done.get();
        return true;
    }
    do {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    } while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready);
    done.get();
    return false;
}

}  // namespace vellumary::test
