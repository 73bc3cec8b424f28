// A small X client for tests that takes the CLIPBOARD and then never answers a request for it,
// as a hung program would: every reader has to wait for its own time limit.
#pragma once

#include <atomic>
#include <thread>

namespace vellumary::test {

class SilentClipboardOwner {
public:
    SilentClipboardOwner();
    ~SilentClipboardOwner();
    SilentClipboardOwner(const SilentClipboardOwner&) = delete;
    SilentClipboardOwner& operator=(const SilentClipboardOwner&) = delete;

    // Waits until the X server names this client the CLIPBOARD's owner.
    [[nodiscard]] bool wait_until_owner();
    // The requests it was sent and left unanswered.
    [[nodiscard]] int ignored_requests() const { return ignored_.load(); }

private:
    void run();

    int stop_fd_ = -1;
    std::atomic<bool> owner_{false};
    std::atomic<int> ignored_{0};
    std::thread thread_;
};

}  // namespace vellumary::test
