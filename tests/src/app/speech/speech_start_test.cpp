// Read-aloud and dictation through the App's operations inside headless frames: the speaker's
// request with its key wait, the starts and their failures, what the frame takes of a reading
// and of a dictation's events, the transcript in the source, hiding to the tray while dictating,
// no microphone and a speech server that never answers.
#include <gtest/gtest.h>

#include <thread>

#include "core/i18n/i18n.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"
#include "support/speech_rig.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using Kind = app::DictationKind;

constexpr std::size_t openai = 0;
// Neither local choice needs a key, so tests that pass std::nullopt for it still get as far as
// starting a thread.
const VoiceChoice local_reading{VoiceTier::Free, "ollama", "speaker", std::nullopt};
const VoiceChoice local_dictation{VoiceTier::Free, "ollama", "whisper", std::nullopt};

// A test builds the App with the services it wants, starts an operation in a frame and then runs
// frames until the worker's outcome has been taken. Some tests put a handle into the App by hand
// instead and push the events themselves, which fixes exactly what one frame finds.
class SpeechStartTest : public test::AppFixture {
protected:
    App& build_app(app::SpeechServices speech, bool refuse_threads = false) {
        AppServices made = services.make(folder.path());
        // The factory holds its own copy of the services and gives the same ones each time it is
        // called.
        made.speech = [speech] { return speech; };
        made.spawn_thread = [this, refuse_threads](std::string name, std::function<void()> body)
            -> std::expected<std::thread, std::string> {
            // Noted before the refusal, so `started` holds the threads that were asked for,
            // including those that did not start.
            started.push_back(name);
            if (refuse_threads) return std::unexpected(std::string("Resource temporarily unavailable"));
            return threads::system_spawner()(std::move(name), std::move(body));
        };
        app.emplace(headless.context(), nullptr, record(), std::move(made));
        i18n::set_language("en");
        headless.settle([](toolkit::Ui&) {});
        app->speech_sleeper = &sleeper;
        app->view_state.settings.speech.tts = local_reading;
        app->view_state.settings.speech.stt = local_dictation;
        return *app;
    }

    // Passes the frame's output on, because some tests check when the next repaint is due.
    toolkit::FrameOutput in_frame(const std::function<void(toolkit::Context&)>& body) {
        return headless.frame([&](toolkit::Ui&) { body(headless.context()); });
    }
    toolkit::FrameOutput take() {
        return in_frame([&](toolkit::Context& context) { app->take_worker_replies(context); });
    }
    // Up to 2,000 frames with 5 ms between them, so a worker has at least 10 seconds before the
    // wait fails.
    bool take_until(const std::function<bool()>& done) {
        for (int i = 0; i < 2'000; ++i) {
            take();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::optional<std::string> notice() const {
        if (!app->view_state.result.notice) return std::nullopt;
        return app->view_state.result.notice->text;
    }
    std::size_t started_named(std::string_view name) const {
        return static_cast<std::size_t>(std::ranges::count(started, std::string(name)));
    }

    // A fake microphone and a transcription that gives `transcript` and notes the language.
    app::SpeechServices dictating(std::string transcript) {
        // Only the two services a dictation needs are replaced; a reading started with this set
        // still fails.
        app::SpeechServices speech = app::failing_speech_services();
        speech.open_microphone = std::make_shared<const app::SpeechServices::OpenMicrophone>(
            []() -> std::expected<std::unique_ptr<capture::CaptureSession>, std::string> {
                return test::recorded_session({});
            });
        speech.transcribe = std::make_shared<const app::SpeechServices::Transcribe>(
            [this, transcript](DictationAudio audio, SpeechTarget, const net::CancellationToken&) -> std::expected<std::string, std::string> {
                // The transcription runs on the dictation's thread, while the test reads
                // `languages` on its own.
                std::lock_guard lock(mutex);
                languages.push_back(audio.language);
                return transcript;
            });
        return speech;
    }

    // The recording runs until the test stops it, as the microphone button does.
    void dictate_to_the_end() {
        // `recording` is already true when the start is requested. Only the end of
        // `dictation_starting` shows that the Recording event was taken, so the stop comes during
        // a recording and not during its start.
        ASSERT_TRUE(take_until([&] { return app->dictation && app->view_state.recording && !app->dictation_starting; }));
        app->dictation->stop->store(true);
        ASSERT_TRUE(take_until([&] { return !app->dictation; }));
    }

    test::YieldingSleeper sleeper;
    std::vector<std::string> started;
    std::mutex mutex;
    // One entry per transcription in the order they ran, with std::nullopt where the source
    // language is to be detected. Read it under `mutex`.
    std::vector<std::optional<std::string>> languages;
};

// --- Read-aloud

TEST_F(SpeechStartTest, AReadingRunsOnItsThreadAndTheFrameReleasesItWhenDone) {
    test::ReadAloudRig rig;
    build_app(rig.services());
    app->view_state.settings.providers.ollama_server_url = rig.url();
    const std::string text = test::fresh_text("read me");
    // The text goes in with blanks around it, but the last check only asks that the request
    // contains it, so other text around it would pass too.
    in_frame([&](toolkit::Context& context) { app->speak_result(context, "  " + text + "\n", "fr", false); });
    EXPECT_EQ(started, std::vector<std::string>{"vlm-reading"});
    EXPECT_TRUE(app->view_state.speaking);
    ASSERT_TRUE(app->reading.has_value());
    // The frame that takes the end of the reading clears `speaking` and drops the handle, so both
    // can be checked straight after this wait.
    ASSERT_TRUE(take_until([&] { return !app->view_state.speaking; }));
    EXPECT_FALSE(app->reading.has_value());
    EXPECT_FALSE(notice());
    ASSERT_EQ(rig.texts().size(), 1u);
    EXPECT_NE(rig.texts()[0].find(text), std::string::npos);
}

TEST_F(SpeechStartTest, AFailedReadingShowsTheServicesText) {
    build_app(app::failing_speech_services());
    in_frame([&](toolkit::Context& context) { app->speak_result(context, "read me", "en", false); });
    ASSERT_TRUE(take_until([&] { return !app->view_state.speaking; }));
    EXPECT_EQ(notice(), "no sound output device");
    // Failures are shown with kind 3; the hint for a missing key has kind 1.
    EXPECT_EQ(app->view_state.result.notice->kind, 3);
    EXPECT_FALSE(app->reading.has_value());
}

TEST_F(SpeechStartTest, BlankTextStartsNothingButStopsTheRunningReading) {
    build_app(app::failing_speech_services());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // A handle without a thread behind it. The test keeps the stop flag, so it can still see the
    // request to stop after the App has dropped the handle.
    app->reading = app::ReadingHandle{std::make_shared<app::ReadingCell>(), stop};
    app->view_state.speaking = true;
    in_frame([&](toolkit::Context& context) {
        // The text mixes ASCII blanks with U+3000, the ideographic space, which has to count as
        // blank too. The running reading is stopped even though no new one follows.
        app->start_reading(context, " \n\u3000 ", "en", local_reading, std::nullopt);
    });
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(app->reading.has_value());
    EXPECT_FALSE(app->view_state.speaking);
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(notice());
}

TEST_F(SpeechStartTest, ThreadsThatCannotStartShowTheirFixedTexts) {
    const test::CapturedLog log(log::Level::Warn);
    // The spawner refuses every thread, so both starts fail inside the call and their notices are
    // there without waiting for a worker.
    build_app(app::failing_speech_services(), true);
    in_frame([&](toolkit::Context& context) { app->start_reading(context, "read me", "en", local_reading, std::nullopt); });
    EXPECT_EQ(notice(), std::string(i18n::tr("SpeechFailed")));
    EXPECT_FALSE(app->view_state.speaking);
    EXPECT_FALSE(app->reading.has_value());
    // The reading's notice is still showing here; the dictation's failure has to take its place.
    in_frame([&](toolkit::Context& context) { app->start_dictation(context, local_dictation, std::nullopt); });
    EXPECT_EQ(notice(), std::string(i18n::tr("DictationFailed")));
    EXPECT_FALSE(app->dictation.has_value());
    EXPECT_FALSE(app->view_state.recording);
    std::vector<std::string> warnings = log.messages("Vellumary::app");
    // Other parts of the App may log warnings under the same name, so only the lines about threads
    // that did not start are compared.
    std::erase_if(warnings, [](const std::string& line) { return line.find("did not start") == std::string::npos; });
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"the reading's thread did not start: Resource temporarily unavailable",
                                        "the dictation's thread did not start: Resource temporarily unavailable"}));
}

TEST_F(SpeechStartTest, TheSpeakerWaitsForAStoredKeyAndALaterRequestReplacesTheFirst) {
    build_app(app::failing_speech_services());
    app->view_state.settings.speech.tts = VoiceChoice::default_for(SpeechKind::ReadAloud);  // OpenAI's engine
    // The row says that a key is stored, but its text has not been loaded. That makes the request
    // wait instead of showing the hint for a missing key.
    row(openai).has_api_key = true;
    in_frame([&](toolkit::Context& context) { app->speak_result(context, "first", "de", false); });
    // There is one waiting place, so the second request takes over text and language and "first"
    // is never read.
    in_frame([&](toolkit::Context& context) { app->speak_result(context, "second", "fr", false); });
    ASSERT_TRUE(app->speech_key_wait.has_value());
    EXPECT_EQ(app->speech_key_wait->text, "second");
    EXPECT_EQ(app->speech_key_wait->language, "fr");
    EXPECT_EQ(app->speech_key_wait->row, openai);
    EXPECT_TRUE(started.empty());
    // The arriving key clears the wait and starts the reading in the same call; no further frame
    // is needed.
    in_frame([&](toolkit::Context& context) { app->on_key_loaded(context, openai, SecretString("sk-speech")); });
    EXPECT_FALSE(app->speech_key_wait.has_value());
    EXPECT_EQ(started, std::vector<std::string>{"vlm-reading"});
    EXPECT_TRUE(app->view_state.speaking);
}

TEST_F(SpeechStartTest, WithoutAKeyTheSpeakerShowsItsHintUnlessTheReadingIsAutomatic) {
    build_app(app::failing_speech_services());
    app->view_state.settings.speech.tts = VoiceChoice::default_for(SpeechKind::ReadAloud);
    // The last argument marks an automatic reading, which stays quiet. It has to run first, since
    // the hint from the other call would stay as the notice and hide the difference.
    in_frame([&](toolkit::Context& context) { app->speak_result(context, "text", "en", true); });
    EXPECT_FALSE(notice());
    in_frame([&](toolkit::Context& context) { app->speak_result(context, "text", "en", false); });
    EXPECT_EQ(notice(), std::string(i18n::tr("SpeakerBtnTooltip")));
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(app->speech_key_wait.has_value());
}

// --- Dictation

TEST_F(SpeechStartTest, ADictationStopsTheReadingAndItsTranscriptJoinsTheSourceWithOneSpace) {
    build_app(dictating(" world \n"));
    // The reading is only a handle here, so its stop flag shows that starting the dictation asked
    // it to stop.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    app->reading = app::ReadingHandle{std::make_shared<app::ReadingCell>(), stop};
    app->view_state.speaking = true;
    app->view_state.source_text = "Hello";
    // Caption and page count stand for a source that came from a document. Once the transcript has
    // changed the text they no longer fit, so both must be empty at the end.
    app->view_state.document_caption = "notes.txt";
    app->document_pages = 4;
    // The output is kept to check that the starting frame asks for a repaint at once, so the
    // window shows the new state without waiting for input.
    const auto out = in_frame([&](toolkit::Context& context) { app->start_dictation(context, local_dictation, std::nullopt); });
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(app->view_state.speaking);
    // Both flags are set inside the call, before the worker has reported anything.
    EXPECT_TRUE(app->dictation_starting && app->view_state.recording);
    EXPECT_EQ(app->view_state.recording_level, 0.0f);
    EXPECT_EQ(out.repaint_after, 0.0);
    dictate_to_the_end();
    EXPECT_EQ(app->view_state.source_text, "Hello world");
    EXPECT_FALSE(app->view_state.document_caption);
    EXPECT_FALSE(app->document_pages);
    EXPECT_FALSE(notice());
    EXPECT_FALSE(app->view_state.recording || app->view_state.transcribing || app->dictation_starting);
    EXPECT_EQ(started, std::vector<std::string>{"vlm-dictation"});
}

TEST_F(SpeechStartTest, TheDictationsLanguageIsTheSourceLanguageAndNoneOnDetection) {
    build_app(dictating("x"));
    const std::size_t rows = main::LANGUAGES.size();
    // The choice is one higher than the row in LANGUAGES, because 0 stands for detection. Choice 1
    // is therefore LANGUAGES[0] and choice `rows` the last one; rows + 1 is past the end and falls
    // back to "en".
    const std::pair<std::size_t, std::optional<std::string>> cases[] = {
        {0, std::nullopt}, {1, std::string(main::LANGUAGES[0].code)}, {rows, std::string(main::LANGUAGES[rows - 1].code)},
        {rows + 1, std::string("en")}};
    for (const auto& [choice, expected] : cases) {
        app->view_state.source_choice = choice;
        in_frame([&](toolkit::Context& context) { app->start_dictation(context, local_dictation, std::nullopt); });
        // Each dictation is finished before the next one starts, so languages[i] belongs to
        // cases[i].
        dictate_to_the_end();
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(languages.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(languages[i], cases[i].second) << i;
}

TEST_F(SpeechStartTest, TheFrameShowsOnlyTheLastNoticeAndRepaintsEvery100MsWhileStartingOrRecording) {
    build_app(app::failing_speech_services());
    // No worker belongs to this handle: the test pushes the events and decides which of them
    // arrive in the same frame.
    app->dictation = app::new_dictation_handle();
    app->dictation_starting = true;
    app->view_state.recording = true;
    // The times are in seconds, so 0.1 is the 100 ms. The -1 makes the check fail when the frame
    // asks for no repaint at all.
    EXPECT_NEAR(take().repaint_after.value_or(-1), 0.1, 1e-9);  // starting, no event yet

    auto& events = *app->dictation->events;
    app::push_dictation_event(events, {Kind::Recording, 0, {}});
    app::push_dictation_event(events, {Kind::Level, 0.5f, {}});
    // Two levels in one frame: the later one, 0.75, is what the view shows.
    app::push_dictation_event(events, {Kind::Level, 0.75f, {}});
    EXPECT_NEAR(take().repaint_after.value_or(-1), 0.1, 1e-9);
    EXPECT_FALSE(app->dictation_starting);
    EXPECT_EQ(app->view_state.recording_level, 0.75f);

    // Notice, Error and TooShort each bring a text and arrive in one frame, so only the last one
    // is left to see. Transcribing lies between them and must still take effect: it ends the
    // recording and sets the level to 0.
    app::push_dictation_event(events, {Kind::Notice, 0, "limit"});
    app::push_dictation_event(events, {Kind::Transcribing, 0, {}});
    app::push_dictation_event(events, {Kind::Error, 0, "failed"});
    app::push_dictation_event(events, {Kind::TooShort, 0, {}});
    take();
    EXPECT_EQ(notice(), std::string(i18n::tr("RecordingTooShort")));
    EXPECT_TRUE(app->view_state.transcribing);
    EXPECT_FALSE(app->view_state.recording);
    EXPECT_EQ(app->view_state.recording_level, 0.0f);
    // Only transcribing: the window waits for the next event.
    EXPECT_EQ(take().repaint_after, std::nullopt);

    // Crashed carries no text, so the fixed failure text is shown. The finished flag is set before
    // the same frame, which then takes the event and releases the handle; without the flag the
    // handle would stay.
    app::push_dictation_event(events, {Kind::Crashed, 0, {}});
    app->dictation->finished->store(true);
    take();
    EXPECT_EQ(notice(), std::string(i18n::tr("DictationFailed")));
    EXPECT_FALSE(app->dictation.has_value());
    EXPECT_FALSE(app->view_state.transcribing);
}

TEST_F(SpeechStartTest, TheLastTranscriptOfAFrameCountsAndABlankOneChangesNothing) {
    build_app(app::failing_speech_services());
    // The source ends in a line break, so the transcript follows it directly, without the space
    // that is put after a word.
    app->view_state.source_text = "Hello\n";
    app->dictation = app::new_dictation_handle();
    app->view_state.transcribing = true;
    app::push_dictation_event(*app->dictation->events, {Kind::Transcript, 0, "first"});
    // Both transcripts come in one frame. The first is dropped, not joined to the second, and the
    // second loses its blanks.
    app::push_dictation_event(*app->dictation->events, {Kind::Transcript, 0, " second "});
    take();
    EXPECT_EQ(app->view_state.source_text, "Hello\nsecond");
    // A blank transcript counts as none: the source stays as it is, and so does the caption, which
    // a real transcript would clear.
    app::push_dictation_event(*app->dictation->events, {Kind::Transcript, 0, " \t "});
    app->view_state.document_caption = "kept.txt";
    take();
    EXPECT_EQ(app->view_state.source_text, "Hello\nsecond");
    EXPECT_EQ(app->view_state.document_caption, "kept.txt");
}

TEST_F(SpeechStartTest, HidingToTheTrayAbandonsTheDictation) {
    build_app(app::failing_speech_services());
    // The test's copy shares its flags and its token with the App's handle, so it still shows the
    // signals after the App has let go of its own.
    const app::DictationHandle handle = app::new_dictation_handle();
    app->dictation = handle;
    app->view_state.recording = true;
    app->view_state.recording_level = 0.5f;
    in_frame([&](toolkit::Context& context) { app->hide_to_tray(context); });
    EXPECT_TRUE(handle.stop->load() && handle.discard->load() && handle.token.is_cancelled());
    EXPECT_FALSE(app->dictation.has_value());
    EXPECT_FALSE(app->view_state.recording);
    EXPECT_EQ(app->view_state.recording_level, 0.0f);
}

TEST_F(SpeechStartTest, NoMicrophoneShowsTheServicesText) {
    build_app(app::failing_speech_services());
    in_frame([&](toolkit::Context& context) { app->start_dictation(context, local_dictation, std::nullopt); });
    // The thread itself does start; the microphone fails on it, so the text arrives with a later
    // frame.
    ASSERT_TRUE(take_until([&] { return !app->dictation; }));
    EXPECT_EQ(notice(), "no microphone was found");
    EXPECT_FALSE(app->view_state.recording);
}

// The recording is sent and the server keeps it; leaving for the tray cancels the exchange, and
// the worker ends without a word or a text.
TEST_F(SpeechStartTest, ASpeechServerThatNeverAnswersIsLeftWhenTheDictationIsAbandoned) {
    test::TranscriptionRig rig;
    // Set before the dictation starts, so that its one request is already held back.
    rig.never_answer();
    build_app(rig.services());
    app->view_state.settings.providers.ollama_server_url = rig.url();
    app->view_state.source_text = "kept";
    in_frame([&](toolkit::Context& context) { app->start_dictation(context, local_dictation, std::nullopt); });
    // Copied now, because hiding to the tray empties app->dictation and the worker's end could not
    // be watched afterwards.
    const app::DictationHandle handle = *app->dictation;
    ASSERT_TRUE(take_until([&] { return app->view_state.recording && !app->dictation_starting; }));
    handle.stop->store(true);
    // Waits until the server has the request, so that hiding interrupts the exchange and not the
    // recording before it.
    ASSERT_TRUE(take_until([&] { return rig.holding(); }));
    in_frame([&](toolkit::Context& context) { app->hide_to_tray(context); });
    // No frames run here: the worker has to end through the cancellation alone, within about 10
    // seconds.
    for (int i = 0; i < 2'000 && !handle.finished->load(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(handle.finished->load());
    // One more frame after the worker's end, in which a late transcript or notice would show up.
    take();
    EXPECT_EQ(app->view_state.source_text, "kept");
    EXPECT_FALSE(notice());
    // A cancelled exchange is not tried again.
    EXPECT_EQ(rig.requests(), 1);
}

}  // namespace
}  // namespace vellumary
