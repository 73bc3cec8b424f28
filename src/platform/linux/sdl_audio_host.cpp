/*
 * Plays and records sound through SDL behind the program's own audio interfaces. A single host
 * starts SDL's audio part and hands out devices, which carry only a direction; the sound card
 * itself is opened when a stream is built. A stream is opened first and started afterwards. From
 * then on SDL's audio thread calls the data callback, while a watcher thread looks for a lost
 * device and reports it through the error callback. Destroying the stream ends the watcher before
 * it closes the device.
 */
#include "src/platform/linux/sdl_audio_host.h"

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/net/once_cell.h"
#include "core/base/threads.h"

namespace vellumary::audio {

namespace {

// Drivers that report no default format (the disk driver, for one) get this.
constexpr DeviceConfig FALLBACK_CONFIG{2, 48'000, SampleFormat::F32};
constexpr std::chrono::milliseconds WATCH_PERIOD{50};
constexpr std::string_view DEVICE_LOST = "the audio device was lost";

struct FormatPair {
    SDL_AudioFormat sdl;
    SampleFormat format;
};

// Read both ways: by SDL's value for a device's default format and by our own when a stream is
// built. The SYS names mean this machine's byte order, so a format in the other order is not
// found.
constexpr std::array<FormatPair, 6> SDL_FORMATS{{
    {AUDIO_S8, SampleFormat::I8},
    {AUDIO_U8, SampleFormat::U8},
    {AUDIO_S16SYS, SampleFormat::I16},
    {AUDIO_U16SYS, SampleFormat::U16},
    {AUDIO_S32SYS, SampleFormat::I32},
    {AUDIO_F32SYS, SampleFormat::F32},
}};

// SDL keeps its error text in storage of the calling thread, which it frees only for threads of
// its own; the speech threads release theirs when they end.
struct ThreadStorageRelease {
    ThreadStorageRelease() = default;
    ThreadStorageRelease(const ThreadStorageRelease&) = delete;
    ThreadStorageRelease& operator=(const ThreadStorageRelease&) = delete;
    ~ThreadStorageRelease() { SDL_TLSCleanup(); }
};

// The first call on a thread creates the object whose destructor runs when that thread ends;
// further calls on the same thread change nothing.
void release_at_thread_end() {
    thread_local ThreadStorageRelease release;
    (void)release;
}

// The text is copied because a later SDL failure on this thread may overwrite it.
std::string sdl_error() {
    const char* text = SDL_GetError();
    return text && *text ? std::string(text) : std::string("the audio library failed");
}

class SdlStream final : public AudioStream {
public:
    SdlStream(OutputCallback output, InputCallback input, ErrorCallback error)
        : output_(std::move(output)), input_(std::move(input)), error_(std::move(error)) {}

    ~SdlStream() override {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so the watcher cannot miss it between its check and its wait.
            stopping_ = true;
        }
        wake_.notify_all();
        // The watcher asks SDL about device_, so it must end before the device is closed. The join
        // also waits for an error callback in progress, so that callback must not destroy the
        // stream.
        if (watcher_.joinable()) watcher_.join();
        // Waits for SDL's audio thread to end: no callback runs after this.
        if (device_ != 0) SDL_CloseAudioDevice(device_);
    }

    std::expected<void, std::string> open(const DeviceConfig& config, SDL_AudioFormat format, bool capture) {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(config.rate);
        want.format = format;
        want.channels = static_cast<Uint8>(config.channels);
        want.samples = 0;  // the driver's default period
        want.callback = &SdlStream::on_data;
        // SDL keeps this pointer for its callbacks, so the stream must stay at one address while
        // the device is open.
        want.userdata = this;
        SDL_AudioSpec have{};
        // With no changes allowed (the last 0), SDL converts where the hardware differs, and the
        // callback gets the format asked for. That is why the obtained spec is not read.
        device_ = SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, &have, 0);
        if (device_ == 0) return std::unexpected(sdl_error());
        return {};
    }

    [[nodiscard]] std::expected<void, std::string> start() override {
        // SDL opens devices paused; the callbacks begin with this call.
        SDL_PauseAudioDevice(device_, 0);
        if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) return std::unexpected(sdl_error());
        watcher_ = threads::spawn("vlm-audio-watch", [this] { watch(); });
        return {};
    }

private:
    static void SDLCALL on_data(void* self, Uint8* bytes, int length) {
        auto& stream = *static_cast<SdlStream*>(self);
        const auto size = static_cast<std::size_t>(std::max(length, 0));
        auto* data = reinterpret_cast<std::byte*>(bytes);
        // One function serves both directions: build_output leaves input_ empty and build_input
        // leaves output_ empty. Output bytes are for the callback to fill, input bytes for it to
        // read.
        if (stream.output_) stream.output_(std::span<std::byte>(data, size));
        if (stream.input_) stream.input_(std::span<const std::byte>(data, size));
    }

    // A device that stops on its own was unplugged or its server went away.
    void watch() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            // The wait gives up the mutex, so the destructor can set stopping_ and wake the thread
            // early. A wake-up without cause only brings the next status check forward.
            wake_.wait_for(lock, WATCH_PERIOD);
            if (stopping_) return;
            if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
                // The callback is outside code and runs without the mutex. The return after it
                // means a loss is reported at most once per stream.
                lock.unlock();
                if (error_) error_(StreamError{StreamError::Kind::DeviceLost, std::string(DEVICE_LOST)});
                return;
            }
        }
    }

    OutputCallback output_;
    InputCallback input_;
    ErrorCallback error_;
    SDL_AudioDeviceID device_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread watcher_;
};

class SdlDevice final : public AudioDevice {
public:
    explicit SdlDevice(bool capture) : capture_(capture) {}

    [[nodiscard]] std::expected<DeviceConfig, std::string> default_config() override {
        SDL_AudioSpec spec{};
        char* name = nullptr;
        if (SDL_GetDefaultAudioInfo(&name, &spec, capture_ ? 1 : 0) != 0) return FALLBACK_CONFIG;
        SDL_free(name);
        const auto* pair = std::ranges::find(SDL_FORMATS, spec.format, &FormatPair::sdl);
        if (pair == SDL_FORMATS.end()) return std::unexpected(fmt::format("unknown sample format {:#x}", spec.format));
        // A negative rate would turn into a huge unsigned number; it becomes 0 instead, which
        // build refuses.
        return DeviceConfig{spec.channels, static_cast<uint32_t>(std::max(spec.freq, 0)), pair->format};
    }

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
        // SDL would put its own default rate in place of 0.
        if (config.rate == 0) return std::unexpected(std::string("sample rate must be at least 1 Hz"));
        const auto* pair = std::ranges::find(SDL_FORMATS, config.format, &FormatPair::format);
        if (pair == SDL_FORMATS.end())
            return std::unexpected(fmt::format("the audio library has no {} format", format_name(config.format)));
        auto stream = std::make_unique<SdlStream>(std::move(output), std::move(input), std::move(error));
        // On failure the stream is destroyed here with device_ still 0 and no watcher, so its
        // destructor has nothing to close or join.
        if (auto opened = stream->open(config, pair->sdl, capture_); !opened) return std::unexpected(opened.error());
        return stream;
    }

    bool capture_;
};

class SdlHost final : public AudioHost {
public:
    // The outcome is kept for the life of the host: after a failed start, each request for a
    // device gives null.
    SdlHost() : started_(start_audio()) {}

    [[nodiscard]] std::unique_ptr<AudioDevice> default_output_device() override { return device(false); }
    [[nodiscard]] std::unique_ptr<AudioDevice> default_input_device() override { return device(true); }

private:
    [[nodiscard]] std::unique_ptr<AudioDevice> device(bool capture) const {
        release_at_thread_end();
        if (!started_) return nullptr;
        // Drivers that only offer their default device list none.
        SDL_AudioSpec spec{};
        char* name = nullptr;
        const bool has_default = SDL_GetDefaultAudioInfo(&name, &spec, capture ? 1 : 0) == 0;
        SDL_free(name);
        // Null needs all three signs: no default, an empty list, and a driver that is neither disk
        // nor dummy. A count of -1 means that SDL cannot list the devices, so it does not rule one
        // out.
        if (!has_default && SDL_GetNumAudioDevices(capture ? 1 : 0) == 0 && !only_default_driver()) return nullptr;
        return std::make_unique<SdlDevice>(capture);
    }

    // The thread that starts the audio library may be a worker that never opens a device.
    [[nodiscard]] static bool start_audio() {
        release_at_thread_end();
        return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }

    [[nodiscard]] static bool only_default_driver() {
        const char* driver = SDL_GetCurrentAudioDriver();
        return driver && (std::string_view(driver) == "disk" || std::string_view(driver) == "dummy");
    }

    bool started_;
};

}  // namespace

std::shared_ptr<AudioHost> sdl_host() {
    // Never destroyed: a reading that was given up on may still hold it at exit.
    static net::NeverDestroyed<std::shared_ptr<AudioHost>> host;
    static std::once_flag made;
    // Concurrent first callers wait here until the host is made, and all of them get the same one.
    std::call_once(made, [] { host.get() = std::make_shared<SdlHost>(); });
    return host.get();
}

}  // namespace vellumary::audio
