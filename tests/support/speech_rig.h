// Speech services for tests that play and record without a sound card: the real read-aloud
// service on the fake audio host with a loopback text-to-speech server and a thread that renders
// every open stream, recordings of a chosen length for the real capture session, and a sleeper
// that only yields.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/speech/fake_audio_host.h"
#include "src/app/speech/speech_services.h"
#include "src/platform/audio_capture.h"
#include "src/platform/sleeper.h"
#include "support/loopback_server.h"
#include "support/own_network.h"

namespace vellumary::test {

// Counts the pauses asked for and runs a hook in each; never waits for real time.
class YieldingSleeper final : public Sleeper {
public:
    void sleep(std::chrono::nanoseconds duration) override;
    [[nodiscard]] int sleeps() const { return sleeps_.load(); }
    // Runs on the sleeping thread with the number of the pause (1 for the first).
    std::function<void(int)> on_sleep;

private:
    std::atomic<int> sleeps_{0};
};

// The read-aloud service as the program builds it, on a fake host that a thread renders.
class ReadAloudRig {
public:
    ReadAloudRig();
    ~ReadAloudRig();
    ReadAloudRig(const ReadAloudRig&) = delete;
    ReadAloudRig& operator=(const ReadAloudRig&) = delete;

    // Every request is answered with `samples` 24 kHz samples, or held until the server stops.
    void answer_with(std::size_t samples);
    void never_answer() { hold_ = true; }
    // The texts the server was asked to read, in order.
    [[nodiscard]] std::vector<std::string> texts() const;
    // The server's address, for the App's local server setting.
    [[nodiscard]] std::string url() const { return server_.url(""); }
    // The local engine's route to the server.
    [[nodiscard]] SpeechTarget route() const;
    // The speak service over the fake host, and the other two failing.
    [[nodiscard]] app::SpeechServices services();
    // Whether the thread renders the open streams (on at start).
    void set_rendering(bool on) { rendering_ = on; }

    std::shared_ptr<audio::FakeAudioHost> host = std::make_shared<audio::FakeAudioHost>();

private:
    audio::FakeClock clock_;
    OwnNetwork network_;
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::size_t samples_ = 2'400;
    std::atomic<bool> hold_{false};
    std::atomic<bool> rendering_{true};
    std::atomic<bool> done_{false};
    LoopbackServer server_;
    std::thread renderer_;
};

// An open microphone that has recorded `samples` samples at 16 kHz, with its end conditions
// as given.
struct RecordingSetup {
    std::size_t samples = 8'000;
    float level = 0.25f;
    bool full = false;
    bool failed = false;
    std::optional<std::string> error;  // the stream's error text, read when the capture ends
};
// The transcription service as the program builds it, against a loopback speech-to-text server
// that answers with `text` or holds every request until it stops; the microphone gives the
// recording of `recording`.
class TranscriptionRig {
public:
    TranscriptionRig();
    ~TranscriptionRig();
    TranscriptionRig(const TranscriptionRig&) = delete;
    TranscriptionRig& operator=(const TranscriptionRig&) = delete;

    void never_answer() { hold_ = true; }
    [[nodiscard]] int requests() const { return requests_.load(); }
    [[nodiscard]] bool holding() const { return holding_.load(); }
    [[nodiscard]] std::string url() const { return server_.url(""); }
    [[nodiscard]] app::SpeechServices services();

    std::string text = R"({"text":" hello there "})";
    RecordingSetup recording;

private:
    OwnNetwork network_;
    std::atomic<int> requests_{0};
    std::atomic<bool> hold_{false};
    std::atomic<bool> holding_{false};
    LoopbackServer server_;
};

// A text no earlier reading asked for, so that the process-wide audio cache never answers it.
[[nodiscard]] std::string fresh_text(std::string_view text);

[[nodiscard]] std::unique_ptr<capture::CaptureSession> recorded_session(const RecordingSetup& setup);

}  // namespace vellumary::test
