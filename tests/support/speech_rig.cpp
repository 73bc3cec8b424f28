/*
 * Runs the real speech code against a loopback server and scripted audio, so that a test controls
 * both ends. `ReadAloudRig` answers speech requests with generated PCM and plays the streams on a
 * rendering thread; `TranscriptionRig` supplies a made-up recording and answers the upload with a
 * text the test sets. Both start from the failing services and replace only the entries they
 * support. These entries capture the rig's `this`, so the rig must outlive the services it hands
 * out.
 */
#include "support/speech_rig.h"

#include <bit>
#include <cstring>

#include "core/speech/capture.h"
#include "src/platform/audio_speak.h"
#include "src/platform/audio_transcribe.h"

namespace vellumary::test {

using namespace std::chrono_literals;

// Ignores the requested time, so waiting code runs on at once. The hook gets the sleep's running
// number and is called on the sleeping thread, which lets a test act at a chosen sleep.
void YieldingSleeper::sleep(std::chrono::nanoseconds) {
    const int number = ++sleeps_;
    if (on_sleep) on_sleep(number);
    std::this_thread::yield();
}

// The route is registered before the server starts, and the rendering thread comes last, once the
// output it plays through is configured.
ReadAloudRig::ReadAloudRig() {
    client::ClientSettings settings;
    settings.standard_answer_deadline = 5s;
    settings.stall_limit = 5s;
    network_ = own_network(settings);
    host->output->config = audio::DeviceConfig{1, 24'000, audio::SampleFormat::F32};
    server_.server().Post("/v1/audio/speech", [this](const httplib::Request& req, httplib::Response& res) {
        std::size_t samples = 0;
        {
            std::lock_guard lock(mutex_);
            texts_.push_back(req.body);
            // Copied under the lock, so `answer_with` affects later requests and not one already
            // being answered. The body is recorded before the hold, so `texts` shows held requests
            // too.
            samples = samples_;
        }
        if (hold_) {
            (void)server_.wait_or_stop(60s);
            return;
        }
        std::string body(samples * 2, '\0');
        for (std::size_t i = 0; i < samples; ++i) {
            // A rising ramp that repeats after 500 samples: sample 0 is 40, sample 499 is 20000
            // and sample 500 is 40 again. No value is zero, so the sound can be told from silence,
            // and all fit in 16 bits.
            const auto value = static_cast<int16_t>((i % 500 + 1) * 40);
            std::memcpy(body.data() + 2 * i, &value, 2);
        }
        res.set_content(body, "audio/pcm");
    });
    server_.start();
    renderer_ = std::thread([this] {
        // Renders without real-time pacing, yielding between rounds; while `rendering_` is off,
        // the streams stay where they are.
        while (!done_) {
            if (rendering_) {
                for (const auto& stream : host->streams()) {
                    if (!stream->dropped()) (void)stream->render(480);
                }
            }
            std::this_thread::yield();
        }
    });
}

ReadAloudRig::~ReadAloudRig() {
    // The flag must be set before the join, or the loop would not end. The thread is gone before
    // the members it reads are destroyed.
    done_ = true;
    renderer_.join();
    server_.stop();
}

void ReadAloudRig::answer_with(std::size_t samples) {
    std::lock_guard lock(mutex_);
    samples_ = samples;
}

std::vector<std::string> ReadAloudRig::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

SpeechTarget ReadAloudRig::route() const {
    return {{VoiceTier::Free, "ollama", "speaker", std::nullopt}, server_.url(""), {}, std::nullopt};
}

app::SpeechServices ReadAloudRig::services() {
    app::SpeechServices services = app::failing_speech_services();
    services.speak = std::make_shared<const app::SpeechServices::Speak>([this](ReadAloudRequest request, SpeechTarget target) {
        audio::ReadingEnvironment environment{
            host, &clock_,
            {[this]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> { return *network_.runtime; },
             [this]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> { return *network_.client; }}};
        return audio::speak(std::move(request), std::move(target), environment);
    });
    return services;
}

TranscriptionRig::TranscriptionRig() {
    client::ClientSettings settings;
    settings.standard_answer_deadline = 60s;
    settings.stall_limit = 60s;
    network_ = own_network(settings);
    server_.server().Post("/v1/audio/transcriptions", [this](const httplib::Request&, httplib::Response& res) {
        ++requests_;
        if (hold_) {
            // Set only once a request is being held, so a test can wait for that moment before it
            // cancels.
            holding_ = true;
            (void)server_.wait_or_stop(60s);
            return;
        }
        res.set_content(text, "application/json");
    });
    server_.start();
}

TranscriptionRig::~TranscriptionRig() { server_.stop(); }

app::SpeechServices TranscriptionRig::services() {
    app::SpeechServices services = app::failing_speech_services();
    services.open_microphone = std::make_shared<const app::SpeechServices::OpenMicrophone>(
        [this]() -> std::expected<std::unique_ptr<capture::CaptureSession>, std::string> {
            // `recording` is read when the microphone is opened, so a test can change it after it
            // has taken the services.
            return recorded_session(recording);
        });
    services.transcribe = std::make_shared<const app::SpeechServices::Transcribe>(
        [this](DictationAudio audio, SpeechTarget target, const net::CancellationToken& token) {
            audio::NetworkSource source{
                [this]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> { return *network_.runtime; },
                [this]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> { return *network_.client; }};
            return audio::transcribe(std::move(audio), std::move(target), token, source);
        });
    return services;
}

// The serial number sets texts apart within a process, even between threads, and the clock reading
// helps to do so between runs. "Hello" may become "Hello #1 " followed by the tick count.
std::string fresh_text(std::string_view text) {
    static std::atomic<int> serial{0};
    return std::string(text) + " #" + std::to_string(++serial) + " " +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::unique_ptr<capture::CaptureSession> recorded_session(const RecordingSetup& setup) {
    // A cap of exactly the recorded samples: the end of the capture adds nothing to them.
    auto state = std::make_shared<capture::CaptureState>(
        capture::new_resampler(capture::DICTATION_RATE, 1, setup.samples));
    // Samples climb from 0 to 199 and start again, so sample 200 is 0.
    for (std::size_t i = 0; i < setup.samples; ++i) state->recorder.samples.push_back(static_cast<int16_t>(i % 200));
    // The level is kept as the float's bit pattern in a 32-bit integer; a plain conversion would
    // turn 0.5 into 0.
    state->level_bits = std::bit_cast<uint32_t>(setup.level);
    state->full = setup.full;
    state->failed = setup.failed;
    state->error = setup.error;
    return std::make_unique<capture::CaptureSession>(capture::InputStream{std::move(state), nullptr});
}

}  // namespace vellumary::test
