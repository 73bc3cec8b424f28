// The dictation worker with recordings of chosen lengths on the real capture session and a
// transcription service that answers as each case needs: the events in order, the length limit,
// the shortest recording sent, a discarded dictation, failures and panics; and the transcript's
// place in the source.
#include "src/app/speech/dictation.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/i18n/i18n.h"
#include "support/captured_log.h"
#include "support/speech_rig.h"

namespace vellumary::app {
namespace {

using Kind = DictationKind;

// A test sets the fields, runs the worker, then reads the events and the counters its callbacks
// left behind. The callbacks capture the fixture, so a worker must have ended before the fixture
// goes away.
class DictationWorkerTest : public testing::Test {
protected:
    void SetUp() override { i18n::set_language("en"); }

    // Opens `recording`, or fails with `microphone_error`; transcribes with `answer`.
    DictationJob job() {
        SpeechServices services = failing_speech_services();
        services.open_microphone = std::make_shared<const SpeechServices::OpenMicrophone>(
            [this]() -> std::expected<std::unique_ptr<capture::CaptureSession>, std::string> {
                if (throw_on_open) throw std::runtime_error("the microphone broke");
                if (microphone_error) return std::unexpected(*microphone_error);
                return test::recorded_session(recording);
            });
        services.transcribe = std::make_shared<const SpeechServices::Transcribe>(
            [this](DictationAudio audio, SpeechTarget, const net::CancellationToken& token) -> std::expected<std::string, std::string> {
                sent.push_back(audio.wav.size());
                sent_language = audio.language;
                cancelled_when_sent = token.is_cancelled();
                if (throw_on_transcribe) throw std::runtime_error("the service broke");
                return answer;
            });
        DictationJob made = dictation_job(handle, SpeechTarget{}, language, services, [this] { ++repaints; });
        made.sleeper = &sleeper;
        return made;
    }

    // Stops the recording at the `pause`th pause from now, and at every later one.
    void stop_at(int pause) {
        // Pauses are counted over the sleeper's whole life, so the target is worked out from the
        // present count: after 3 pauses, stop_at(1) acts at pause 4. The handle is looked up at
        // each call, so a later run with a new handle is stopped as well.
        sleeper.on_sleep = [this, until = sleeper.sleeps() + pause](int number) {
            if (number >= until) handle.stop->store(true);
        };
    }

    std::vector<Kind> kinds() {
        std::vector<Kind> out;
        for (const DictationEvent& event : events) out.push_back(event.kind);
        return out;
    }

    void run() {
        dictation_worker(job());
        events = handle.events->take();
    }

    DictationHandle handle = new_dictation_handle();
    test::YieldingSleeper sleeper;
    test::RecordingSetup recording;
    std::optional<std::string> microphone_error;
    std::expected<std::string, std::string> answer = std::string("hello there");
    std::optional<std::string> language = std::string("de");
    bool throw_on_open = false;
    bool throw_on_transcribe = false;
    std::vector<std::size_t> sent;
    std::optional<std::string> sent_language;
    bool cancelled_when_sent = false;
    int repaints = 0;
    std::vector<DictationEvent> events;
};

TEST_F(DictationWorkerTest, RecordsUntilStoppedThenTranscribes) {
    // A level is reported before each pause and the stop is seen after it, so stopping at the
    // second pause gives two levels.
    stop_at(2);
    run();
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Recording, Kind::Level, Kind::Level, Kind::Transcribing, Kind::Transcript}));
    EXPECT_EQ(events[1].level, 0.25f);
    EXPECT_EQ(events.back().text, "hello there");
    // A 44-byte WAV header and 8,000 samples of two bytes each: 16,044 bytes.
    EXPECT_EQ(sent, std::vector<std::size_t>{44 + 2 * 8'000});
    EXPECT_EQ(sent_language, "de");
    EXPECT_FALSE(cancelled_when_sent);
    EXPECT_TRUE(handle.finished->load());
    EXPECT_EQ(repaints, 3);  // Recording, Transcribing, the end
}

TEST_F(DictationWorkerTest, TheLengthLimitEndsTheRecordingWithANoticeAndStillTranscribes) {
    // No stop is arranged: a full recording has to end the loop by itself, before the first pause.
    recording.full = true;
    run();
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Recording, Kind::Level, Kind::Notice, Kind::Transcribing, Kind::Transcript}));
    EXPECT_EQ(events[2].text, std::string(i18n::tr("RecordingTooLong")));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(sleeper.sleeps(), 0);
}

TEST_F(DictationWorkerTest, TheCapturesOwnEndConditionEndsTheRecordingAndItsWarningIsANotice) {
    // Here the notice comes after Transcribing, while the one for the length limit comes before
    // it. It shows the general microphone text, not the device's own error.
    recording.failed = true;
    recording.error = "the audio device was lost";
    run();
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Recording, Kind::Level, Kind::Transcribing, Kind::Notice, Kind::Transcript}));
    EXPECT_EQ(events[3].text, std::string(i18n::tr("MicrophoneUnavailable")));
}

TEST_F(DictationWorkerTest, OnlyRecordingsOf4400BytesOrMoreAreSent) {
    struct Case {
        std::size_t samples;
        bool sent;
    };
    // The size counts the 44-byte header: 2,178 samples make 44 + 4,356 = 4,400 bytes and are
    // sent, while 2,177 make 4,398 and are not.
    for (const Case c : {Case{2'177, false}, Case{2'178, true}, Case{0, false}, Case{1'600, false}}) {
        SCOPED_TRACE(c.samples);
        // The earlier run left the stop and finished flags set in its handle, so each case needs a
        // new one.
        handle = new_dictation_handle();
        sent.clear();
        recording.samples = c.samples;
        stop_at(1);
        run();
        EXPECT_EQ(sent.size(), c.sent ? 1u : 0u);
        EXPECT_EQ(kinds().back(), c.sent ? Kind::Transcript : Kind::TooShort);
        // The length is judged only after Transcribing was announced, so even an empty recording
        // shows that step first.
        EXPECT_EQ(kinds()[kinds().size() - 2], Kind::Transcribing);
    }
}

TEST_F(DictationWorkerTest, ADiscardedDictationPushesNoTranscribingSendsNothingAndAsksNoFinalRepaint) {
    // Abandoning at the first pause ends the recording as a stop would, but the audio is never
    // sent.
    sleeper.on_sleep = [this](int) { handle.abandon(); };
    run();
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Recording, Kind::Level}));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(handle.finished->load());
    EXPECT_EQ(repaints, 1);  // for Recording only
}

TEST_F(DictationWorkerTest, FailuresBecomeErrorsAndABlankTranscriptNothing) {
    // Opening fails before Recording is announced, so the error is the only event and the one
    // repaint is for the end.
    microphone_error = "no microphone was found";
    run();
    EXPECT_EQ(events, (std::vector<DictationEvent>{{Kind::Error, 0, "no microphone was found"}}));
    EXPECT_TRUE(handle.finished->load());
    EXPECT_EQ(repaints, 1);

    microphone_error.reset();
    handle = new_dictation_handle();
    answer = std::unexpected(std::string("The dictation could not be transcribed."));
    stop_at(1);
    run();
    EXPECT_EQ(events.back(), (DictationEvent{Kind::Error, 0, "The dictation could not be transcribed."}));

    handle = new_dictation_handle();
    // Space, line feed and the ideographic space U+3000 all count as blank, so no Transcript event
    // follows. This run needs no stop_at of its own: the earlier one still applies at every later
    // pause.
    answer = std::string(" \n\u3000");
    run();
    EXPECT_EQ(kinds().back(), Kind::Transcribing);
}

TEST_F(DictationWorkerTest, PanicsAreLoggedAndEndAsCrashed) {
    const test::CapturedLog log(log::Level::Warn);
    throw_on_transcribe = true;
    stop_at(1);
    run();
    EXPECT_EQ(kinds().back(), Kind::Crashed);
    EXPECT_TRUE(handle.finished->load());

    // throw_on_transcribe is still set, but opening throws first, so the crash comes before any
    // Recording event and is logged for the whole thread.
    throw_on_open = true;
    handle = new_dictation_handle();
    run();
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::Crashed});
    EXPECT_TRUE(handle.finished->load());
    // The two failures are logged with different texts, although the events show both as Crashed.
    EXPECT_EQ(log.messages("Vellumary::app"), (std::vector<std::string>{"the transcription of a dictation panicked",
                                                                        "the dictation's thread panicked"}));
}

TEST_F(DictationWorkerTest, DetectionSendsNoLanguage) {
    language.reset();
    stop_at(1);
    run();
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent_language, std::nullopt);
}

TEST_F(DictationWorkerTest, AThreadThatCannotStartGivesTheSystemsReasonAndARunningOneIsNamed) {
    const threads::Spawner refusing = [](std::string, std::function<void()>) -> std::expected<std::thread, std::string> {
        return std::unexpected(std::string("Resource temporarily unavailable"));
    };
    EXPECT_EQ(start_dictation_worker(refusing, job()), std::unexpected(std::string("Resource temporarily unavailable")));
    std::string name;
    std::thread started;
    // Keeps the real thread for the test to join and hands back one with an empty body, because
    // the code under test takes over the thread it is given.
    const threads::Spawner keeping = [&](std::string given, std::function<void()> body) -> std::expected<std::thread, std::string> {
        name = given;
        started = std::thread(std::move(body));
        return std::thread([] {});
    };
    // With no microphone the worker ends by itself, so the join below does not depend on a stop.
    microphone_error = "no microphone was found";
    ASSERT_TRUE(start_dictation_worker(keeping, job()));
    started.join();
    EXPECT_EQ(name, "vlm-dictation");
    EXPECT_TRUE(handle.finished->load());
}

struct SpacingCase {
    const char* source;
    const char* transcript;
    const char* result;
};

TEST(AppendTranscript, OneSpaceOnlyAfterACharacterThatIsNotWhiteSpace) {
    // The transcript is trimmed, and a space is added only if the source ends in something other
    // than white space. A blank transcript adds nothing, not even the space. U+00A0 and U+3000
    // count as white space here.
    const SpacingCase cases[] = {
        {"Hello", "world", "Hello world"},
        {"Hello ", "world", "Hello world"},
        {"Hello\n", "world", "Hello\nworld"},
        {"", "world", "world"},
        {"Hello", "  world \n", "Hello world"},
        {"Hello", " \u3000 ", "Hello"},
        {"Hello\u3000", "world", "Hello\u3000world"},
        {"Hello\u00A0", "world", "Hello\u00A0world"},
        {"Hello\u200B", "world", "Hello\u200B world"},  // a zero-width space is not White_Space
        {"\u3053\u3093\u306B\u3061\u306F", "\u4E16\u754C", "\u3053\u3093\u306B\u3061\u306F \u4E16\u754C"},
    };
    for (const SpacingCase& c : cases) {
        SCOPED_TRACE(c.source);
        std::string source = c.source;
        append_transcript(source, c.transcript);
        EXPECT_EQ(source, c.result);
    }
}

}  // namespace
}  // namespace vellumary::app
