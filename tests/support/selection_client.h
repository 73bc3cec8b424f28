// A small X client for tests: a focused window holding an editable text with a selection. As an
// editor would, it copies the selection to the CLIPBOARD on Ctrl+C (nothing when the selection is
// empty) and replaces the selection with the CLIPBOARD's text on Ctrl+V.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vellumary::test {

class SelectionClient {
public:
    explicit SelectionClient(std::string selected_text);
    // The text is `before`, the selection, then `after`.
    SelectionClient(std::string before, std::string selected_text, std::string after);
    ~SelectionClient();
    SelectionClient(const SelectionClient&) = delete;
    SelectionClient& operator=(const SelectionClient&) = delete;

    // Waits until the window exists and has the input focus.
    [[nodiscard]] bool wait_until_focused();
    [[nodiscard]] uint64_t window() const { return window_.load(); }
    [[nodiscard]] int copies() const { return copies_.load(); }
    [[nodiscard]] int pastes() const { return pastes_.load(); }
    // The whole text as it stands now.
    [[nodiscard]] std::string text() const;
    // When the last paste changed the text (the epoch when none did).
    [[nodiscard]] std::chrono::steady_clock::time_point pasted_at() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::string before_;
    std::string selected_;
    std::string after_;
    std::string copied_;  // what the last Ctrl+C put on the clipboard
    std::chrono::steady_clock::time_point pasted_at_{};
    int stop_fd_ = -1;
    std::atomic<uint64_t> window_{0};
    std::atomic<bool> focused_{false};
    std::atomic<int> copies_{0};
    std::atomic<int> pastes_{0};
    std::thread thread_;
};

}  // namespace vellumary::test
