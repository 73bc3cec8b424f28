// The dispatcher's handlers of the source and result panes and of the requests: the Cancel
// button's guard on the App's clock, the questions' answers, clearing, swapping, copying and the
// speech buttons, run inside a headless frame the way the window runs them.
#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "core/settings/settings_store.h"
#include "src/services/startup_view.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Throws std::bad_optional_access for a code without a row, so a mistyped language fails the test
// at once instead of comparing against a wrong row.
std::size_t row_of(std::string_view code) { return main::language_row(code).value(); }

class SourceActionsTest : public test::AppFixture {
protected:
    // Tests call this before they touch app, and those that loop over cases call it again in each
    // pass. It leaves now alone, so a test that moves the time sets it afterwards. References such
    // as view are likewise taken after this call, since they point into the app just built.
    App& build_app() {
        build();
        i18n::set_language("en");
        // The lambda reads the fixture's now on each call, so a plain assignment to now moves the
        // App's time without any sleeping.
        app->clock_now = [this] { return now; };
        headless.settle([](toolkit::Ui&) {});
        return *app;
    }

    // Dispatches one message inside one headless frame and hands back that frame's output, from
    // which some tests read repaint_after. The message is moved out of the captured parameter, so
    // the closure can serve a single pass only.
    toolkit::FrameOutput run(UiMessage::Value message) {
        return headless.frame([&](toolkit::Ui&) { app->dispatch(headless.context(), {UiMessage{std::move(message)}}); });
    }

    // Puts a running text job straight into the App without sending anything to the engine. The
    // job and the pane's job_state are set together, because handlers under test look at one or
    // the other. A start before now makes the job look older.
    void text_job_started_at(Clock::time_point at, uint64_t id = 5) {
        App::TextJob job;
        job.job_id = id;
        job.started = at;
        app->text_job = std::move(job);
        app->view_state.result.job_state = JobState::Translating;
    }

    // Lists the job ids of the cancel commands sent so far, in sending order. The list grows over
    // a test, so later checks include the earlier cancels unless services.sent is cleared.
    std::vector<uint64_t> cancelled() const {
        std::vector<uint64_t> ids;
        for (const auto* c : sent_of<EngineCommand::CancelTranslation>()) ids.push_back(c->job_id);
        return ids;
    }

    // Lies well above the clock's zero, so times such as start - 10s stay positive.
    Clock::time_point start = Clock::time_point{} + 1000s;
    // Must stay declared after start, because members are initialised in declaration order and
    // this one copies start.
    Clock::time_point now = start;
};

// The guard includes its limit: 399ms after the start still blocks the button and 400ms lets it
// through. With -1000ms the clock stands before the job's start; the negative age must not pass
// for a long one, so the button stays blocked.
TEST_F(SourceActionsTest, TheCancelButtonWaitsFourHundredMillisecondsAfterAStartAndEscapeDoesNot) {
    struct Case {
        std::chrono::milliseconds after_start;
        bool button_cancels;
        const char* why;
    };
    const Case cases[] = {
        {300ms, false, "too soon after the start"},
        {399ms, false, "one millisecond short"},
        {400ms, true, "the guard is over"},
        {-1000ms, false, "a start that lies after now counts as just now"},
    };
    for (const Case& c : cases) {
        build_app();
        text_job_started_at(start);
        now = start + c.after_start;
        run(UiMessage::CancelButton{});
        EXPECT_EQ(cancelled().size(), c.button_cancels ? 1u : 0u) << c.why;
        run(UiMessage::Cancel{});
        // Both routes end in the same list: where the button was blocked, Escape sends the one
        // cancel; where the button already cancelled, Escape finds no job and adds no second
        // command.
        EXPECT_EQ(cancelled(), std::vector<uint64_t>{5}) << c.why << ": Escape cancels at once";
        EXPECT_EQ(app->view_state.result.job_state, JobState::Cancelled);
        // The sent commands are kept by the fixture and not by the App, so without this the next
        // case would count this one's cancel too.
        services.sent.clear();
    }
}

TEST_F(SourceActionsTest, TwoCancelButtonClicksThreeHundredMillisecondsApartCancelOnce) {
    build_app();
    // A job ten seconds old is far past the guard on its start, which leaves the time between two
    // clicks as the only thing that can hold a click back.
    text_job_started_at(start - 10s, 5);
    run(UiMessage::CancelButton{});
    EXPECT_EQ(cancelled(), std::vector<uint64_t>{5});
    text_job_started_at(start - 10s, 6);
    now = start + 300ms;
    run(UiMessage::CancelButton{});
    EXPECT_EQ(cancelled(), std::vector<uint64_t>{5});
    // The wait runs from the click that cancelled, at start. The refused click at 300ms does not
    // restart it, otherwise this one would come only 100ms later and be refused as well.
    now = start + 400ms;
    run(UiMessage::CancelButton{});
    EXPECT_EQ(cancelled(), (std::vector<uint64_t>{5, 6}));
}

TEST_F(SourceActionsTest, ARecentImageOrPageJobHoldsTheCancelButtonBack) {
    build_app();
    // The job began 100ms before now, inside the guard, so the click must leave it running.
    app->image_job = App::ImageJob{8, std::nullopt, 1, 1, start - 100ms, "OpenAI", false};
    run(UiMessage::CancelButton{});
    EXPECT_TRUE(app->image_job.has_value());
    // With the image job gone, the page job's start alone decides the next click.
    app->image_job.reset();
    app->page_job = App::PageJob{9, start - 100ms, "OpenAI", 0, 1, false};
    run(UiMessage::CancelButton{});
    EXPECT_TRUE(app->page_job.has_value());
    // Now the page job is exactly 400ms old. The click goes through although two blocked clicks
    // came 300ms earlier, so blocked clicks do not count as clicks for the guard.
    now = start + 300ms;
    run(UiMessage::CancelButton{});
    EXPECT_FALSE(app->page_job.has_value());
    EXPECT_EQ(cancelled(), std::vector<uint64_t>{9});
}

TEST_F(SourceActionsTest, SwapTextsMovesTheTextsAndTheLanguagesByTheirRules) {
    struct Case {
        std::size_t source_choice;  // 0 detection, else a row plus one
        // A plain row, without the offset of source_choice. A language that changes sides
        // therefore gains or loses one: target de becomes source de + 1, and source en + 1 becomes
        // target en.
        std::size_t target;
        std::optional<std::string> result_language;
        std::optional<std::string> detected;
        bool improvement;
        std::size_t want_source;
        std::size_t want_target;
        const char* why;
    };
    const std::size_t en = row_of("en"), de = row_of("de"), fr = row_of("fr"), es = row_of("es");
    // The third case shows the precedence: the chosen target is de but the answer came in es, so
    // the new source is es + 1. The last case carries both a result language and a detected one,
    // to show that an improvement ignores them.
    const Case cases[] = {
        {0, de, std::nullopt, "fr", false, de + 1, fr, "from detection the detected language becomes the target"},
        {en + 1, de, std::nullopt, "fr", false, de + 1, en, "a chosen source becomes the target"},
        {en + 1, de, "es", std::nullopt, false, es + 1, en, "the answer's own language becomes the source"},
        {0, de, std::nullopt, "xx", false, de + 1, de, "an unknown detection keeps the target"},
        {0, de, std::nullopt, std::nullopt, false, de + 1, de, "no detection keeps the target"},
        {en + 1, de, "es", "fr", true, en + 1, de, "an improvement keeps both languages"},
    };
    for (const Case& c : cases) {
        build_app();
        ViewState& view = app->view_state;
        view.source_choice = c.source_choice;
        view.target_choice = c.target;
        view.source_text = "Guten Morgen";
        view.result_paragraphs = {"Good", "morning"};
        view.result.effective_target = c.result_language;
        view.result.detected_language = c.detected;
        view.result.result_was_improvement = c.improvement;
        view.result.job_state = JobState::Done;
        view.result.job_model = "model";
        run(UiMessage::SwapTexts{});
        EXPECT_EQ(view.source_choice, c.want_source) << c.why;
        EXPECT_EQ(view.target_choice, c.want_target) << c.why;
        // The paragraphs are joined with a single line break to form the new source, while the old
        // source lands in the result as one paragraph and as the whole text.
        EXPECT_EQ(view.source_text, "Good\nmorning") << c.why;
        EXPECT_EQ(view.result_full_text, "Guten Morgen") << c.why;
        EXPECT_EQ(view.result_paragraphs, std::vector<std::string>{"Guten Morgen"}) << c.why;
        EXPECT_EQ(view.result.job_state, JobState::Empty) << c.why;
        EXPECT_FALSE(view.result.job_model.has_value()) << c.why;
        EXPECT_EQ(view.result.result_was_improvement, c.improvement) << c.why;
    }
}

// Paragraphs are present in the two running states, so only the state can stop the swap.
// Afterwards the state is Done and the texts are missing, so only the empty result can stop it.
TEST_F(SourceActionsTest, SwapTextsDoesNothingWhileARequestStreamsOrWithoutATranslation) {
    build_app();
    ViewState& view = app->view_state;
    view.source_text = "source";
    for (const JobState state : {JobState::Translating, JobState::ReadingImage}) {
        view.result_paragraphs = {"streaming"};
        view.result.job_state = state;
        run(UiMessage::SwapTexts{});
        EXPECT_EQ(view.source_text, "source");
    }
    view.result_paragraphs.clear();
    view.result.job_state = JobState::Done;
    run(UiMessage::SwapTexts{});
    EXPECT_EQ(view.source_text, "source");
}

TEST_F(SourceActionsTest, ABlankSourceSwappedIntoTheResultLeavesNoWholeText) {
    build_app();
    ViewState& view = app->view_state;
    view.source_text = "  \n ";
    // Only the whole text is set and the paragraphs stay empty, which is enough for the swap to
    // count as having a translation.
    view.result_full_text = "translated";
    view.result.job_state = JobState::Done;
    run(UiMessage::SwapTexts{});
    EXPECT_EQ(view.source_text, "translated");
    // A source of nothing but white space yields no value at all, not a blank string, so code that
    // asks whether a whole text exists gets no for an answer.
    EXPECT_FALSE(view.result_full_text.has_value());
}

TEST_F(SourceActionsTest, ClearDocumentStopsEverythingAndEmptiesBothPanes) {
    build_app();
    ViewState& view = app->view_state;
    text_job_started_at(start, 3);
    app->page_job = App::PageJob{4, start, "OpenAI", 0, 2, false};
    view.source_text = "text";
    view.document_caption = "report.pdf";
    view.import_note = "2 pages without text";
    view.import_name = "report.pdf";
    view.result_paragraphs = {"partial"};
    view.result.result_was_improvement = true;
    view.result.notice = StatusNotice{3, "note", ""};
    app->typing_deadline = start + 1s;
    app->pending_key_start.state = KeyWaiter::User;
    app->long_document_prompt = "long?";
    // The counters are read before the message, because the checks below ask for a step of exactly
    // one and not for a fixed number.
    const uint64_t imports = app->import_generation;
    const uint64_t images = app->image_generation;
    run(UiMessage::ClearDocument{});
    EXPECT_EQ(cancelled(), (std::vector<uint64_t>{4, 3})) << "every running job, the page job first, each once";
    EXPECT_FALSE(app->page_job.has_value());
    EXPECT_TRUE(view.source_text.empty());
    EXPECT_FALSE(view.document_caption || view.import_note || view.import_name);
    EXPECT_TRUE(view.result_paragraphs.empty());
    EXPECT_FALSE(view.result.notice.has_value());
    EXPECT_EQ(view.result.job_state, JobState::Empty);
    EXPECT_FALSE(view.result.result_was_improvement);
    EXPECT_FALSE(app->typing_deadline || app->long_document_prompt);
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody);
    EXPECT_EQ(app->import_generation, imports + 1);
    EXPECT_EQ(app->image_generation, images + 1);
}

// An empty result adds no entry, not even an empty string. The empty middle paragraph survives the
// join as a second line break, and a whole text, once present, wins over the paragraphs.
TEST_F(SourceActionsTest, CopyResultHandsTheShownTranslationToTheClipboardOutput) {
    build_app();
    run(UiMessage::CopyResult{});
    EXPECT_TRUE(copied.empty()) << "nothing is shown";
    app->view_state.result_paragraphs = {"first", "", "third"};
    run(UiMessage::CopyResult{});
    app->view_state.result_full_text = "the whole text";
    run(UiMessage::CopyResult{});
    EXPECT_EQ(copied, (std::vector<std::string>{"first\n\nthird", "the whole text"}));
}

TEST_F(SourceActionsTest, ALongDocumentConfirmedAfterAnEditStartsNothing) {
    build_app();
    app->view_state.source_text = "a long text, edited";
    // The stored text no longer equals the source, so confirming drops the question and the stored
    // request without starting a job.
    app->pending_long_document = PendingLongDocument{"a long text", false, true};
    app->long_document_prompt = "Send it?";
    auto out = run(UiMessage::ConfirmLongDocument{});
    EXPECT_FALSE(app->pending_long_document || app->long_document_prompt || app->confirmed_long_text);
    EXPECT_EQ(out.repaint_after, 0.0);
    EXPECT_FALSE(app->text_job.has_value());

    // Ollama needs no key, so the start goes through to the engine.
    app->view_state.settings.providers.provider_id = "Ollama";
    // The blanks around the text do not count as an edit: it still matches the stored "a long
    // text", and the start goes ahead.
    app->view_state.source_text = "  a long text \n";
    app->pending_long_document = PendingLongDocument{"a long text", false, true};
    run(UiMessage::ConfirmLongDocument{});
    EXPECT_TRUE(app->text_job.has_value()) << "the start does not ask again";
    EXPECT_FALSE(app->long_document_prompt.has_value());
    EXPECT_TRUE(app->last_was_improvement) << "the stored improve flag went to the start";
}

TEST_F(SourceActionsTest, DecliningAnImageClearsTheImportNoticeAndKeepsTheModel) {
    build_app();
    ViewState& view = app->view_state;
    app->parked_image = ParkedImage{};
    app->image_send_prompt = "Send the image?";
    view.import_note = "a note";
    view.result.job_model = "vision-model";
    view.result.result_was_improvement = true;
    view.result.notice = StatusNotice{3, "old", ""};
    view.result.detected_language = "de";
    const uint64_t images = app->image_generation;
    run(UiMessage::DismissImageSend{});
    // The import note goes here along with the image, unlike when pages or a long document are
    // declined, where it returns as a notice.
    EXPECT_FALSE(app->parked_image || app->image_send_prompt || view.import_note || app->image_thumbnail);
    EXPECT_EQ(app->image_generation, images + 1);
    EXPECT_EQ(view.result.job_state, JobState::Cancelled);
    EXPECT_FALSE(view.result.notice || view.result.detected_language);
    EXPECT_EQ(view.result.job_model, "vision-model");
    EXPECT_TRUE(view.result.result_was_improvement);
}

// Both refusals must end in the same state, so they share the checks. With no job running, the
// import note is shown as a notice of kind 3 and the model name stays.
TEST_F(SourceActionsTest, DecliningPagesOrALongDocumentWhileIdleShowsTheImportWarningsAgain) {
    for (const bool pages : {true, false}) {
        build_app();
        ViewState& view = app->view_state;
        view.import_note = "3 pages could not be read";
        view.result.job_model = "model";
        if (pages) {
            app->parked_pages = ParkedPages{};
            app->pdf_send_prompt = "Send 3 pages?";
            run(UiMessage::DismissPdfSend{});
        } else {
            app->pending_long_document = PendingLongDocument{"text", false, false};
            app->long_document_prompt = "Long";
            // Set beforehand so that the check proves the refusal also withdraws a confirmation
            // given earlier.
            app->confirmed_long_text = "text";
            run(UiMessage::DismissLongDocument{});
        }
        EXPECT_FALSE(app->parked_pages || app->pdf_send_prompt || app->pending_long_document ||
                     app->long_document_prompt || app->confirmed_long_text);
        EXPECT_EQ(view.result.job_state, JobState::Cancelled);
        EXPECT_EQ(view.result.notice, (StatusNotice{3, "3 pages could not be read", ""}));
        EXPECT_EQ(view.result.job_model, "model");
    }
}

// The running job owns the result pane, so the refusal only drops the parked pages: the state
// stays Translating and the import note does not become a notice.
TEST_F(SourceActionsTest, DecliningPagesWhileARequestRunsLeavesTheResultAlone) {
    build_app();
    text_job_started_at(start);
    app->parked_pages = ParkedPages{};
    app->view_state.import_note = "note";
    run(UiMessage::DismissPdfSend{});
    EXPECT_FALSE(app->parked_pages.has_value());
    EXPECT_EQ(app->view_state.result.job_state, JobState::Translating);
    EXPECT_FALSE(app->view_state.result.notice.has_value());
}

TEST_F(SourceActionsTest, TheFirstConfirmedImageRecordsTheAcknowledgementAndALaterOneDoesNot) {
    for (const bool acknowledged_before : {false, true}) {
        // Set ahead of build_app so that the app gets a settings bridge, which the checks below
        // need.
        with_bridge = true;
        build_app();
        app->image_send_confirmed = acknowledged_before;
        app->parked_image = ParkedImage{};
        app->image_send_prompt = "Send?";
        run(UiMessage::ConfirmImageSend{});
        EXPECT_FALSE(app->parked_image || app->image_send_prompt);
        EXPECT_TRUE(app->image_send_confirmed);
        // The bridge is shut down before the file is read, so the check sees what it had written
        // by its end.
        app->settings_bridge->shutdown();
        // In the second pass the flag is set in memory only, so the file still saying false proves
        // that the confirmation wrote nothing.
        EXPECT_EQ(SettingsStore::load(folder.path() / "settings.v2.json")->snapshot().image_send_acknowledged,
                  !acknowledged_before);
        app.reset();
        // Without the removal, the second pass would find the true stored by the first one and its
        // check would fail.
        std::filesystem::remove(folder.path() / "settings.v2.json");
    }
}

TEST_F(SourceActionsTest, RemoveImageForgetsTheParkedImageAndStopsItsJob) {
    build_app();
    app->parked_image = ParkedImage{};
    app->image_thumbnail = ImagePreview{1, 1, {0, 0, 0, 255}};
    app->source_image = App::SourceImage{nullptr, 48, 48};
    app->image_job = App::ImageJob{12, std::nullopt, 1, 1, start, "OpenAI", false};
    const uint64_t images = app->image_generation;
    run(UiMessage::RemoveImage{});
    // The attachment's block is drawn from the texture, so it goes with the preview.
    EXPECT_FALSE(app->parked_image || app->image_thumbnail || app->image_job || app->source_image);
    EXPECT_EQ(app->image_generation, images + 1);
    EXPECT_EQ(cancelled(), std::vector<uint64_t>{12});
}

TEST_F(SourceActionsTest, DroppedFilesGoToTheExaminationAndLeaveAnEmptyList) {
    build_app();
    app->dropped_files = {"/tmp/one.txt", "/tmp/two.png"};
    const uint64_t examinations = app->examination_generation;
    run(UiMessage::ImportDropped{});
    EXPECT_TRUE(app->dropped_files.empty());
    // The two files are examined as one batch, so the counter rises by one and not once per file.
    EXPECT_EQ(app->examination_generation, examinations + 1);
    EXPECT_TRUE(app->view_state.import_name.has_value());
}

TEST_F(SourceActionsTest, SpeakWhileReadingStopsTheReading) {
    build_app();
    app->view_state.speaking = true;
    // There is text to read, so a handler that started a new reading instead of stopping would
    // leave speaking true.
    app->view_state.result_paragraphs = {"text"};
    const auto out = run(UiMessage::Speak{});
    EXPECT_FALSE(app->view_state.speaking);
    EXPECT_EQ(out.repaint_after, 0.0);
}

TEST_F(SourceActionsTest, DictateWhileDictatingStopsAndWithoutTheEngineShowsTheHint) {
    build_app();
    ViewState& view = app->view_state;
    app->dictation = app::new_dictation_handle();
    // Taken before the message so the flag can be read whatever the handler does with
    // app->dictation.
    const app::SharedFlag stop = app->dictation->stop;
    view.recording = true;
    view.recording_level = 0.7f;
    run(UiMessage::Dictate{});
    EXPECT_TRUE(stop->load());
    EXPECT_FALSE(view.recording);
    EXPECT_EQ(view.recording_level, 0.0f);

    // While the recording is transcribed a second press changes nothing.
    stop->store(false);
    view.transcribing = true;
    run(UiMessage::Dictate{});
    EXPECT_FALSE(stop->load());
    EXPECT_TRUE(view.transcribing);
    // Without a handle and with transcribing off, the next press counts as a new start and reaches
    // the check for a key.
    app->dictation.reset();
    view.transcribing = false;

    // The default engine's provider has no key.
    run(UiMessage::Dictate{});
    ASSERT_TRUE(view.result.notice.has_value());
    EXPECT_EQ(view.result.notice->kind, 1);
    EXPECT_EQ(view.result.notice->text, i18n::tr("MicBtnTooltip"));
}

// A key marked as stored but not yet loaded is not a missing key: the press is remembered with its
// kind and row, and no hint appears.
TEST_F(SourceActionsTest, DictationWithAStoredKeyNotYetLoadedWaitsForTheKey) {
    build_app();
    auto& rows = app->view_state.settings.providers.rows;
    rows[0].has_api_key = true;  // the default engine is OpenAI's, row 0
    run(UiMessage::Dictate{});
    ASSERT_TRUE(app->speech_key_wait.has_value());
    EXPECT_EQ(app->speech_key_wait->kind, SpeechKind::Dictation);
    EXPECT_EQ(app->speech_key_wait->row, 0u);
    EXPECT_FALSE(app->view_state.result.notice.has_value());
}

}  // namespace
}  // namespace vellumary
