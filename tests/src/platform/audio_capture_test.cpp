// The dictation's recording session on the fake host: opening, polling and finishing, with a
// microphone that fails before or during the recording.
#include <gtest/gtest.h>

#include <cstring>

#include "core/i18n/i18n.h"
#include "core/base/log.h"
#include "support/captured_log.h"
#include "core/speech/fake_audio_host.h"
#include "src/platform/audio_capture.h"
#include "src/platform/audio_errors.h"

namespace vellumary::capture {
namespace {

// Raw bytes in the F32 layout the fake device is configured for, four bytes to a sample.
std::vector<std::byte> floats(std::size_t n, float value) {
    std::vector<float> samples(n, value);
    std::vector<std::byte> out(n * sizeof(float));
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

class CaptureSessionTest : public testing::Test {
protected:
    void SetUp() override {
        i18n::set_language("en");
        // One channel at 16 kHz comes out sample for sample in the WAV, so the tests can work out
        // its size from what they feed in.
        host.input->config = audio::DeviceConfig{1, 16'000, audio::SampleFormat::F32};
    }
    // Null after a failed open, so each test asserts the session before it uses it.
    std::unique_ptr<CaptureSession> open() {
        auto session = open_microphone(host);
        EXPECT_TRUE(session);
        return session ? std::move(*session) : nullptr;
    }
    const std::string unavailable = std::string(i18n::tr("MicrophoneUnavailable"));
    audio::FakeAudioHost host;
    test::CapturedLog log{log::Level::Warn};
};

TEST_F(CaptureSessionTest, FailedOpensGiveTheMicrophoneText) {
    host.input.reset();
    EXPECT_EQ(open_microphone(host), std::unexpected(unavailable));
    // Here a device exists, but its sample format cannot be read, so opening fails for a different
    // reason with the same user text.
    host.input = audio::FakeDeviceSetup{audio::DeviceConfig{2, 48'000, audio::SampleFormat::U24}, {}, {}};
    EXPECT_EQ(open_microphone(host), std::unexpected(unavailable));
    // Only the log tells the two causes apart. The second line has its prefix twice because the
    // device error's own text begins with the same words.
    EXPECT_EQ(log.messages(audio::LOG_TARGET), (std::vector<std::string>{
                             "the microphone failed: no microphone was found",
                             "the microphone failed: the microphone failed: the microphone's sample format u24 is not supported"}));
}

TEST_F(CaptureSessionTest, FinishWithoutSoundGivesAnEmptyWav) {
    auto session = open();
    ASSERT_TRUE(session);
    auto done = std::move(*session).finish();
    ASSERT_TRUE(done);
    // 44 bytes are the WAV header alone, with no samples behind it.
    EXPECT_EQ(done->wav.size(), 44u);
    EXPECT_FALSE(done->warning);
    EXPECT_TRUE(host.last_stream()->dropped());
}

TEST_F(CaptureSessionTest, ErrorDuringTheDictationKeepsTheRecordingWithAWarning) {
    auto session = open();
    ASSERT_TRUE(session);
    auto stream = host.last_stream();
    stream->capture(floats(32'000, 0.5f));
    EXPECT_EQ(session->level(), 0.5f);
    EXPECT_FALSE(session->flag());
    stream->report({audio::StreamError::Kind::Other, "first"});
    // Two errors arrive before finish, yet the log below holds one line, for the lost device.
    stream->report({audio::StreamError::Kind::DeviceLost, "the audio device was lost"});
    EXPECT_TRUE(session->flag());
    stream->capture(floats(100, 0.5f));  // nothing more is recorded
    auto done = std::move(*session).finish();
    ASSERT_TRUE(done);
    // Samples are written as 16 bits: 44 + 2 * 32,000 = 64,044 bytes. The 100 samples captured
    // after the error would have added 200 more.
    EXPECT_EQ(done->wav.size(), 44u + 2 * 32'000);
    EXPECT_EQ(done->warning, unavailable);
    EXPECT_EQ(log.messages(audio::LOG_TARGET), std::vector<std::string>{"the microphone failed during the dictation: the audio device was lost"});
}

TEST_F(CaptureSessionTest, ErrorBeforeAnySoundFailsTheDictation) {
    auto session = open();
    ASSERT_TRUE(session);
    host.last_stream()->report({audio::StreamError::Kind::DeviceLost, "the audio device was lost"});
    // With no sound captured there is nothing to keep, so the same device error is a failure here
    // instead of a warning.
    EXPECT_EQ(std::move(*session).finish(), std::unexpected(unavailable));
    EXPECT_EQ(log.messages(audio::LOG_TARGET), std::vector<std::string>{"the microphone failed: the microphone failed: the audio device was lost"});
}

TEST_F(CaptureSessionTest, FullRecordingIsReported) {
    auto session = open();
    ASSERT_TRUE(session);
    // 600 seconds of 16,000 samples make 9,600,000, the length at which the session counts as
    // full.
    for (int second = 0; second < 600; ++second) host.last_stream()->capture(floats(16'000, 0.1f));
    EXPECT_TRUE(session->is_full());
    // Past that length the level still follows the input, but these ten samples must not reach the
    // WAV.
    host.last_stream()->capture(floats(10, 0.25f));
    EXPECT_EQ(session->level(), 0.25f);
    auto done = std::move(*session).finish();
    ASSERT_TRUE(done);
    ASSERT_EQ(done->wav.size(), 44u + 2 * 9'600'000);
    // The RIFF size sits at byte 4 and leaves out the first 8 bytes of the file, hence 44 - 8 = 36
    // plus the sample data.
    uint32_t riff = 0;
    std::memcpy(&riff, done->wav.data() + 4, 4);
    EXPECT_EQ(riff, 36u + 2 * 9'600'000);
}

}  // namespace
}  // namespace vellumary::capture
