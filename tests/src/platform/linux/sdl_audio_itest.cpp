// The speech audio on SDL's disk driver: a dictation reads a real recording from the input file
// and a reading writes exactly the resampled answer to the output file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "core/base/files.h"
#include "core/i18n/i18n.h"
#include "core/speech/capture.h"
#include "core/speech/playback.h"
#include "core/speech/wav.h"
#include "src/platform/audio_capture.h"
#include "src/platform/audio_speak.h"
#include "src/platform/linux/sdl_audio_host.h"
#include "support/loopback_server.h"
#include "support/own_network.h"
#include "support/temp_dir.h"

namespace vellumary::audio {
namespace {

using namespace std::chrono_literals;

std::string outcome(const std::expected<void, std::string>& result) { return result ? "completed" : result.error(); }

std::vector<unsigned char> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> read_floats(const std::filesystem::path& path) {
    const auto bytes = read_file(path);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The disk driver reports no default format, so both sides run 48,000 Hz, 2 channels, f32.
constexpr uint32_t DISK_RATE = 48'000;

TEST(SdlAudio, DictationRecordsTheInputFileResampledTo16Kilohertz) {
    i18n::set_language("en");
    const auto wav = read_file(std::filesystem::path(VELLUMARY_SOURCE_DIR) / "tests/core/speech/fixtures/hello.wav");
    const auto speech = tts::read_wav(wav);
    ASSERT_TRUE(speech);
    // The recording's samples, taken as 48,000 Hz stereo: the same value on both channels.
    std::vector<float> frames;
    for (int16_t s : speech->samples) frames.insert(frames.end(), 2, tts::sample_to_float(s));
    test::TempDir dir;
    {
        std::ofstream out(dir / "in.raw", std::ios::binary);
        out.write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 4));
    }
    test::ScopedEnv input("SDL_DISKAUDIOFILEIN", (dir / "in.raw").string());
    // At the fast pace the whole file passes in a few buffers, between two looks at the level of
    // a busy machine; at its real-time pace it lasts its 0.3 s.
    test::ScopedEnv pace("SDL_DISKAUDIODELAY", std::nullopt);

    auto session = capture::open_microphone(*sdl_host());
    ASSERT_TRUE(session) << session.error();
    // After the file's end the driver gives silence.
    bool heard = false;
    int quiet = 0;
    for (int i = 0; i < 2'000 && quiet < 40; ++i) {
        std::this_thread::sleep_for(5ms);
        const float level = (*session)->level();
        heard = heard || level > 0.0f;
        quiet = heard && level == 0.0f ? quiet + 1 : 0;
    }
    ASSERT_TRUE(heard);
    EXPECT_FALSE((*session)->flag());
    auto done = std::move(**session).finish();
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(done->warning);

    Resampler offline(DISK_RATE, capture::DICTATION_RATE);
    std::vector<float> mono;
    for (int16_t s : speech->samples) mono.push_back(tts::sample_to_float(s));
    std::vector<float> resampled;
    resample::process(offline, mono, resampled);
    const auto recorded = tts::read_wav(done->wav);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->rate, capture::DICTATION_RATE);
    ASSERT_GE(recorded->samples.size(), resampled.size());
    for (std::size_t i = 0; i < resampled.size(); ++i)
        ASSERT_EQ(recorded->samples[i], capture::to_pcm16(resampled[i])) << i;
}

TEST(SdlAudio, ReadingWritesExactlyTheResampledAnswer) {
    i18n::set_language("en");
    test::TempDir dir;
    test::ScopedEnv output("SDL_DISKAUDIOFILE", (dir / "out.raw").string());
    // At the fast pace the driver would empty the queue faster than any answer arrives; at its
    // real-time pace the whole answer is queued long before it is due.
    test::ScopedEnv pace("SDL_DISKAUDIODELAY", std::nullopt);
    std::vector<int16_t> pcm(12'000);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i % 500 + 1) * 40);
    test::LoopbackServer server;
    server.server().Post("/v1/audio/speech", [&](const httplib::Request&, httplib::Response& res) {
        std::string body(pcm.size() * 2, '\0');
        std::memcpy(body.data(), pcm.data(), body.size());
        res.set_content(body, "audio/pcm");
    });
    server.start();
    client::ClientSettings settings;
    settings.standard_answer_deadline = 5s;
    auto network = test::own_network(settings);
    ASSERT_TRUE(network.client);
    ReadingEnvironment environment{
        sdl_host(), &AudioClock::system(),
        {[&]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> { return *network.runtime; },
         [&]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> { return *network.client; }}};

    auto handle = speak({"read this on the disk driver", "en", std::nullopt},
                        {{VoiceTier::Free, "ollama", "speaker", std::nullopt}, server.url(""), {}, std::nullopt}, environment);
    ASSERT_TRUE(handle) << handle.error();
    for (int i = 0; i < 2'000 && !(*handle)->is_finished(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(outcome(std::move(**handle).finish()), "completed");

    Resampler resampler(READ_ALOUD_RATE, DISK_RATE);
    std::vector<float> mono;
    for (int16_t s : pcm) mono.push_back(tts::sample_to_float(s));
    std::vector<float> expected;
    resample::process(resampler, mono, expected);
    resample::flush(resampler, expected);
    const auto played = read_floats(dir / "out.raw");
    const auto first = std::ranges::find_if(played, [](float x) { return x != 0.0f; });
    ASSERT_NE(first, played.end());
    const auto start = static_cast<std::size_t>(first - played.begin());
    EXPECT_EQ(start % 2, 0u);  // whole frames of silence before the speech
    ASSERT_GE(played.size(), start + 2 * expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        ASSERT_EQ(played[start + 2 * k], expected[k]) << k;
        ASSERT_EQ(played[start + 2 * k + 1], expected[k]) << k;
    }
    for (std::size_t i = start + 2 * expected.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0.0f) << i;
}

}  // namespace
}  // namespace vellumary::audio
