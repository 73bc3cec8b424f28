// A small X client for tests: a focused window holding a "selection" that it copies to the
// CLIPBOARD when it receives Ctrl+C, as an editor would.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace vellumary::test {

class SelectionClient {
public:
    explicit SelectionClient(std::string selected_text);
    ~SelectionClient();
    SelectionClient(const SelectionClient&) = delete;
    SelectionClient& operator=(const SelectionClient&) = delete;

    // Waits until the window exists and has the input focus.
    [[nodiscard]] bool wait_until_focused();
    [[nodiscard]] uint64_t window() const { return window_.load(); }
    [[nodiscard]] int copies() const { return copies_.load(); }

private:
    void run();

    std::string text_;
    int stop_fd_ = -1;
    std::atomic<uint64_t> window_{0};
    std::atomic<bool> focused_{false};
    std::atomic<int> copies_{0};
    std::thread thread_;
};

}  // namespace vellumary::test
