// The playback queue between a reading and the sound card: feeding with its watchdog, the
// output callbacks, the drain count, and stopping while a feeder or a drain waits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <numbers>
#include <thread>

#include "core/base/log.h"
#include "support/captured_log.h"
#include "core/speech/fake_audio_host.h"
#include "core/speech/playback.h"

namespace vellumary::audio {
namespace {

using namespace std::chrono_literals;

// The values run from 1/1001 to 1000/1001 and repeat every 1000 samples. As none is 0, a reader
// can tell fed samples from the zeros of silence.
std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 1000 + 1) / 1001.0f;  // never silence
    return v;
}

// The buffer starts at -7, outside the range of audio, so a slot that the callback leaves
// unwritten shows in the comparison.
std::vector<float> render(PlaybackQueue& queue, std::size_t slots) {
    std::vector<float> out(slots, -7.0f);
    on_output<float>(queue, out);
    return out;
}

// Waits (in real time, briefly) until `done` holds; the fake clock makes the waits themselves instant.
template <typename F>
bool eventually(F done) {
    // Gives up after 5000 sleeps, at least five seconds, so a condition that never comes true
    // fails the test and does not hang it.
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(PlaybackConversion, MatchesTheDeviceTypes) {
    EXPECT_EQ(to_device<uint8_t>(0.0f), 128);
    EXPECT_EQ(silence<uint8_t>(), 128);
    EXPECT_EQ(to_device<int16_t>(1.0f), 32767);
    EXPECT_EQ(to_device<int16_t>(-1.0f), -32768);
    // Input beyond full scale saturates at the type's limit and does not wrap to a negative value.
    EXPECT_EQ(to_device<int16_t>(1.5f), 32767);
    // Converting NaN straight to an integer is undefined in C++, so it needs a case of its own,
    // which gives silence.
    EXPECT_EQ(to_device<int16_t>(std::nanf("")), 0);
    // This pins the scale: 0.99999 x 32768 is about 32767.67 and truncates to 32767, while a scale
    // of 32767 would give 32766.
    EXPECT_EQ(to_device<int16_t>(0.99999f), 32767);
    EXPECT_EQ(to_device<int16_t>(-0.00002f), 0);  // truncated toward zero
    EXPECT_EQ(to_device<int8_t>(1.0f), 127);
    EXPECT_EQ(to_device<int8_t>(-1.0f), -128);
    EXPECT_EQ(to_device<int32_t>(1.0f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(to_device<int32_t>(-1.0f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(to_device<uint16_t>(-1.0f), 0);
    EXPECT_EQ(silence<uint16_t>(), 32768);
    EXPECT_EQ(silence<uint32_t>(), 2147483648u);
    EXPECT_EQ(to_device<uint32_t>(1.0f), 4294967295u);
    EXPECT_EQ(to_device<double>(0.25f), 0.25);
}

TEST(PlaybackQueue, EmptyQueueGivesSilenceWithoutCountingUnlessEnded) {
    PlaybackQueue queue(2, 48'000);
    EXPECT_EQ(queue.capacity, 96'000u);
    // Filled with 5, and the bytes below with 1, so the silence must really be written over what
    // the buffer held.
    std::vector<int16_t> out(64, 5);
    on_output<int16_t>(queue, out);
    EXPECT_EQ(out, std::vector<int16_t>(64, 0));
    std::vector<uint8_t> bytes(8, 1);
    on_output<uint8_t>(queue, bytes);
    EXPECT_EQ(bytes, std::vector<uint8_t>(8, 128));
    EXPECT_EQ(queue.drained_callbacks, 0u);
}

TEST(PlaybackQueue, StereoDeviceGetsEverySampleTwiceAtTwiceTheRate) {
    auto queue = std::make_shared<PlaybackQueue>(2, 48'000);
    PlaybackSink sink(queue, 2);
    EXPECT_FALSE(sink.resampler.lowpass);
    // Worked through: 0.5, then (0.5 - 0.5) / 2 = 0, then -0.5, then (-0.5 + 0.25) / 2 = -0.125,
    // then 0.25. That is five frames, or ten slots in stereo. The flush then repeats the last
    // sample for the midpoint that has no right neighbour, and silence fills the remaining frame.
    const std::vector<float> block{0.5f, -0.5f, 0.25f};
    ASSERT_TRUE(sink.push(block));
    // 0.5 x 2 per frame, then the midpoint; the midpoint after the last sample waits.
    const auto out = render(*queue, 10);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f, -0.5f, -0.5f, -0.125f, -0.125f, 0.25f, 0.25f}));
    sink.flush();
    EXPECT_EQ(render(*queue, 4), (std::vector<float>{0.25f, 0.25f, 0.0f, 0.0f}));
}

TEST(PlaybackQueue, LowRateDeviceFiltersAndEightChannelsHoldOneSecondEach) {
    auto low = std::make_shared<PlaybackQueue>(1, 16'000);
    PlaybackSink sink(low, 1);
    ASSERT_TRUE(sink.resampler.lowpass);
    // The corner lies at 0.45 of the device rate, 7,200 Hz here, taken relative to the 24,000 Hz
    // of the incoming audio, so w is 0.6 pi.
    const double w = 2 * std::numbers::pi * 0.45 * 16'000 / 24'000;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    EXPECT_FLOAT_EQ(sink.resampler.lowpass->first.b0, static_cast<float>((1 - std::cos(w)) / 2 / (1 + alpha)));
    EXPECT_EQ(PlaybackQueue(8, 44'100).capacity, 384'000u);
    EXPECT_EQ(PlaybackQueue(2, 44'100).capacity, 96'000u);
}

TEST(PlaybackQueue, BusyLockGivesSilenceAndLosesNothing) {
    PlaybackQueue queue(1, 24'000);
    const std::vector<float> one{0.5f};
    queue.samples.push_back(one);
    queue.ended = true;
    {
        std::lock_guard held(queue.mutex);
        std::promise<std::vector<float>> out;
        // The callback needs a thread of its own, because a thread may not try to lock a
        // std::mutex it already holds. The join happens while the lock is still held, so a
        // callback that waited for the lock would hang the test here.
        std::thread device([&] { out.set_value(render(queue, 4)); });
        device.join();
        EXPECT_EQ(out.get_future().get(), std::vector<float>(4, 0.0f));
    }
    // The queue has ended and the callback gave silence, yet it must not count: it could not see
    // whether samples were left, and one was.
    EXPECT_EQ(queue.drained_callbacks, 0u);
    EXPECT_EQ(render(queue, 2), (std::vector<float>{0.5f, 0.0f}));
}

TEST(PlaybackQueue, TheDrainCountsFromTheCallbackThatEmptiesIt) {
    PlaybackQueue queue(1, 24'000);
    const std::vector<float> three{0.1f, 0.2f, 0.3f};
    queue.samples.push_back(three);
    (void)render(queue, 2);
    EXPECT_EQ(queue.drained_callbacks, 0u);  // not ended yet
    queue.ended = true;
    (void)render(queue, 1);
    EXPECT_EQ(queue.drained_callbacks, 1u);  // it took the last sample
    std::vector<float> none;
    on_output<float>(queue, std::span<float>(none));
    EXPECT_EQ(queue.drained_callbacks, 2u);  // a buffer of length 0 counts too
}

TEST(PlaybackQueue, DrainEndsAfterTheSecondEmptyCallback) {
    FakeClock clock;
    PlaybackQueue queue(1, 24'000, clock);
    auto drain = std::async(std::launch::async, [&] { queue.end_and_drain(5s); });
    // Rendering may start only once the drain is waiting, as a callback before the end is marked
    // would not count. The flag is shared with the drain's thread, so it is read under the queue's
    // mutex.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(queue.mutex);
        return queue.drain_waiting;
    }));
    (void)render(queue, 4);
    // One callback on the empty queue is not enough. The fake clock stands still throughout, so
    // the five-second limit cannot be what ends the drain after the second.
    EXPECT_EQ(drain.wait_for(20ms), std::future_status::timeout);
    (void)render(queue, 4);
    EXPECT_EQ(drain.wait_for(2s), std::future_status::ready);
}

TEST(PlaybackQueue, DrainGivesUpAfterItsLimitAndAtOnceWhenStopped) {
    FakeClock clock;
    PlaybackQueue queue(1, 24'000, clock);
    auto drain = std::async(std::launch::async, [&] { queue.end_and_drain(5s); });
    // The clock may move only after the drain has begun its wait; moved earlier, the limit could
    // be measured from the later time. The two steps, 4,999 ms and 1 ms, then place the end
    // exactly at the limit.
    ASSERT_TRUE(eventually([&] { return clock.waits() > 0; }));
    clock.advance(4'999ms);
    EXPECT_EQ(drain.wait_for(20ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(drain.wait_for(2s), std::future_status::ready);

    PlaybackQueue stopped(1, 24'000, clock);
    auto second = std::async(std::launch::async, [&] { stopped.end_and_drain(5s); });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(stopped.mutex);
        return stopped.drain_waiting;
    }));
    stopped.stop();
    EXPECT_EQ(second.wait_for(2s), std::future_status::ready);
    // A stop is no failure, so it leaves no status text.
    EXPECT_FALSE(stopped.status_text());
}

TEST(PlaybackFeed, WaitingFeederIsWokenByTheCallbackAndKeepsTheOrder) {
    FakeClock clock;
    auto queue = std::make_shared<PlaybackQueue>(1, 24'000, clock);
    PlaybackSink sink(queue, 1);
    const auto audio = ramp(100'000);  // more than the queue holds
    auto fed = std::async(std::launch::async, [&] { return sink.push(audio); });
    std::vector<float> played;
    // The cap on rounds ends the loop even if a sample gets lost and the count is never reached.
    for (int round = 0; played.size() < audio.size() && round < 100'000; ++round) {
        auto out = render(*queue, 4'096);
        for (float x : out) {
            // A zero can only be silence, from a queue that was empty or locked at that moment.
            // Dropping it leaves the fed samples in their order.
            if (x != 0.0f && played.size() < audio.size()) played.push_back(x);
        }
    }
    ASSERT_TRUE(fed.get());
    EXPECT_EQ(played, audio);
    EXPECT_FALSE(queue->status_text());
}

TEST(PlaybackFeed, SilentSoundCardFailsTheQueueAfterTheWatchdog) {
    FakeClock clock;
    clock.expire_waits();
    auto queue = std::make_shared<PlaybackQueue>(1, 24'000, clock);
    PlaybackSink sink(queue, 1);
    // The queue holds 48,000 samples and no callback takes any, so the last 10 find no room and
    // the push has to wait until the watchdog fails it.
    EXPECT_FALSE(sink.push(ramp(48'000 + 10)));
    EXPECT_EQ(queue->status_text(), std::string(SOUND_CARD_SILENT));
    // The failure also throws away the 48,000 samples that did fit.
    EXPECT_TRUE(queue->samples.empty());
    EXPECT_FALSE(sink.push(ramp(4)));           // closed: nothing more is accepted
    EXPECT_TRUE(sink.push(std::vector<float>{}));  // a block of no sample is still fine
    EXPECT_EQ(render(*queue, 2), std::vector<float>(2, 0.0f));
}

TEST(PlaybackFeed, StopDuringFeedEndsTheWaitingFeeder) {
    FakeClock clock;
    auto queue = std::make_shared<PlaybackQueue>(1, 24'000, clock);
    PlaybackSink sink(queue, 1);
    auto fed = std::async(std::launch::async, [&] { return sink.push(ramp(60'000)); });
    // Stopping before the feeder waits would test only the refusal of a closed queue, not the
    // waking of a waiting feeder.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(queue->mutex);
        return queue->feeder_waiting;
    }));
    queue->stop();
    EXPECT_EQ(fed.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(fed.get());
    EXPECT_FALSE(queue->status_text());
    EXPECT_EQ(render(*queue, 3), std::vector<float>(3, 0.0f));
}

TEST(PlaybackErrors, HarmlessKindsChangeNothingOthersFailTheQueue) {
    const test::CapturedLog log(log::Level::Warn);
    PlaybackQueue queue(1, 24'000);
    for (auto kind : {StreamError::Kind::Xrun, StreamError::Kind::Rerouted, StreamError::Kind::RealtimeDenied})
        on_output_error(queue, {kind, "ignored"});
    EXPECT_FALSE(queue.status_text());
    EXPECT_TRUE(log.messages().empty());
    on_output_error(queue, {StreamError::Kind::DeviceLost, "the audio device was lost"});
    on_output_error(queue, {StreamError::Kind::Other, "again"});
    // The later error replaces the status text of the earlier one, while the log keeps both in
    // order.
    EXPECT_EQ(queue.status_text(), "again");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"the sound card failed: the audio device was lost", "the sound card failed: again"}));
    EXPECT_TRUE(queue.closed && queue.ended);
}

}  // namespace
}  // namespace vellumary::audio
