// Read-aloud and dictation of the App with the program's own speech services on SDL's disk
// audio driver: a recording of a spoken word as the microphone and a loopback speech-to-text
// server give the source its text; a loopback text-to-speech server's samples reach the driver's
// output file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/i18n/i18n.h"
#include "core/speech/capture.h"
#include "core/speech/playback.h"
#include "core/speech/resample.h"
#include "core/speech/wav.h"
#include "support/app_fixture.h"
#include "support/loopback_server.h"
#include "support/speech_rig.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// The disk driver reports no default format, so both sides run 48,000 Hz, 2 channels, f32.
constexpr uint32_t disk_rate = 48'000;

// A file that cannot be opened gives an empty vector instead of an error, so a wrong path shows up
// only in the checks on the content.
std::vector<unsigned char> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A test sets the driver's environment variables first, then starts the loopback server and points
// the Ollama address at it, and calls the App inside a frame. After that take_until has to keep
// running frames, because the view state changes only when a frame takes the worker's replies.
class SpeechDesktop : public test::AppFixture {
protected:
    void SetUp() override {
        AppServices made = services.make(folder.path());
        // Has to be replaced before the App is built, because the services are moved into it.
        made.speech = app::system_speech_services;
        app.emplace(headless.context(), nullptr, record(), std::move(made));
        i18n::set_language("en");
        headless.settle([](toolkit::Ui&) {});
        // Both kinds use the local engine, so no test needs a key and ollama_server_url alone
        // decides where the requests go.
        app->view_state.settings.speech.tts = {VoiceTier::Free, "ollama", "speaker", std::nullopt};
        app->view_state.settings.speech.stt = {VoiceTier::Free, "ollama", "whisper", std::nullopt};
    }

    void in_frame(const std::function<void(toolkit::Context&)>& body) {
        headless.frame([&](toolkit::Ui&) { body(headless.context()); });
    }
    void take() {
        in_frame([&](toolkit::Context& context) { app->take_worker_replies(context); });
    }
    // Runs a frame, tests the condition and sleeps 5 ms, up to 4,000 times, so it gives up after
    // 20 seconds or more. The test comes after the frame and therefore sees what that frame has
    // just taken.
    bool take_until(const std::function<bool()>& done) {
        for (int i = 0; i < 4'000; ++i) {
            take();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    test::TempDir dir;
    test::LoopbackServer server;
};

TEST_F(SpeechDesktop, ADictatedWordFromTheMicrophoneReachesTheSource) {
    const auto spoken = tts::read_wav(read_file(std::filesystem::path(VELLUMARY_SOURCE_DIR) / "tests/core/speech/fixtures/hello.wav"));
    ASSERT_TRUE(spoken);
    std::vector<float> frames;  // the recording taken as 48,000 Hz stereo
    // Both channels get the same value, so the check at the end can compare the recording with a
    // single mono run.
    for (int16_t s : spoken->samples) frames.insert(frames.end(), 2, tts::sample_to_float(s));
    {
        // The inner scope closes the stream, so the whole recording is on disk before the driver
        // opens the file.
        std::ofstream out(dir / "in.raw", std::ios::binary);
        out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 4));
    }
    const test::ScopedEnv input("SDL_DISKAUDIOFILEIN", (dir / "in.raw").string());
    // At its real-time pace the driver plays the word long enough for the 50 ms level reports.
    const test::ScopedEnv pace("SDL_DISKAUDIODELAY", std::nullopt);
    // Guards `uploaded`, which the handler fills on a thread of the server while the test runs on
    // its own.
    std::mutex mutex;
    std::vector<unsigned char> uploaded;
    server.server().Post("/v1/audio/transcriptions", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string file = req.get_file_value("file").content;
        {
            std::lock_guard lock(mutex);
            uploaded.assign(file.begin(), file.end());
        }
        // The blanks around the word must be gone in the source, where "Say" and " hello " become
        // "Say hello".
        res.set_content(R"({"text":" hello "})", "application/json");
    });
    server.start();
    app->view_state.settings.providers.ollama_server_url = server.url("");
    app->view_state.source_text = "Say";

    in_frame([&](toolkit::Context& context) {
        app->start_dictation(context, app->view_state.settings.speech.stt, std::nullopt);
    });
    // The driver reads the file at its own pace and gives silence after its end: stop then.
    bool heard = false;
    // Counts the frames in a row at level zero once something was heard; a louder frame sets it
    // back to 0. Forty frames of about 5 ms make some 200 ms, several level reports long, so a
    // short gap inside the word does not end the recording.
    int quiet = 0;
    ASSERT_TRUE(take_until([&] {
        const float level = app->view_state.recording_level;
        heard = heard || level > 0.0f;
        quiet = heard && level == 0.0f ? quiet + 1 : 0;
        // The second condition ends the wait early when the dictation is over by itself; the next
        // assertion then fails with the notice's text.
        return quiet >= 40 || !app->dictation;
    }));
    ASSERT_TRUE(app->dictation.has_value()) << app->view_state.result.notice->text;
    app->dictation->stop->store(true);
    // The handle goes away in a frame, so the transcript has been taken by the time the source is
    // checked.
    ASSERT_TRUE(take_until([&] { return !app->dictation; }));
    EXPECT_EQ(app->view_state.source_text, "Say hello");
    EXPECT_FALSE(app->view_state.result.notice.has_value());

    std::lock_guard lock(mutex);
    const auto recorded = tts::read_wav(uploaded);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->rate, capture::DICTATION_RATE);
    std::vector<float> mono;
    for (int16_t s : spoken->samples) mono.push_back(tts::sample_to_float(s));
    // Repeats the conversion in one piece. It is not flushed, because in the recording the word is
    // followed by more input, the driver's silence, and not by an end.
    Resampler offline(disk_rate, capture::DICTATION_RATE);
    std::vector<float> resampled;
    resample::process(offline, mono, resampled);
    ASSERT_GE(recorded->samples.size(), resampled.size());
    // The comparison is exact and starts at index 0 on both sides, so it also fails when the
    // recording loses or adds samples before the word.
    for (std::size_t i = 0; i < resampled.size(); ++i) ASSERT_EQ(recorded->samples[i], capture::to_pcm16(resampled[i])) << i;
}

TEST_F(SpeechDesktop, AReadTranslationIsPlayedToTheOutputFile) {
    const test::ScopedEnv output("SDL_DISKAUDIOFILE", (dir / "out.raw").string());
    // At the fast pace the driver would empty the queue faster than any answer arrives.
    const test::ScopedEnv pace("SDL_DISKAUDIODELAY", std::nullopt);
    std::vector<int16_t> pcm(12'000);
    // A ramp from 40 to 500 * 40 = 20,000, repeated 24 times. It stays within 16 bits and has no
    // zero sample, so the sound can be told from the silence before it.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i % 500 + 1) * 40);
    server.server().Post("/v1/audio/speech", [&](const httplib::Request&, httplib::Response& res) {
        std::string body(pcm.size() * 2, '\0');
        std::memcpy(body.data(), pcm.data(), body.size());
        res.set_content(body, "audio/pcm");
    });
    server.start();
    app->view_state.settings.providers.ollama_server_url = server.url("");

    in_frame([&](toolkit::Context& context) {
        app->speak_result(context, test::fresh_text("read on the disk driver"), "en", false);
    });
    ASSERT_TRUE(app->view_state.speaking);
    ASSERT_TRUE(take_until([&] { return !app->view_state.speaking; }));
    EXPECT_FALSE(app->view_state.result.notice.has_value());

    Resampler resampler(audio::READ_ALOUD_RATE, disk_rate);
    std::vector<float> mono;
    for (int16_t s : pcm) mono.push_back(tts::sample_to_float(s));
    std::vector<float> expected;
    resample::process(resampler, mono, expected);
    // A reading is played to its last sample, so the expected samples need the resampler's
    // remainder too.
    resample::flush(resampler, expected);
    const auto bytes = read_file(dir / "out.raw");
    std::vector<float> played(bytes.size() / 4);
    std::memcpy(played.data(), bytes.data(), played.size() * 4);
    // The driver writes silence until the answer arrives; the sound starts at the first value that
    // is not zero.
    const auto first = std::ranges::find_if(played, [](float x) { return x != 0.0f; });
    ASSERT_NE(first, played.end());
    const auto start = static_cast<std::size_t>(first - played.begin());
    // Each expected sample takes two floats in the file, one per channel, and silence may follow
    // the last one. As both channels carry the same value, the first sound is a left sample: start
    // + 2k is left and the float after it is right.
    ASSERT_GE(played.size(), start + 2 * expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(played[start + 2 * k], expected[k]) << k;
        ASSERT_EQ(played[start + 2 * k + 1], expected[k]) << k;
    }
}

}  // namespace
}  // namespace vellumary
