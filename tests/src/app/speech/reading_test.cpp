// The read-aloud worker: segments spoken in order through the real read-aloud service on a fake
// sound card, the states it reports, stops before and during a segment, failures, a server that
// never answers, and the speech lock that keeps a second reading waiting for the first.
#include "src/app/speech/reading.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/i18n/i18n.h"
#include "support/speech_rig.h"

namespace vellumary::app {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool eventually(F done) {
    for (int i = 0; i < 20'000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class ReadingWorkerTest : public testing::Test {
protected:
    void SetUp() override { i18n::set_language("en"); }

    ReadingJob job(std::vector<std::string> segments, SpeechServices services) {
        return {std::move(segments), "en",  rig.route(), lock, stop, services.speak, state,
                [this] { ++repaints; }, &sleeper};
    }

    // A speak service that fails with `text` and counts its calls.
    SpeechServices failing_with(std::string text) {
        SpeechServices services = failing_speech_services();
        services.speak = std::make_shared<const SpeechServices::Speak>(
            [this, text](ReadAloudRequest, SpeechTarget) -> std::expected<std::unique_ptr<audio::ReadingHandle>, std::string> {
                ++speaks;
                return std::unexpected(text);
            });
        return services;
    }

    test::ReadAloudRig rig;
    test::YieldingSleeper sleeper;
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ReadingCell> state = std::make_shared<ReadingCell>();
    std::atomic<int> repaints{0};
    std::atomic<int> speaks{0};
};

TEST_F(ReadingWorkerTest, SpeaksEverySegmentInOrderAndEndsDone) {
    const std::vector<std::string> segments{test::fresh_text("first part"), test::fresh_text("second part")};
    std::vector<ReadingPhase> seen;
    sleeper.on_sleep = [&](int) { seen.push_back(state->get().phase); };
    reading_worker(job(segments, rig.services()));
    EXPECT_EQ(state->get(), (ReadingState{ReadingPhase::Done, {}}));
    const auto texts = rig.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find(segments[0]), std::string::npos);
    EXPECT_NE(texts[1].find(segments[1]), std::string::npos);
    // Playing while it waits for a segment's end; one repaint per segment and one at the end.
    for (ReadingPhase phase : seen) EXPECT_EQ(phase, ReadingPhase::Playing);
    EXPECT_EQ(repaints, 3);
    EXPECT_TRUE(lock->try_lock());  // released at the end
    lock->unlock();
}

TEST_F(ReadingWorkerTest, AFailedSegmentEndsTheReadingWithItsTextAndDropsTheRest) {
    reading_worker(job({"one", "two", "three"}, failing_with("no sound output device")));
    EXPECT_EQ(state->get(), (ReadingState{ReadingPhase::Failed, "no sound output device"}));
    EXPECT_EQ(speaks, 1);
    EXPECT_EQ(repaints, 1);
}

TEST_F(ReadingWorkerTest, AStopBeforeTheFirstSegmentEndsDoneWithoutSpeakingOrRepainting) {
    stop->store(true);
    reading_worker(job({"one"}, failing_with("unused")));
    EXPECT_EQ(state->get(), (ReadingState{ReadingPhase::Done, {}}));
    EXPECT_EQ(speaks, 0);
    EXPECT_EQ(repaints, 0);
}

// The stop is looked at between the 100 ms pauses: the audio stops, nothing is shown as failed
// and the next segment is never asked for.
TEST_F(ReadingWorkerTest, AStopDuringTheFirstSegmentEndsDoneAndSkipsTheRest) {
    rig.answer_with(240'000);  // ten seconds: far longer than the test
    rig.set_rendering(false);
    int stopped_at = 0;
    sleeper.on_sleep = [&](int number) {
        if (stopped_at == 0 && rig.texts().size() == 1u) {
            stopped_at = number;
            stop->store(true);
        }
    };
    reading_worker(job({test::fresh_text("long"), test::fresh_text("never")}, rig.services()));
    EXPECT_EQ(state->get(), (ReadingState{ReadingPhase::Done, {}}));
    EXPECT_EQ(sleeper.sleeps(), stopped_at);  // the wait ends at the first look after the stop
    EXPECT_EQ(rig.texts().size(), 1u);
    ASSERT_EQ(rig.host->streams().size(), 1u);
    EXPECT_TRUE(rig.host->last_stream()->dropped());
    EXPECT_EQ(repaints, 1);  // for Playing; none for a stopped end
}

TEST_F(ReadingWorkerTest, AServerThatNeverAnswersIsLeftByAStop) {
    rig.never_answer();
    std::thread worker([&] { reading_worker(job({test::fresh_text("silent")}, rig.services())); });
    ASSERT_TRUE(eventually([&] { return state->get().phase == ReadingPhase::Playing; }));
    ASSERT_TRUE(eventually([&] { return rig.texts().size() == 1u; }));
    stop->store(true);
    worker.join();
    EXPECT_EQ(state->get(), (ReadingState{ReadingPhase::Done, {}}));
}

// A second reading's speak runs only once the first has stopped its sound and released the lock.
TEST_F(ReadingWorkerTest, ASecondReadingWaitsForTheFirstToReleaseTheSpeechLock) {
    rig.answer_with(240'000);
    rig.set_rendering(false);
    std::promise<void> first_done;
    auto first_state = state;
    auto first_stop = stop;
    ReadingJob first = job({test::fresh_text("first")}, rig.services());
    std::thread one([&] {
        reading_worker(std::move(first));
        first_done.set_value();
    });
    ASSERT_TRUE(eventually([&] { return first_state->get().phase == ReadingPhase::Playing; }));

    std::atomic<bool> earlier_open{false};
    rig.host->before_build = [&] {
        for (const auto& stream : rig.host->streams()) earlier_open = earlier_open || !stream->dropped();
    };
    auto second_state = std::make_shared<ReadingCell>();
    auto second_stop = std::make_shared<std::atomic<bool>>(false);
    ReadingJob second = job({test::fresh_text("second")}, rig.services());
    second.state = second_state;
    second.stop = second_stop;
    rig.answer_with(2'400);
    std::thread two([&] { reading_worker(std::move(second)); });
    // No clock to move here: give the second worker time to reach the lock while the first plays.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.host->streams().size(), 1u);
    first_stop->store(true);
    rig.set_rendering(true);
    two.join();
    one.join();
    EXPECT_FALSE(earlier_open);
    EXPECT_EQ(first_state->get().phase, ReadingPhase::Done);
    EXPECT_EQ(second_state->get().phase, ReadingPhase::Done);
    EXPECT_EQ(rig.host->streams().size(), 2u);
}

TEST_F(ReadingWorkerTest, AThreadThatCannotStartGivesTheSystemsReason) {
    const threads::Spawner refusing = [](std::string, std::function<void()>) -> std::expected<std::thread, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
    };
    EXPECT_EQ(start_reading_worker(refusing, job({"one"}, failing_with("x"))),
              std::unexpected(std::string("Resource temporarily unavailable")));
    std::string name;
    const threads::Spawner naming = [&](std::string given, std::function<void()> body) -> std::expected<std::thread, std::string> {
        name = given;
        return std::thread(std::move(body));
    };
    ASSERT_TRUE(start_reading_worker(naming, job({"one"}, failing_with("no sound output device"))));
    EXPECT_EQ(name, "vlm-reading");
    ASSERT_TRUE(eventually([&] { return state->get().phase == ReadingPhase::Failed; }));
}

}  // namespace
}  // namespace vellumary::app
