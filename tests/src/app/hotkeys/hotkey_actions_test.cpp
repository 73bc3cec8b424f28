// The hot-key events of the App without a window: which rule a press follows, what the selection
// read brings into the source pane, and what an ended in-place replacement shows. Threads go
// through a spawner of the test's own, commands to the fixture's sink.
#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "core/translate/interface_texts.h"
#include "src/display/widgets/text_layout.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"

namespace vellumary {
namespace {

using namespace std::chrono_literals;

// Indexes for row(), which reaches a provider's key and model settings. They must agree with the
// provider_id strings set beside them in the fixture.
constexpr std::size_t openai = 0;
constexpr std::size_t ollama = 4;
// The error text the spawner hands back; tests expect to find it in parentheses at the end of the
// log line.
constexpr std::string_view refusal = "Resource temporarily unavailable";

// Records the threads asked for; refuses one name; runs the capture's body at once when told.
struct TestSpawner {
    // A name is recorded before the refusal is checked, so a thread that could not start is listed
    // here too.
    std::vector<std::string> names;
    std::string refused;
    // Runs the body on the test's own thread inside the spawn call, so its event is already queued
    // when the press returns.
    bool run_capture = false;

    // The returned function holds a pointer to this object, so later changes to refused or
    // run_capture take effect without installing it again, and the object must not move meanwhile.
    // Apart from the capture case the body is dropped and an empty thread is returned: a
    // replacement therefore never runs here, and what a test sees after the press was done by the
    // press itself.
    threads::Spawner make() {
        return [this](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
            names.push_back(name);
            if (name == refused) return std::unexpected(std::string(refusal));
            if (run_capture && name == "vlm-selection") body();
            return std::thread([] {});
        };
    }
};

std::string text_of(std::string_view key) { return std::string(i18n::tr(key)); }

// Feeds events to the App inside frames of a headless interface. The helpers press, captured and
// ended build the three events under test and pass them through deliver; sent_of then reads back
// the commands, and spawner.names the threads asked for.
class HotkeyActions : public test::AppFixture {
protected:
    // Leaves a hidden window, English texts and a provider with a stored key, so a test has to
    // change only what it is about. The spawner goes in before the build, so that the App has it
    // from the start.
    void SetUp() override {
        i18n::set_language("en");
        services.spawn_thread = spawner.make();
        // A start to the tray: the window stays hidden until something brings it forward.
        build(true);
        (void)queue->drain();  // no tray: the start asked for its window
        app->view_state.settings.providers.provider_id = "OpenAI";
        row(openai).key_text = SecretString("sk-test");
        row(openai).has_api_key = true;
        headless.settle([](toolkit::Ui&) {});
        // Commands sent while building and settling must not count in tests that expect none. The
        // spawner's names are not cleared, so a thread started through it during setup would show
        // up in the exact comparisons of names.
        services.sent.clear();
    }

    template <typename Event>
    void deliver(Event event) {
        // The event is moved out in the callback, which therefore must run once per call; a second
        // run would deliver an emptied event.
        headless.frame([&](toolkit::Ui& ui) { app->on_event(ui.ctx(), std::move(event)); });
    }

    void press(HotkeyAction action) { deliver(AppEvent::RunAction{action}); }

    void captured(SelectionResult result, HotkeyAction action = HotkeyAction::Translate) {
        deliver(AppEvent::SelectionCaptured{std::move(result), action});
    }

    void ended(ReplaceReport report) { deliver(AppEvent::ReplaceEnded{std::move(report)}); }

    bool window_shown() const { return app->window_shown->load(); }

    // An image attached to the source, with its preview and the texture the source pane shows.
    void attach_image() {
        app->parked_image = ParkedImage{ImageItem{}, ParkedWait::Answer, 0};
        app->image_thumbnail = ImagePreview{1, 1, {0, 0, 0, 255}};
        app->source_image = App::SourceImage{nullptr, 48, 48};
    }

    [[nodiscard]] bool image_attached() const {
        // True while any of the three parts remains, so expecting false demands that the image,
        // its preview and its texture are all gone.
        return app->parked_image || app->image_thumbnail || app->source_image;
    }

    std::optional<StatusNotice> notice() const { return app->view_state.result.notice; }

    // The text requests sent, with their improve flags.
    std::vector<bool> started_improvements() const {
        // Cached requests come first and uncached ones after them, so with both kinds present the
        // list does not follow the order of sending.
        std::vector<bool> found;
        for (const auto* c : sent_of<EngineCommand::TranslateTextWithCache>()) found.push_back(c->request->improve);
        for (const auto* c : sent_of<EngineCommand::TranslateText>()) found.push_back(c->request->improve);
        return found;
    }

    std::vector<uint64_t> cancelled_jobs() const {
        std::vector<uint64_t> ids;
        for (const auto* c : sent_of<EngineCommand::CancelTranslation>()) ids.push_back(c->job_id);
        return ids;
    }

    // Sets only the id. With the other fields at their defaults the job counts as running, until a
    // test sets has_outcome.
    void make_text_job_current(uint64_t id) {
        App::TextJob job;
        job.job_id = id;
        app->text_job = job;
    }

    // A local provider, so that a start needs no key.
    void use_ollama() {
        app->view_state.settings.providers.provider_id = "Ollama";
        row(ollama).model = "model-1";
    }

    TestSpawner spawner;
};

// --- RunAction

TEST_F(HotkeyActions, AnyPressDuringAReplacementOnlyCancelsIt) {
    for (HotkeyAction action : {HotkeyAction::Translate, HotkeyAction::Improve, HotkeyAction::TranslateAndReplace}) {
        test::CapturedLog log(log::Level::Info);
        // Stands in for a replacement in progress. It has to succeed in each round, which is why
        // the loop ends with leave().
        ASSERT_TRUE(app->replace_state->try_enter());
        const ReplaceGate::CancelFlag flag = app->replace_state->cancel_flag();
        press(action);
        EXPECT_TRUE(flag->load());
        EXPECT_EQ(log.messages("Vellumary::app"),
                  std::vector<std::string>{"[Hotkey] pressed during an in-place replacement — cancelling it"});
        EXPECT_TRUE(spawner.names.empty());
        EXPECT_TRUE(services.sent.empty());
        EXPECT_FALSE(window_shown());
        // The counter moves when a replacement is started, so zero shows that the press meant only
        // a cancellation, even for TranslateAndReplace.
        EXPECT_EQ(app->replace_seq, 0U);
        app->replace_state->leave();
    }
}

// An assistant already on screen takes precedence over a replacement too: the press raises the
// window and goes no further, so no thread is asked for.
TEST_F(HotkeyActions, TheOpenAssistantIsBroughtBackForEveryAction) {
    app->view_state.screen = Screen::Assistant;
    for (HotkeyAction action : {HotkeyAction::Translate, HotkeyAction::TranslateAndReplace}) {
        test::CapturedLog log(log::Level::Info);
        // The previous round has shown the window, so it is hidden again to make this press prove
        // itself.
        app->window_shown->store(false);
        press(action);
        EXPECT_TRUE(window_shown());
        EXPECT_EQ(log.messages("Vellumary::app"),
                  std::vector<std::string>{"[Hotkey] pressed while the assistant is open — bringing it back"});
    }
    EXPECT_TRUE(spawner.names.empty());
    EXPECT_EQ(app->view_state.screen, Screen::Assistant);
}

// The assistant is offered when the probe found no key, but a replacement works in another
// program's window and goes on without it. It can start here because the provider's row still has
// has_api_key set by the fixture.
TEST_F(HotkeyActions, ADueAssistantOpensForTheWindowsActionsButNotForTheReplacement) {
    struct Case {
        HotkeyAction action;
        bool opens;
        std::vector<std::string> threads;
    };
    const Case cases[] = {
        {HotkeyAction::Translate, true, {}},
        {HotkeyAction::Improve, true, {}},
        {HotkeyAction::TranslateAndReplace, false, {"vlm-replace"}},
    };
    for (const Case& c : cases) {
        app->view_state.screen = Screen::Main;
        // An opened assistant changes the screen and may count as offered, so both are put back
        // before the next action.
        app->assistant_offered = false;
        app->key_probe_result = 0;  // no key stored anywhere, and no local model chosen
        row(ollama).model.reset();
        app->window_shown->store(false);
        spawner.names.clear();
        test::CapturedLog log(log::Level::Info);
        press(c.action);
        EXPECT_EQ(app->view_state.screen == Screen::Assistant, c.opens) << static_cast<int>(c.action);
        EXPECT_EQ(window_shown(), c.opens);
        EXPECT_EQ(spawner.names, c.threads);
        if (c.opens) {
            EXPECT_EQ(log.messages("Vellumary::app"),
                      std::vector<std::string>{"[Hotkey] pressed while the assistant is due — opening it"});
        }
        // The replacement round leaves the gate claimed and its thread body never runs, so the
        // test has to release it. Otherwise a following press would be taken as a cancellation.
        app->replace_state->pre_entered.store(false);
        app->replace_state->leave();
    }
}

TEST_F(HotkeyActions, ATranslateOrImprovePressReadsTheSelectionOnItsOwnThread) {
    // The capture body runs within the press, so the queue can be read right afterwards without
    // waiting for a thread.
    spawner.run_capture = true;
    app->view_state.settings.general.preconnect = true;
    // The setting reaches the reader as its copy argument and also appears in the log line; with
    // the fixture's settings untouched the log says "copy true".
    app->view_state.settings.general.auto_copy_on_hotkey = false;
    const auto pressed_at = std::chrono::steady_clock::time_point(5s);
    // A fixed clock makes the recorded press time an exact value to compare with.
    app->clock_now = [pressed_at] { return pressed_at; };
    std::vector<bool> copy_flags;
    app->selection_reader = [&copy_flags](bool copy) -> SelectionResult {
        copy_flags.push_back(copy);
        // The blanks around the text are deliberate: the queued event must carry them unchanged,
        // as trimming is not the reader's task.
        return "  the selection \n";
    };
    test::CapturedLog log(log::Level::Info);
    press(HotkeyAction::Improve);

    EXPECT_EQ(spawner.names, std::vector<std::string>{"vlm-selection"});
    EXPECT_EQ(copy_flags, std::vector<bool>{false});
    EXPECT_EQ(queue->drain(), (std::vector<AppEvent>{
                                  AppEvent::SelectionCaptured{"  the selection \n", HotkeyAction::Improve}}));
    EXPECT_EQ(log.messages("Vellumary::app"),
              std::vector<std::string>{"[Hotkey] Improve — reading the selection (copy false)"});
    EXPECT_EQ(app->hotkey_pressed_at, pressed_at);
    // The connection is opened while the selection is read; the window stays where it is.
    const auto warm = sent_of<EngineCommand::WarmUp>();
    // Stops before warm[0] is read if nothing was sent. Exactly one warm-up is expected per press,
    // caused by the preconnect setting above.
    ASSERT_EQ(warm.size(), 1U);
    EXPECT_TRUE(warm[0]->request->keep_alive);
    EXPECT_FALSE(window_shown());
    // The reader the App was given serves one capture.
    EXPECT_FALSE(app->selection_reader);
}

// With no capture there will be no SelectionCaptured event to bring the window forward, so the
// press has to show it itself. The empty queue confirms that no such event is on its way.
TEST_F(HotkeyActions, ACaptureThreadThatCannotStartIsLoggedAndBringsTheWindow) {
    spawner.refused = "vlm-selection";
    test::CapturedLog log(log::Level::Info);
    press(HotkeyAction::Translate);
    EXPECT_EQ(log.messages("Vellumary::app"),
              (std::vector<std::string>{"[Hotkey] Translate — reading the selection (copy true)",
                                        "the selection could not be read (Resource temporarily unavailable)"}));
    EXPECT_TRUE(window_shown());
    EXPECT_TRUE(queue->drain().empty());
}

// The spawner drops the thread's body, so busy and pre_entered can only have been set by the
// press. Claiming the gate before the thread runs leaves no gap in which a second press could
// start another replacement.
TEST_F(HotkeyActions, AReplacementStartClaimsTheGateAndLeavesTheWindowHidden) {
    press(HotkeyAction::TranslateAndReplace);
    EXPECT_EQ(spawner.names, std::vector<std::string>{"vlm-replace"});
    EXPECT_EQ(app->replace_seq, 1U);
    EXPECT_TRUE(app->replace_state->busy());
    EXPECT_TRUE(app->replace_state->pre_entered.load());
    EXPECT_FALSE(window_shown());
    EXPECT_FALSE(notice().has_value());
    EXPECT_TRUE(queue->drain().empty());
}

TEST_F(HotkeyActions, AReplacementIsRefusedWhileTheWindowTranslates) {
    make_text_job_current(7);
    test::CapturedLog log(log::Level::Info);
    press(HotkeyAction::TranslateAndReplace);
    EXPECT_EQ(log.messages("Vellumary::app"), std::vector<std::string>{"[Replace] refused — the window is translating"});
    EXPECT_TRUE(window_shown());
    EXPECT_TRUE(spawner.names.empty());
    EXPECT_EQ(app->replace_seq, 0U);
    // The refusal must leave the window's own job running, so no cancel command may be sent.
    EXPECT_TRUE(cancelled_jobs().empty());
    EXPECT_FALSE(app->replace_state->busy());

    // A job that ended or was cancelled no longer stands in the way.
    app->text_job->has_outcome = true;
    press(HotkeyAction::TranslateAndReplace);
    EXPECT_EQ(spawner.names, std::vector<std::string>{"vlm-replace"});
}

// Covers two ways to lack a provider, an id that matches none and a known one whose key is
// missing. Both give the NoProvider notice of kind 1, and the check comes before the gate is
// claimed or the counter moves.
TEST_F(HotkeyActions, WithoutAUsableProviderTheReplacementShowsWhyAndStartsNothing) {
    for (const char* id : {"Nobody", "OpenAI"}) {
        app->view_state.settings.providers.provider_id = id;
        row(openai).has_api_key = false;  // OpenAI needs a key that is not stored
        app->window_shown->store(false);
        press(HotkeyAction::TranslateAndReplace);
        EXPECT_TRUE(window_shown()) << id;
        ASSERT_TRUE(notice().has_value()) << id;
        EXPECT_EQ(notice()->kind, 1) << id;
        EXPECT_EQ(notice()->text,
                  errors::translate_error_text(TranslateError::NoProvider{}, errors::interface_texts()));
    }
    EXPECT_TRUE(spawner.names.empty());
    EXPECT_EQ(app->replace_seq, 0U);
    EXPECT_FALSE(app->replace_state->busy());
}

TEST_F(HotkeyActions, AKeyStoredButNotLoadedLetsTheReplacementStart) {
    // Only the loaded text is emptied; has_api_key stays true, and that flag is what decides here.
    // Requiring the text would refuse a replacement whose key merely has not been read yet.
    row(openai).key_text.clear();
    press(HotkeyAction::TranslateAndReplace);
    EXPECT_EQ(spawner.names, std::vector<std::string>{"vlm-replace"});
    EXPECT_FALSE(notice().has_value());
}

TEST_F(HotkeyActions, AReplacementThreadThatCannotStartFreesTheGateAndShowsTheWindowNextFrame) {
    spawner.refused = "vlm-replace";
    test::CapturedLog log;
    press(HotkeyAction::TranslateAndReplace);
    EXPECT_EQ(log.messages("Vellumary::app::policy"),
              std::vector<std::string>{"the replacement's thread could not start (Resource temporarily unavailable)"});
    // Both marks must be undone after the failed start. With the gate still busy, the next press
    // would cancel a replacement that does not exist instead of starting one.
    EXPECT_FALSE(app->replace_state->busy());
    EXPECT_FALSE(app->replace_state->pre_entered.load());
    // The number is taken before the thread is asked for, so a failed start uses it up.
    EXPECT_EQ(app->replace_seq, 1U);
    // The window is requested through the queue and not shown within the press, which is why the
    // test looks for the event and not at window_shown.
    EXPECT_EQ(queue->drain(), std::vector<AppEvent>{AppEvent{AppEvent::ShowWindow{}}});

    // The next press can try again.
    spawner.refused.clear();
    press(HotkeyAction::TranslateAndReplace);
    EXPECT_TRUE(app->replace_state->busy());
}

// --- SelectionCaptured

TEST_F(HotkeyActions, ACaptureThatFoundNothingShowsItsStatusText) {
    struct Case {
        SelectionError error;
        std::string_view key;
        // NothingCopied leaves the cached mark of the displayed result alone, while the other
        // errors clear it.
        bool result_cached_after;
    };
    const Case cases[] = {
        {SelectionError::NothingCopied, "StatusClipboardEmpty", true},
        {SelectionError::ClipboardBusy, "StatusCopyFailed", false},
        {SelectionError::AccessibilityDenied, "StatusAccessibilityDenied", false},
        {SelectionError::KeystrokesUnsupported, "HotkeyReplaceWayland", false},
        {SelectionError::OwnWindow, "StatusReplaceOwnWindow", false},
        {SelectionError::KeystrokesRefused, "StatusReplaceRefused", false},
    };
    app->view_state.source_text = "kept";
    for (const Case& c : cases) {
        app->window_shown->store(false);
        // Set anew in each round, since an earlier error may have cleared it and the next check
        // would then prove nothing.
        app->view_state.result_cached = true;
        captured(std::unexpected(c.error));
        ASSERT_TRUE(notice().has_value()) << c.key;
        EXPECT_EQ(*notice(), (StatusNotice{3, text_of(c.key), ""}));
        EXPECT_EQ(app->view_state.result_cached, c.result_cached_after) << c.key;
        EXPECT_TRUE(window_shown()) << c.key;
    }
    EXPECT_EQ(app->view_state.source_text, "kept");
    EXPECT_TRUE(services.sent.empty());
}

TEST_F(HotkeyActions, ABlankSelectionIsNothingCopied) {
    app->view_state.source_text = "kept";
    // Contains U+3000 and U+00A0 besides ASCII blanks, so neither an emptiness check nor an
    // ASCII-only trim would recognise it as blank.
    captured(" \n\t\u3000\u00a0");
    EXPECT_EQ(notice(), (StatusNotice{3, text_of("StatusClipboardEmpty"), ""}));
    EXPECT_EQ(app->view_state.source_text, "kept");
    EXPECT_TRUE(services.sent.empty());
}

TEST_F(HotkeyActions, TheReadTimeIsLoggedFromThePressInWholeMilliseconds) {
    const auto pressed_at = std::chrono::steady_clock::time_point(10s);
    app->hotkey_pressed_at = pressed_at;
    // 42,999 microseconds are 42.999 milliseconds; the log must show 42, so the value is cut off
    // and not rounded to 43.
    app->clock_now = [pressed_at] { return pressed_at + 42'999us; };
    test::CapturedLog log(log::Level::Info);
    captured("words");
    // The first capture has used up the press time, so this one has no start to measure from and
    // logs a question mark in place of a duration that would be wrong.
    captured(std::unexpected(SelectionError::ClipboardBusy));
    EXPECT_EQ(log.messages("Vellumary::app"), (std::vector<std::string>{"[Hotkey] selection read in 42 ms → ok",
                                                                       "[Hotkey] selection read in ? → error"}));
    EXPECT_FALSE(app->hotkey_pressed_at.has_value());
}

TEST_F(HotkeyActions, TheTranslateHotKeyOnTheSameBytesTranslatesNothingButImproveGoesAhead) {
    use_ollama();
    // Automatic translation is on, so the missing request for the unchanged text must come from
    // the comparison and not from the setting.
    app->view_state.settings.general.auto_translate_on_clipboard = true;
    app->view_state.source_text = "Hello there";
    captured("Hello there", HotkeyAction::Translate);
    EXPECT_EQ(notice(), (StatusNotice{3, text_of("StatusSourceUnchanged"), ""}));
    EXPECT_TRUE(services.sent.empty());

    // The same text is still worth sending for an improvement, as that is a different request; its
    // flag arrives as true.
    captured("Hello there", HotkeyAction::Improve);
    EXPECT_EQ(started_improvements(), std::vector<bool>{true});
    EXPECT_EQ(app->view_state.source_text, "Hello there");

    // One byte more is another text.
    services.sent.clear();
    // The trailing space makes the text differ. The comparison is exact and ignores no blanks, so
    // a translation starts.
    captured("Hello there ", HotkeyAction::Translate);
    EXPECT_EQ(started_improvements(), std::vector<bool>{false});
}

TEST_F(HotkeyActions, TheTranslateHotKeyTranslatesOnlyWithAutomaticTranslationOn) {
    use_ollama();
    for (bool automatic : {false, true}) {
        services.sent.clear();
        app->view_state.settings.general.auto_translate_on_clipboard = automatic;
        // The text differs between rounds because the first one becomes the source even though
        // nothing is sent. Repeating it would hit the unchanged check and hide the effect of the
        // setting.
        captured(automatic ? "second text" : "first text");
        EXPECT_EQ(started_improvements().size(), automatic ? 1U : 0U) << automatic;
    }
}

TEST_F(HotkeyActions, ASelectionReplacesTheSourceAndEverythingThatBelongedToTheOldOne) {
    // With automatic translation off no new request follows, so the cancellations seen at the end
    // belong to the old source alone.
    app->view_state.settings.general.auto_translate_on_clipboard = false;
    auto& view = app->view_state;
    // From here on each piece of state tied to the old source gets a value different from its
    // cleared one, so that a field missed by the reset shows. A new field of this kind should be
    // set here and checked below.
    view.source_text = "old";
    view.document_caption = "report.pdf";
    view.import_name = "report.pdf";
    view.import_note = "(2 pages left out)";
    view.result_paragraphs = {"old answer"};
    view.result_full_text = "old answer";
    view.result_cached = true;
    view.result.notice = StatusNotice{0, "failed", ""};
    view.result.job_stats = JobStats{};
    view.result.detected_language = "de";
    view.result.job_state = JobState::Failed;
    app->document_pages = 12;
    app->image_send_prompt = "send?";
    app->pdf_send_prompt = "send pages?";
    app->parked_pages = ParkedPages{};
    attach_image();
    app->typing_deadline = std::chrono::steady_clock::now();
    app->pending_key_start.state = KeyWaiter::Automatic;
    make_text_job_current(3);
    app->page_job = App::PageJob{};
    app->page_job->job_id = 4;
    // Read beforehand, because the checks ask for a step of exactly one and not for a fixed value.
    const uint64_t imports = app->import_generation;
    const uint64_t images = app->image_generation;

    captured("  new words\n");

    // The source keeps its blanks and line break; they matter only when deciding whether the
    // selection is blank.
    EXPECT_EQ(view.source_text, "  new words\n");
    EXPECT_FALSE(view.document_caption || view.import_name || view.import_note);
    EXPECT_TRUE(view.result_paragraphs.empty());
    EXPECT_FALSE(view.result_full_text.has_value());
    EXPECT_FALSE(view.result_cached);
    EXPECT_FALSE(view.result.notice || view.result.job_stats || view.result.detected_language);
    // The failed state of the old job must not outlive its text, so the status returns to Done
    // although no job has run.
    EXPECT_EQ(view.result.job_state, JobState::Done);
    EXPECT_FALSE(app->document_pages || app->image_send_prompt || app->pdf_send_prompt || app->parked_pages);
    EXPECT_FALSE(image_attached());
    EXPECT_FALSE(app->typing_deadline.has_value());
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody);
    EXPECT_EQ(app->import_generation, imports + 1);
    EXPECT_EQ(app->image_generation, images + 1);
    EXPECT_TRUE(app->document_readers->stop.load());
    EXPECT_FALSE(app->page_job.has_value());
    std::vector<uint64_t> ids = cancelled_jobs();
    // The text job and the page job may be cancelled in either order, so the ids are sorted before
    // comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint64_t>{3, 4}));
    EXPECT_TRUE(started_improvements().empty());
    EXPECT_TRUE(window_shown());
}

// --- ReplaceEnded

TEST_F(HotkeyActions, SilentEndingsAndCodesThisDesktopNeverSendsChangeNothing) {
    app->view_state.source_text = "kept";
    // The reports carry both texts, yet nothing reaches the panes: the outcome alone decides.
    // Numbers are cast to the enumeration on purpose, to include codes the handler must ignore.
    for (uint8_t code : {0, 1, 2, 9, 10, 13, 255}) {
        ended(ReplaceReport{static_cast<ReplaceOutcome>(code), "selected", "translated", std::nullopt});
        // Converted to int because a uint8_t would be printed as a character.
        EXPECT_FALSE(window_shown()) << int(code);
    }
    EXPECT_EQ(app->view_state.source_text, "kept");
    EXPECT_TRUE(app->view_state.result_paragraphs.empty());
    EXPECT_FALSE(notice().has_value());
    EXPECT_TRUE(services.sent.empty());
}

TEST_F(HotkeyActions, EachEndingThatReachesTheWindowShowsItsNotice) {
    // Comes from the translation error texts and not from a status key, as this ending is worded
    // like a failed translation.
    const std::string echoed = errors::translate_error_text(TranslateError::SourceEchoed{}, errors::interface_texts());
    struct Case {
        ReplaceOutcome outcome;
        std::string text;
        // SourceEchoed is the one ending in this table that resets last_was_improvement; the
        // others leave it as it was.
        bool improve_kept;
    };
    const Case cases[] = {
        {ReplaceOutcome::NothingSelected, text_of("StatusClipboardEmpty"), true},
        {ReplaceOutcome::TooLong, text_of("StatusReplaceTooLong"), true},
        {ReplaceOutcome::WindowChanged, text_of("StatusReplaceNotPasted"), true},
        {ReplaceOutcome::ClipboardFailed, text_of("StatusCopyFailed"), true},
        {ReplaceOutcome::SourceEchoed, echoed, false},
        {ReplaceOutcome::OwnWindow, text_of("StatusReplaceOwnWindow"), true},
        {ReplaceOutcome::KeystrokesRefused, text_of("StatusReplaceRefused"), true},
    };
    for (const Case& c : cases) {
        app->window_shown->store(false);
        app->last_was_improvement = true;
        app->view_state.result_cached = true;
        // Without texts in the report only the notice and the flags can change, which keeps this
        // test apart from filling the panes.
        ended(ReplaceReport{c.outcome, std::nullopt, std::nullopt, std::nullopt});
        const int code = static_cast<int>(c.outcome);
        EXPECT_TRUE(window_shown()) << code;
        EXPECT_EQ(notice(), (StatusNotice{3, c.text, ""})) << code;
        EXPECT_EQ(app->last_was_improvement, c.improve_kept) << code;
        EXPECT_FALSE(app->view_state.result_cached) << code;
    }
}

TEST_F(HotkeyActions, AFailedTranslationIsShownAsTheWindowShowsAFailedJob) {
    struct Case {
        // May be absent: a failed report without an error is then shown as an empty
        // TranslateError::Message.
        std::optional<TranslateError> error;
        TranslateError shown;
        uint8_t kind;
    };
    // The notice kind follows the error: 1 for a rejected key, 3 for an unavailable network, 0 for
    // a timeout and for a report that names no error.
    const Case cases[] = {
        {TranslateError::KeyRejected{"OpenAI"}, TranslateError::KeyRejected{"OpenAI"}, 1},
        {TranslateError::Timeout{}, TranslateError::Timeout{}, 0},
        {TranslateError::NetworkUnavailable{}, TranslateError::NetworkUnavailable{}, 3},
        {std::nullopt, TranslateError::Message{}, 0},  // "ErrTranslationFailed"
    };
    for (const Case& c : cases) {
        app->last_was_improvement = true;
        ended(ReplaceReport{ReplaceOutcome::TranslationFailed, "the selection", std::nullopt, c.error});
        const std::string text = errors::translate_error_text(c.shown, errors::interface_texts());
        EXPECT_EQ(notice(), (StatusNotice{c.kind, text, ""})) << text;
        EXPECT_EQ(app->view_state.result.job_state, JobState::Failed) << text;
        EXPECT_FALSE(app->last_was_improvement) << text;
        // The selection is put into the source pane even though its translation failed, so the
        // user's text is at hand in the window.
        EXPECT_EQ(app->view_state.source_text, "the selection");
    }
    // Ties the fallback to its wording. The loop computes its expected text with the same function
    // and would not notice a change there.
    EXPECT_EQ(errors::translate_error_text(TranslateError::Message{}, errors::interface_texts()),
              text_of("ErrTranslationFailed"));
}

TEST_F(HotkeyActions, AnEndingWithTextsFillsBothPanesButStartsNothing) {
    use_ollama();
    // A usable provider and automatic translation would normally start a request for a new source,
    // so the absence of one below is due to the ending itself.
    app->view_state.settings.general.auto_translate_on_clipboard = true;
    // Neither Done, which a captured selection sets, nor Failed, which a failed translation sets,
    // so either of those paths would show.
    app->view_state.result.job_state = JobState::Cancelled;
    app->view_state.result_paragraphs = {"old"};
    app->view_state.document_caption = "notes.txt";
    app->part_marks = {0, 4};
    attach_image();
    make_text_job_current(9);
    ended(ReplaceReport{ReplaceOutcome::WindowChanged, "  Hello world\n", "Bonjour\nle monde", std::nullopt});
    EXPECT_EQ(app->view_state.source_text, "  Hello world\n");
    // The earlier source's image and the part marks of the earlier answer go.
    EXPECT_FALSE(image_attached());
    EXPECT_TRUE(app->part_marks.empty());
    // The answer is stored twice: split at the line break for display, and whole, with the break,
    // as the full text.
    EXPECT_EQ(app->view_state.result_paragraphs, widgets::split_lines("Bonjour\nle monde"));
    EXPECT_EQ(app->view_state.result_full_text, "Bonjour\nle monde");
    EXPECT_FALSE(app->view_state.document_caption.has_value());
    // The status line keeps its state; only the notice changes.
    EXPECT_EQ(app->view_state.result.job_state, JobState::Cancelled);
    // The window's running job belongs to the source that was just replaced, so its late answer
    // must not land beside the new text.
    EXPECT_EQ(cancelled_jobs(), std::vector<uint64_t>{9});
    EXPECT_TRUE(started_improvements().empty());

    // A selection alone empties the result.
    ended(ReplaceReport{ReplaceOutcome::TooLong, "long text", std::nullopt, std::nullopt});
    EXPECT_EQ(app->view_state.source_text, "long text");
    EXPECT_TRUE(app->view_state.result_paragraphs.empty());
    EXPECT_FALSE(app->view_state.result_full_text.has_value());
}

}  // namespace
}  // namespace vellumary
