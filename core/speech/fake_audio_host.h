// An audio host without a sound card, for tests: devices with a chosen configuration and
// failures, streams whose callbacks the test drives, and a clock that moves only when told.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/speech/audio_host.h"

namespace vellumary::audio {

// Time stands still until `advance`; waits still return on signals.
class FakeClock final : public AudioClock {
public:
    [[nodiscard]] TimePoint now() const override;
    [[nodiscard]] bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                  TimePoint deadline) override;
    void advance(std::chrono::milliseconds by);
    // Every wait from now on runs out at once, as when nothing ever signals.
    void expire_waits() { expire_.store(true); }
    [[nodiscard]] int waits() const { return waits_.load(); }

private:
    std::atomic<std::chrono::steady_clock::rep> now_{0};
    std::atomic<bool> expire_{false};
    std::atomic<int> waits_{0};
};

// What the test sees of one built stream.
class FakeStreamState {
public:
    DeviceConfig config;

    // Asks the output callback for `frames` frames, as the render thread would; empty when the
    // stream is not running.
    [[nodiscard]] std::vector<std::byte> render(std::size_t frames);
    // Hands the input callback one buffer.
    void capture(std::span<const std::byte> buffer);
    void report(const StreamError& error);
    [[nodiscard]] bool started() const;
    [[nodiscard]] bool dropped() const;

private:
    friend class FakeStream;
    friend class FakeDevice;
    mutable std::mutex mutex_;
    OutputCallback output_;
    InputCallback input_;
    ErrorCallback error_;
    bool started_ = false;
    bool dropped_ = false;
};

struct FakeDeviceSetup {
    std::expected<DeviceConfig, std::string> config = DeviceConfig{2, 48'000, SampleFormat::F32};
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
};

class FakeAudioHost final : public AudioHost {
public:
    std::optional<FakeDeviceSetup> output = FakeDeviceSetup{};  // none: no device at all
    std::optional<FakeDeviceSetup> input = FakeDeviceSetup{};
    // Runs before each build, on the opening thread: a test may hold the open here.
    std::function<void()> before_build;

    [[nodiscard]] std::unique_ptr<AudioDevice> default_output_device() override;
    [[nodiscard]] std::unique_ptr<AudioDevice> default_input_device() override;

    // Every stream built so far, oldest first.
    [[nodiscard]] std::vector<std::shared_ptr<FakeStreamState>> streams() const;
    [[nodiscard]] std::shared_ptr<FakeStreamState> last_stream() const;

private:
    friend class FakeDevice;
    void add(std::shared_ptr<FakeStreamState> state);
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeStreamState>> streams_;
};

}  // namespace vellumary::audio
