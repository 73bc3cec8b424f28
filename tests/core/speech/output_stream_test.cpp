// Opening the sound output on the fake host: the checks of the device's configuration, the
// queue sized for it, failures that leave nothing running, and a lost device.
#include <gtest/gtest.h>

#include "core/speech/fake_audio_host.h"
#include "core/speech/output_stream.h"

namespace vellumary::audio {
namespace {

// Gives the word "opened" when the open succeeds, so a case that wrongly succeeds fails its text
// comparison and never reads the error of a result that has none.
std::string failure(FakeAudioHost& host) {
    auto opened = build_output_stream(host);
    return opened ? std::string("opened") : speech::error_text(opened.error());
}

TEST(OutputStream, RefusesWhatItCannotPlay) {
    FakeAudioHost host;
    host.output.reset();
    EXPECT_EQ(failure(host), "no sound output device");

    // The row with no channel also has a rate of 0, and the expected text names the channel, so
    // the channel check has to come before the rate check.
    const struct {
        std::expected<DeviceConfig, std::string> config;
        std::string text;
    } cases[] = {
        {std::unexpected(std::string("Device does not support output")), "the sound device failed: Device does not support output"},
        {DeviceConfig{0, 0, SampleFormat::F32}, "the sound device failed: the device has no output channel"},
        {DeviceConfig{2, 0, SampleFormat::F32}, "the sound device failed: sample rate must be at least 1 Hz"},
        {DeviceConfig{2, 48'000, SampleFormat::I24}, "the sound device failed: the device's sample format i24 is not supported"},
        {DeviceConfig{2, 48'000, SampleFormat::I64}, "the sound device failed: the device's sample format i64 is not supported"},
        {DeviceConfig{2, 48'000, SampleFormat::DsdU16}, "the sound device failed: the device's sample format dsdu16 is not supported"},
    };
    for (const auto& c : cases) {
        FakeAudioHost refused;
        refused.output->config = c.config;
        EXPECT_EQ(failure(refused), c.text);
        // A refused configuration is found before a stream is made: the host has recorded none,
        // not even a dropped one.
        EXPECT_TRUE(refused.streams().empty());
    }
}

TEST(OutputStream, FailedStartLeavesNoStreamAndTheNextOpenIsFresh) {
    FakeAudioHost host;
    host.output->start_error = "Failed to start";
    EXPECT_EQ(failure(host), "the sound device failed: Failed to start");
    ASSERT_EQ(host.streams().size(), 1u);
    // Here the stream was made and only its start failed, so it stays in the host's record but
    // must have been dropped.
    EXPECT_TRUE(host.streams()[0]->dropped());
    host.output->start_error.reset();
    auto first = build_output_stream(host);
    auto second = build_output_stream(host);
    ASSERT_TRUE(first && second);
    // Each open needs its own queue, because a queue that was closed or ended takes no further
    // audio.
    EXPECT_NE(first->queue, second->queue);
}

TEST(OutputStream, OpensInTheDeviceFormat) {
    // The capacity is 48,000 slots per channel in every row and does not follow the rate: two
    // channels give 96,000 at both 44,100 and 48,000 Hz.
    const struct {
        DeviceConfig config;
        uint64_t capacity;
    } cases[] = {
        {{2, 48'000, SampleFormat::F32}, 96'000},
        {{2, 44'100, SampleFormat::I16}, 96'000},
        {{8, 48'000, SampleFormat::U8}, 384'000},
        {{1, 16'000, SampleFormat::F64}, 48'000},
    };
    for (const auto& c : cases) {
        FakeAudioHost host;
        host.output->config = c.config;
        auto opened = build_output_stream(host);
        ASSERT_TRUE(opened);
        EXPECT_EQ(opened->queue->capacity, c.capacity);
        EXPECT_EQ(opened->queue->rate, c.config.rate);
        EXPECT_EQ(opened->channels, c.config.channels);
        // A handle of the test's own, so the stream can still be asked about after the opened one
        // is reset below.
        auto stream = host.last_stream();
        EXPECT_TRUE(stream->started());
        const auto buffer = stream->render(3);
        // The size is in bytes: 3 frames of 8 channels in U8 make 24, and 3 stereo frames of I16
        // make 12.
        EXPECT_EQ(buffer.size(), 3u * c.config.channels * sample_bytes(c.config.format));
        // Nothing was fed, so this is silence, which in unsigned 8-bit is the midpoint 128 and not
        // 0.
        if (c.config.format == SampleFormat::U8) {
            EXPECT_EQ(std::to_integer<int>(buffer[0]), 128);
        }
        opened->stream.reset();
        EXPECT_TRUE(stream->dropped());
        EXPECT_TRUE(stream->render(1).empty());
    }
}

TEST(OutputStream, LostDeviceFailsTheQueue) {
    FakeAudioHost host;
    auto opened = build_output_stream(host);
    ASSERT_TRUE(opened);
    // The error goes in at the stream, so this also checks that the stream's error callback is
    // tied to this queue.
    host.last_stream()->report({StreamError::Kind::DeviceLost, "the audio device was lost"});
    EXPECT_EQ(opened->queue->status_text(), "the audio device was lost");
    EXPECT_TRUE(opened->queue->closed);
}

}  // namespace
}  // namespace vellumary::audio
