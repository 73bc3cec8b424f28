// A small X drag-and-drop source for tests: a window of its own that drags files over a target
// window (enter, position, leave) or drops them, serving their "text/uri-list" when asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace vellumary::test {

class DragSource {
public:
    explicit DragSource(std::vector<std::filesystem::path> files);
    ~DragSource();
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    [[nodiscard]] bool ready() const { return display_ != nullptr; }
    // The drag enters the target and moves to (x, y) on the root window.
    void enter(std::uint64_t target, int x, int y);
    void leave(std::uint64_t target);
    void drop(std::uint64_t target);
    // A bare source that is gone before it is answered: one position naming a window of its own,
    // which is destroyed at once, so the target's answer goes to a window that no longer exists.
    void position_and_vanish(std::uint64_t target, int x, int y);
    // The target's answers so far.
    [[nodiscard]] int statuses() const { return statuses_.load(); }
    [[nodiscard]] int finished() const { return finished_.load(); }
    [[nodiscard]] int served() const { return served_.load(); }

private:
    void send(std::uint64_t target, const char* type, long l1, long l2, long l3, long l4);
    void send_from(std::uint64_t source, std::uint64_t target, const char* type, long l1, long l2, long l3, long l4);
    void run();
    void answer(void* request);

    std::vector<std::filesystem::path> files_;
    void* display_ = nullptr;  // the test's own connection
    std::uint64_t window_ = 0;
    std::mutex mutex_;  // every call on the connection
    std::atomic<bool> stop_{false};
    std::atomic<int> statuses_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> served_{0};
    std::thread thread_;
};

}  // namespace vellumary::test
