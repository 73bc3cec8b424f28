// The read-aloud service on the fake host and clock, fed by a loopback text-to-speech server:
// a whole reading, failures before it plays, the open deadline, stops during feed and drain,
// a lost device, and a second reading that replaces the first.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/i18n/i18n.h"
#include "core/base/log.h"
#include "core/base/threads.h"
#include "support/captured_log.h"
#include "core/speech/fake_audio_host.h"
#include "src/platform/audio_errors.h"
#include "src/platform/audio_speak.h"
#include "support/loopback_server.h"
#include "support/own_network.h"

namespace vellumary::audio {
namespace {

using namespace std::chrono_literals;

std::string outcome(const std::expected<void, std::string>& result) { return result ? "completed" : result.error(); }

template <typename F>
bool eventually(F done) {
    for (int i = 0; i < 10'000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// 16-bit samples that are never silence, positive or negative.
std::vector<int16_t> voice(std::size_t n, int sign) {
    std::vector<int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(sign * static_cast<int>(i % 1'000 + 1) * 16);
    return v;
}

std::vector<float> as_floats(const std::vector<int16_t>& v) {
    std::vector<float> out;
    for (int16_t s : v) out.push_back(tts::sample_to_float(s));
    return out;
}

// The fake clock that also notes which threads wait on it: the playback's waits for room and
// for the drain, and the service's wait for the sound card.
class NamingClock final : public AudioClock {
public:
    [[nodiscard]] TimePoint now() const override { return clock_.now(); }
    [[nodiscard]] bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                  TimePoint deadline) override {
        {
            std::lock_guard names(mutex_);
            ++waits_[threads::current_name()];
        }
        return clock_.wait_until(cv, lock, deadline);
    }
    [[nodiscard]] std::map<std::string, int> waits() const {
        std::lock_guard names(mutex_);
        return waits_;
    }

private:
    FakeClock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, int> waits_;
};

class ReadAloudServiceTest : public testing::Test {
protected:
    void SetUp() override {
        i18n::set_language("en");
        client::ClientSettings settings;
        settings.standard_answer_deadline = 5s;
        settings.stall_limit = 5s;
        network_ = test::own_network(settings);
        ASSERT_TRUE(network_.client);
        server_.server().Post("/v1/audio/speech", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests_;
            std::vector<int16_t> pcm;
            {
                std::lock_guard lock(mutex_);
                pcm = answers_[req.body.find("second") != std::string::npos ? 1 : 0];
            }
            std::string body(pcm.size() * 2, '\0');
            std::memcpy(body.data(), pcm.data(), body.size());
            res.set_content(body, "audio/pcm");
        });
        server_.start();
        host_->output->config = DeviceConfig{1, 24'000, SampleFormat::F32};  // plays the answer as it is
    }

    ReadingEnvironment environment(AudioClock* clock = nullptr) {
        return {host_, clock != nullptr ? clock : &clock_,
                {[this]() -> std::expected<std::reference_wrapper<net::Runtime>, std::error_code> { return *network_.runtime; },
                 [this]() -> std::expected<std::reference_wrapper<HttpClient>, NetError> { return *network_.client; }}};
    }

    // A text of its own per test: the process-wide audio cache must not answer for the server.
    SpeechTarget target() { return {{VoiceTier::Free, "ollama", "speaker", std::nullopt}, server_.url(""), {}, std::nullopt}; }
    ReadAloudRequest request(std::string text) {
        static std::atomic<int> serial{0};  // a repeated run must not be answered by the cache either
        return {std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + " " + text + " " +
                    std::to_string(++serial),
                "en", std::nullopt};
    }
    void answer(int which, std::vector<int16_t> pcm) {
        std::lock_guard lock(mutex_);
        answers_[which] = std::move(pcm);
    }

    // Renders until the reading ends, keeping what is not silence.
    std::vector<float> play(ReadingHandle& handle, std::shared_ptr<FakeStreamState> stream) {
        std::vector<float> played;
        for (int round = 0; round < 100'000 && !handle.is_finished(); ++round) {
            const auto bytes = stream->render(480);
            for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
                float x = 0;
                std::memcpy(&x, bytes.data() + i, 4);
                if (x != 0.0f) played.push_back(x);
            }
            std::this_thread::yield();
        }
        return played;
    }

    const std::string failed = std::string(i18n::tr("SpeechFailed"));
    std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
    FakeClock clock_;
    test::OwnNetwork network_;
    test::LoopbackServer server_;
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    std::vector<int16_t> answers_[2];
    test::CapturedLog log_{log::Level::Warn};
};

TEST_F(ReadAloudServiceTest, PlaysTheWholeAnswerInOrderAndEndsAfterTheDrain) {
    const auto pcm = voice(30'000, 1);
    answer(0, pcm);
    auto handle = speak(request("hello"), target(), environment());
    ASSERT_TRUE(handle) << handle.error();
    auto stream = host_->last_stream();
    EXPECT_EQ(play(**handle, stream), as_floats(pcm));
    EXPECT_TRUE((*handle)->is_finished());
    EXPECT_EQ(outcome(std::move(**handle).finish()), "completed");
    EXPECT_TRUE(stream->dropped());
    EXPECT_EQ(requests_, 1);
    EXPECT_TRUE(log_.messages(LOG_TARGET).empty());
}

// Five seconds of speech against a queue of one: the feeder waits for room again and again, and
// every one of those waits is the reading thread's; the network's threads only read the answer.
TEST_F(ReadAloudServiceTest, TheReadingThreadFeedsThePlaybackNeverANetworkThread) {
    const auto pcm = voice(120'000, 1);
    answer(0, pcm);
    NamingClock clock;
    auto handle = speak(request("named"), target(), environment(&clock));
    ASSERT_TRUE(handle) << handle.error();
    // Nothing renders until the queue is full, so the feeder has to wait for room at least once.
    ASSERT_TRUE(eventually([&] { return clock.waits().contains("vlm-speech"); }));
    EXPECT_EQ(play(**handle, host_->last_stream()), as_floats(pcm));
    EXPECT_EQ(outcome(std::move(**handle).finish()), "completed");
    auto waits = clock.waits();
    EXPECT_EQ(waits.count(net::Runtime::thread_name), 0u);
    waits.erase("vlm-speech");
    waits.erase(threads::current_name());  // the service's wait for the sound card
    EXPECT_TRUE(waits.empty()) << testing::PrintToString(waits);
}

TEST_F(ReadAloudServiceTest, RefusedRequestsAndMissingDevicesFailAtOnce) {
    auto empty = speak({"  ", "en", std::nullopt}, target(), environment());
    EXPECT_EQ(empty, std::unexpected(failed));
    EXPECT_TRUE(host_->streams().empty());

    host_->output.reset();
    EXPECT_EQ(speak(request("nobody listens"), target(), environment()), std::unexpected(failed));
    host_->output = FakeDeviceSetup{DeviceConfig{2, 48'000, SampleFormat::I24}, {}, {}};
    EXPECT_EQ(speak(request("odd format"), target(), environment()), std::unexpected(failed));
    EXPECT_EQ(requests_, 0);
    EXPECT_EQ(log_.messages(LOG_TARGET), (std::vector<std::string>{
                                "the reading failed: there is no text to read aloud",
                                "the reading failed: no sound output device",
                                "the reading failed: the sound device failed: the device's sample format i24 is not supported"}));
}

TEST_F(ReadAloudServiceTest, SoundCardThatOpensTooLateIsClosedWithoutAFetch) {
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    host_->before_build = [opened] { opened.wait(); };
    clock_.expire_waits();
    EXPECT_EQ(speak(request("late"), target(), environment()), std::unexpected(failed));
    EXPECT_EQ(log_.messages(LOG_TARGET), std::vector<std::string>{"the reading failed: the sound device failed: the sound card did not open in time"});
    gate.set_value();
    ASSERT_TRUE(eventually([&] { return host_->last_stream() && host_->last_stream()->dropped(); }));
    EXPECT_EQ(requests_, 0);
}

TEST_F(ReadAloudServiceTest, StopDuringFeedEndsTheReadingWithoutAnError) {
    answer(0, voice(72'000, 1));  // more than the queue holds: the feeder waits for room
    auto handle = speak(request("long"), target(), environment());
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_TRUE(eventually([&] { return requests_ == 1; }));
    auto stream = host_->last_stream();
    (void)stream->render(100);
    (*handle)->stop();
    EXPECT_TRUE((*handle)->is_finished());
    EXPECT_TRUE(stream->dropped());
    EXPECT_EQ(outcome(std::move(**handle).finish()), "completed");
}

TEST_F(ReadAloudServiceTest, StopDuringDrainEndsTheWaitAtOnce) {
    answer(0, voice(100, 1));
    const int waits_before = clock_.waits();
    auto handle = speak(request("short"), target(), environment());
    ASSERT_TRUE(handle) << handle.error();
    const int speak_waits = clock_.waits() - waits_before;
    // Nothing renders: the fetch ends and the drain waits on the clock.
    ASSERT_TRUE(eventually([&] { return clock_.waits() > waits_before + speak_waits + 1; }));
    EXPECT_FALSE((*handle)->is_finished());
    (*handle)->stop();
    EXPECT_TRUE(host_->last_stream()->dropped());
    EXPECT_EQ(outcome(std::move(**handle).finish()), "completed");
}

TEST_F(ReadAloudServiceTest, LostDeviceEndsTheReadingWithItsText) {
    answer(0, voice(72'000, 1));
    auto handle = speak(request("unplugged"), target(), environment());
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_TRUE(eventually([&] { return requests_ == 1; }));
    host_->last_stream()->report({StreamError::Kind::DeviceLost, "the audio device was lost"});
    EXPECT_EQ(std::move(**handle).finish(), std::unexpected(failed));
    EXPECT_EQ(log_.messages(LOG_TARGET), (std::vector<std::string>{"the sound card failed: the audio device was lost",
                                                       "the reading failed: the sound device failed: the audio device was lost"}));
}

TEST_F(ReadAloudServiceTest, SecondReadingReplacesTheFirst) {
    answer(0, voice(72'000, 1));
    const auto second = voice(5'000, -1);
    answer(1, second);
    auto first = speak(request("first"), target(), environment());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(eventually([&] { return requests_ == 1; }));
    (*first)->stop();
    first->reset();
    auto next = speak(request("second"), target(), environment());
    ASSERT_TRUE(next) << next.error();
    const auto streams = host_->streams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_TRUE(streams[0]->dropped());
    EXPECT_EQ(play(**next, streams[1]), as_floats(second));
    EXPECT_EQ(outcome(std::move(**next).finish()), "completed");
}

}  // namespace
}  // namespace vellumary::audio
