/*
 * Plays the part of a sound system in memory. The host makes a device from its setup, the device's
 * build stores the callbacks in a FakeStreamState, lists it with the host and returns a FakeStream
 * sharing that state. The test drives the callbacks through the state, while the stream's start
 * and destruction switch them on and off under the state's mutex.
 */
#include "core/speech/fake_audio_host.h"

#include <algorithm>

namespace vellumary::audio {

AudioClock::TimePoint FakeClock::now() const {
    return TimePoint(std::chrono::steady_clock::duration(now_.load()));
}

// Returns true once the fake time has reached the deadline, whatever the real time.
bool FakeClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, TimePoint deadline) {
    ++waits_;
    // The maximum keeps time from running backwards: at 50 with a deadline of 30 the clock stays
    // at 50.
    if (expire_.load()) now_.store(std::max(now_.load(), deadline.time_since_epoch().count()));
    if (now() >= deadline) return true;
    // A short real wait stands for "until a signal"; the algorithms accept spurious wake-ups.
    cv.wait_for(lock, std::chrono::milliseconds(1));
    // The real millisecond does not count: unless `advance` moved the clock meanwhile, this is
    // false and the caller waits again.
    return now() >= deadline;
}

// Signals nobody; a waiting thread sees the new time after its current short wait.
void FakeClock::advance(std::chrono::milliseconds by) {
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
}

// The callback runs under the lock, so the stream cannot be dropped halfway through it. The
// callback must not call back into this state, as the mutex is not recursive.
std::vector<std::byte> FakeStreamState::render(std::size_t frames) {
    std::lock_guard lock(mutex_);
    if (!started_ || dropped_ || !output_) return {};
    // With 480 frames, 2 channels and 4-byte samples this is 3,840 bytes, zeroed before the
    // callback sees them.
    std::vector<std::byte> buffer(frames * config.channels * sample_bytes(config.format));
    output_(buffer);
    return buffer;
}

void FakeStreamState::capture(std::span<const std::byte> buffer) {
    std::lock_guard lock(mutex_);
    if (started_ && !dropped_ && input_) input_(buffer);
}

void FakeStreamState::report(const StreamError& error) {
    // Copied under the lock and called after it, so the handler may query this state. A stream
    // that has not started can report errors too.
    ErrorCallback callback;
    {
        std::lock_guard lock(mutex_);
        if (dropped_) return;
        callback = error_;
    }
    if (callback) callback(error);
}

bool FakeStreamState::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool FakeStreamState::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

class FakeStream final : public AudioStream {
public:
    FakeStream(std::shared_ptr<FakeStreamState> state, std::optional<std::string> start_error)
        : state_(std::move(state)), start_error_(std::move(start_error)) {}
    // Waits for a running render or capture, then releases the callbacks and what they captured,
    // even if the test still holds the state.
    ~FakeStream() override {
        std::lock_guard lock(state_->mutex_);
        state_->dropped_ = true;
        state_->output_ = nullptr;
        state_->input_ = nullptr;
        state_->error_ = nullptr;
    }
    [[nodiscard]] std::expected<void, std::string> start() override {
        // A failed start leaves `started_` false, so render stays empty and capture does nothing.
        if (start_error_) return std::unexpected(*start_error_);
        std::lock_guard lock(state_->mutex_);
        state_->started_ = true;
        return {};
    }

private:
    std::shared_ptr<FakeStreamState> state_;
    std::optional<std::string> start_error_;
};

class FakeDevice final : public AudioDevice {
public:
    FakeDevice(FakeAudioHost& host, FakeDeviceSetup setup) : host_(host), setup_(std::move(setup)) {}

    [[nodiscard]] std::expected<DeviceConfig, std::string> default_config() override { return setup_.config; }
    [[nodiscard]] std::expected<std::unique_ptr<AudioStream>, std::string> build_output(const DeviceConfig& config,
                                                                                     OutputCallback data,
                                                                                     ErrorCallback error) override {
        return build(config, std::move(data), {}, std::move(error));
    }
    [[nodiscard]] std::expected<std::unique_ptr<AudioStream>, std::string> build_input(const DeviceConfig& config,
                                                                                    InputCallback data,
                                                                                    ErrorCallback error) override {
        return build(config, {}, std::move(data), std::move(error));
    }

private:
    std::expected<std::unique_ptr<AudioStream>, std::string> build(const DeviceConfig& config, OutputCallback output,
                                                                   InputCallback input, ErrorCallback error) {
        // Runs with no lock held, so a test that blocks here can still query the host.
        if (host_.before_build) host_.before_build();
        if (config.rate == 0) return std::unexpected(std::string("sample rate must be at least 1 Hz"));
        if (setup_.build_error) return std::unexpected(*setup_.build_error);
        auto state = std::make_shared<FakeStreamState>();
        state->config = config;
        state->output_ = std::move(output);
        state->input_ = std::move(input);
        state->error_ = std::move(error);
        // Only now can others see the state, which is why it was filled without its lock. Failed
        // builds are never listed, but a stream whose start fails later is.
        host_.add(state);
        return std::make_unique<FakeStream>(state, setup_.start_error);
    }

    FakeAudioHost& host_;
    FakeDeviceSetup setup_;
};

std::unique_ptr<AudioDevice> FakeAudioHost::default_output_device() {
    if (!output) return nullptr;
    // The device gets a copy of the setup: changing `output` afterwards affects only devices made
    // later.
    return std::make_unique<FakeDevice>(*this, *output);
}

std::unique_ptr<AudioDevice> FakeAudioHost::default_input_device() {
    if (!input) return nullptr;
    return std::make_unique<FakeDevice>(*this, *input);
}

std::vector<std::shared_ptr<FakeStreamState>> FakeAudioHost::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<FakeStreamState> FakeAudioHost::last_stream() const {
    std::lock_guard lock(mutex_);
    return streams_.empty() ? nullptr : streams_.back();
}

void FakeAudioHost::add(std::shared_ptr<FakeStreamState> state) {
    std::lock_guard lock(mutex_);
    streams_.push_back(std::move(state));
}

}  // namespace vellumary::audio
