// The dictation's capture callbacks and recording: mixing, level, conversions, the cap, the
// stream's errors, a busy lock, and the WAV that the recording becomes.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "core/speech/capture.h"
#include "core/speech/fake_audio_host.h"
#include "core/speech/wav.h"

namespace vellumary::capture {
namespace {

// The default cap is the real dictation limit; a test of the limit passes a tiny one, so that a
// few samples reach it.
std::shared_ptr<CaptureState> state_for(uint32_t rate, uint16_t channels, uint64_t cap = DICTATION_CAP) {
    return std::make_shared<CaptureState>(new_resampler(rate, channels, cap));
}

// Copies the samples in the machine's own byte order, the form in which the fake stream takes a
// device buffer.
template <typename T>
std::vector<std::byte> bytes_of(const std::vector<T>& samples) {
    std::vector<std::byte> out(samples.size() * sizeof(T));
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// The level is taken after mixing: left 0.5 and right -0.5 average to silence, so it reads 0
// although each channel is loud. At 16 kHz one frame gives one recorded sample, and 0.5 is stored
// as 0.5 * 32,768 = 16,384.
TEST(CaptureInput, MixesStereoAndMeasuresTheLevel) {
    auto state = state_for(16'000, 2);
    on_input<float>(*state, std::vector<float>{0.5f, -0.5f, 0.5f, -0.5f});
    EXPECT_EQ(state->level(), 0.0f);
    EXPECT_EQ(state->recorder.samples, (std::vector<int16_t>{0, 0}));
    on_input<float>(*state, std::vector<float>{0.5f, 0.5f});
    EXPECT_EQ(state->level(), 0.5f);
    EXPECT_EQ(state->recorder.samples.back(), 16'384);

    auto partial = state_for(16'000, 2);
    on_input<float>(*partial, std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f});
    EXPECT_EQ(partial->recorder.samples.size(), 3u);  // the seventh sample is no frame
    // If the odd sample were carried over, this one would complete a frame and record a fourth
    // sample. Instead the buffer holds no whole frame, which also resets the level from 0.5 to 0.
    on_input<float>(*partial, std::vector<float>{1.0f});
    EXPECT_EQ(partial->level(), 0.0f);
    EXPECT_EQ(partial->recorder.samples.size(), 3u);
}

// Unsigned types are centred on half their range, so 255 becomes (255 - 128) / 128 = 0.9921875. In
// the other direction 1.0 would scale to 32,768, one above the 16-bit maximum, and is clamped.
TEST(CaptureInput, ConvertsEverySampleType) {
    EXPECT_EQ(to_float<uint8_t>(128), 0.0f);
    EXPECT_EQ(to_float<uint16_t>(32'768), 0.0f);
    EXPECT_EQ(to_float<uint32_t>(2'147'483'648u), 0.0f);
    EXPECT_EQ(to_float<int8_t>(-128), -1.0f);
    EXPECT_EQ(to_float<uint8_t>(0), -1.0f);
    EXPECT_EQ(to_float<uint8_t>(255), 0.9921875f);
    EXPECT_EQ(to_float<int16_t>(-32'768), -1.0f);
    EXPECT_EQ(to_float<int32_t>(1'073'741'824), 0.5f);
    EXPECT_EQ(to_float<double>(0.25), 0.25f);

    EXPECT_EQ(to_pcm16(0.5f), 16'384);
    EXPECT_EQ(to_pcm16(1.0f), 32'767);
    EXPECT_EQ(to_pcm16(-1.0f), -32'768);
    // An exact half tells the rounding modes apart: away from zero gives 3 and -3, while rounding
    // to even would give 2 and -2.
    EXPECT_EQ(to_pcm16(2.5f / 32'768.0f), 3);
    EXPECT_EQ(to_pcm16(-2.5f / 32'768.0f), -3);
    EXPECT_EQ(to_pcm16(std::nanf("")), 0);
}

TEST(CaptureInput, SixteenKilohertzMonoRecordsTheInputAndFortyEightStereoAThird) {
    auto mono = state_for(16'000, 1);
    on_input<int16_t>(*mono, std::vector<int16_t>{16'384, -32'768, 3});
    EXPECT_EQ(mono->recorder.samples, (std::vector<int16_t>{16'384, -32'768, 3}));

    auto stereo = state_for(48'000, 2);
    // 1,920 samples are 960 stereo frames, and a third of them remains at 16 kHz: 320.
    on_input<float>(*stereo, std::vector<float>(1'920, 0.25f));
    EXPECT_EQ(stereo->recorder.samples.size(), 320u);
    // A buffer above one chunk is cut into chunks with the same result.
    auto large = state_for(48'000, 1);
    // 20,000 / 3 is rounded up once for the whole buffer, giving 6,667. The resampler's position
    // has to carry over from chunk to chunk, or each cut could shift the count.
    on_input<float>(*large, std::vector<float>(20'000, 0.25f));
    EXPECT_EQ(large->recorder.samples.size(), 6'667u);
}

// The cap cuts inside a buffer: three samples fit, then two of the next three, which makes five
// and sets `full`. Later buffers still update the level but add no samples.
TEST(CaptureInput, StopsAtTheCapButKeepsMeasuring) {
    auto state = state_for(16'000, 1, 5);
    on_input<float>(*state, std::vector<float>{0.1f, 0.1f, 0.1f});
    EXPECT_FALSE(state->full);
    on_input<float>(*state, std::vector<float>{0.2f, 0.2f, 0.2f});
    EXPECT_TRUE(state->full);
    EXPECT_EQ(state->recorder.samples.size(), 5u);
    on_input<float>(*state, std::vector<float>{0.5f});
    EXPECT_EQ(state->level(), 0.5f);
    EXPECT_EQ(state->recorder.samples.size(), 5u);
}

TEST(CaptureInput, BusyLockLosesTheBufferAndAnErrorStopsRecording) {
    auto state = state_for(16'000, 1);
    {
        // The callback must give up and not wait for the lock: the join happens while the lock is
        // held, so a waiting callback would hang the test. It runs on its own thread because a
        // thread must not try to lock a non-recursive mutex that it already holds.
        std::lock_guard held(state->mutex);
        std::thread device([&] { on_input<float>(*state, std::vector<float>{0.5f}); });
        device.join();
    }
    EXPECT_TRUE(state->recorder.samples.empty());
    EXPECT_EQ(state->level(), 0.0f);

    // An overrun does not end the recording; the other two kinds tried here set `failed`, after
    // which input is ignored. The text of the latest error replaces the earlier one.
    on_input_error(*state, {audio::StreamError::Kind::Xrun, "overrun"});
    EXPECT_FALSE(state->failed);
    on_input_error(*state, {audio::StreamError::Kind::Other, "first"});
    on_input_error(*state, {audio::StreamError::Kind::DeviceLost, "second"});
    EXPECT_TRUE(state->failed);
    on_input<float>(*state, std::vector<float>{0.5f});
    EXPECT_TRUE(state->recorder.samples.empty());
    EXPECT_EQ(state->error, "second");
}

TEST(CaptureStream, RefusesWhatItCannotRecord) {
    // Folds each outcome into one string: "opened", "none" for a missing microphone, or the
    // microphone error's own text.
    auto open = [](std::optional<audio::FakeDeviceSetup> setup) -> std::string {
        audio::FakeAudioHost host;
        host.input = std::move(setup);
        auto input = build_input_stream(host.default_input_device());
        if (input) return "opened";
        if (std::holds_alternative<DictationError::NoMicrophone>(input.error().value)) return "none";
        return std::get<DictationError::Microphone>(input.error().value).text;
    };
    using audio::DeviceConfig;
    using audio::SampleFormat;
    EXPECT_EQ(open(std::nullopt), "none");
    // The first config has neither channels nor a rate and must report the channels, which fixes
    // the order of the two checks.
    const struct {
        std::expected<DeviceConfig, std::string> config;
        std::string text;
    } cases[] = {
        {std::unexpected(std::string("Device does not support input")), "Device does not support input"},
        {DeviceConfig{0, 0, SampleFormat::F32}, "the microphone has no input channel"},
        {DeviceConfig{1, 0, SampleFormat::F32}, "the microphone reports no sample rate"},
        {DeviceConfig{1, 16'000, SampleFormat::I24}, "the microphone's sample format i24 is not supported"},
        {DeviceConfig{1, 16'000, SampleFormat::I64}, "the microphone's sample format i64 is not supported"},
        {DeviceConfig{1, 16'000, SampleFormat::I16}, "opened"},
    };
    for (const auto& c : cases) EXPECT_EQ(open(audio::FakeDeviceSetup{c.config, {}, {}}), c.text);
    // The last two members make the fake device fail at different stages, and either text must
    // come back unchanged.
    EXPECT_EQ(open(audio::FakeDeviceSetup{DeviceConfig{1, 16'000, SampleFormat::F32}, "no thread", {}}), "no thread");
    EXPECT_EQ(open(audio::FakeDeviceSetup{DeviceConfig{1, 16'000, SampleFormat::F32}, {}, "no start"}), "no start");
}

TEST(CaptureStream, RecordsThroughTheStreamAndFinishesIntoAWav) {
    audio::FakeAudioHost host;
    host.input->config = audio::DeviceConfig{2, 44'100, audio::SampleFormat::I16};
    auto input = build_input_stream(host.default_input_device());
    ASSERT_TRUE(input);
    // Taken before the recording ends, because the test asks this same stream afterwards whether
    // it was dropped.
    auto stream = host.last_stream();
    // 4,410 stereo frames, a tenth of a second; 8,192 / 32,768 is the level of 0.25 expected
    // below.
    std::vector<int16_t> frames(2 * 4'410, 8'192);
    stream->capture(bytes_of(frames));
    EXPECT_EQ(input->state->level(), 0.25f);
    Recording recording = take_recording(*input);
    EXPECT_TRUE(stream->dropped());
    EXPECT_EQ(recording.samples.size(), 1'600u);  // ceil(4,410 / 2.75625)
    EXPECT_FALSE(recording.error);
    // A cap of 0 on the state left behind means that a late callback could not record anything
    // more.
    EXPECT_EQ(input->state->recorder.cap, 0u);

    auto wav = dictation_wav(recording.samples);
    ASSERT_TRUE(wav);
    // The header takes 44 bytes and each mono sample two.
    ASSERT_EQ(wav->size(), 44u + 2 * 1'600);
    auto read = tts::read_wav(*wav);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rate, 16'000u);
    EXPECT_EQ(read->samples, recording.samples);
}

// Numbers are little-endian. The first size is 36 because it leaves out the 8 bytes up to and
// including itself; 0x80 0x3E is the rate of 16,000, and 0x00 0x7D is 32,000 bytes a second, two
// for each sample.
TEST(CaptureWav, HeaderIsFixed) {
    auto empty = dictation_wav({});
    ASSERT_TRUE(empty);
    const std::vector<unsigned char> header = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                               16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0, 0x7D, 0, 0, 2, 0, 16, 0,
                                               'd', 'a', 't', 'a', 0, 0, 0, 0};
    EXPECT_EQ(*empty, header);
    const std::vector<int16_t> two{1, -2};
    auto wav = dictation_wav(two);
    ASSERT_TRUE(wav);
    // Two samples add four bytes to both sizes, 36 + 4 = 40 and 0 + 4 = 4, and -2 is stored low
    // byte first as FE FF.
    EXPECT_EQ((*wav)[4], 40);
    EXPECT_EQ((*wav)[40], 4);
    EXPECT_EQ(std::vector<unsigned char>(wav->begin() + 44, wav->end()), (std::vector<unsigned char>{1, 0, 0xFE, 0xFF}));
}

}  // namespace
}  // namespace vellumary::capture
