// Substitutes for the desktop services: a clock that only counts, a clipboard in memory, a key
// sender and a window probe whose behaviour each test sets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/platform/replace_platform.h"

namespace vellumary::test {

// Returns at once and keeps each requested pause, so tests can check long waits without spending
// the time.
class FakeSleeper final : public Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration) override {
        // The cast truncates, so a pause under 1 ms is recorded as 0 ms.
        naps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
        // Runs after the pause is recorded, so a test can change other fakes in the middle of a
        // wait.
        if (on_sleep) on_sleep();
    }
    [[nodiscard]] std::chrono::milliseconds total() const {
        std::chrono::milliseconds sum{0};
        for (const auto nap : naps) sum += nap;
        return sum;
    }
    std::vector<std::chrono::milliseconds> naps;
    std::function<void()> on_sleep;
};

class FakeClipboard final : public ClipboardAccess {
public:
    std::optional<std::string> read_selection() override { return std::nullopt; }
    std::optional<std::string> read_text() override {
        ++reads;
        // Runs before the text is returned, so the hook can still change what this very read
        // gives.
        if (on_read) on_read();
        return text;
    }
    bool write_text(std::string_view value) override {
        // Attempts are recorded even if they fail, so writes may hold values that text never had.
        writes.emplace_back(value);
        // With 2 here, two writes fail and the third succeeds. A failed write leaves text alone
        // and skips after_write.
        if (failing_writes > 0) {
            --failing_writes;
            return false;
        }
        text = std::string(value);
        if (after_write) after_write();
        return true;
    }
    bool clear() override {
        ++clears;
        if (!clear_works) return false;
        text.reset();
        return true;
    }

    std::optional<std::string> text;
    int failing_writes = 0;
    bool clear_works = true;
    int reads = 0;
    int clears = 0;
    std::vector<std::string> writes;
    std::function<void()> on_read;
    std::function<void()> after_write;
};

class FakeKeys final : public KeySender {
public:
    bool wait_modifiers_released(Sleeper&) override { return true; }
    keys::KeysResult send_copy(Sleeper&) override {
        ++copies;
        // The attempt is already counted. An error skips the hook and stays set, so later copies
        // fail too until the test resets it; pastes work the same way.
        if (copy_error) return std::unexpected(*copy_error);
        if (on_copy) on_copy();
        return {};
    }
    keys::KeysResult send_paste(Sleeper&) override {
        ++pastes;
        if (paste_error) return std::unexpected(*paste_error);
        if (on_paste) on_paste();
        return {};
    }
    int copies = 0;
    int pastes = 0;
    std::optional<keys::KeysError> copy_error;
    std::optional<keys::KeysError> paste_error;
    std::function<void()> on_copy;
    std::function<void()> on_paste;
};

class FakeProbe final : public ForegroundProbe {
public:
    std::optional<ForegroundWindow> foreground_window() override { return front; }
    // Set to nullopt to act as if no window were in front.
    std::optional<ForegroundWindow> front = ForegroundWindow{0x400001, 4242};
};

// Differs from the 4242 in the probe's default window.
inline constexpr uint32_t own_pid = 1000;

struct FakePlatform {
    FakeClipboard clipboard;
    FakeKeys keys;
    FakeProbe probe;
    FakeSleeper sleeper;
    ReplacePlatform platform() { return {clipboard, keys, probe, sleeper, own_pid}; }
};

}  // namespace vellumary::test
