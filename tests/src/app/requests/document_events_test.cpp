// A page reading's events in the App: the source fills page by page, and the end shows the
// failure or the warnings; answers for other readings or pages are dropped.
#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "support/app_fixture.h"

namespace vellumary {
namespace {

constexpr std::size_t openai = 0;
constexpr uint64_t job = 7;

class DocumentEventsTest : public test::AppFixture {
protected:
    // The language is fixed to English because the notices are compared with English texts.
    App& build_app() {
        build();
        i18n::set_language("en");
        headless.settle([](toolkit::Ui&) {});
        return *app;
    }

    // A reading of the pages with these indexes, in the order given.
    void start_reading(std::vector<uint64_t> indexes, std::optional<DocumentDescription> description = std::nullopt) {
        std::vector<ScannedPage> pages;
        for (const uint64_t index : indexes) pages.push_back(ScannedPage{index, ScanFormat::Png, "", ""});
        App::PageJob reading;
        reading.job_id = job;
        reading.provider_id = "OpenAI";
        reading.page_count = pages.size();
        reading.parts = app::page_parts(pages);
        reading.texts.resize(reading.parts.size());
        reading.description = std::move(description);
        app->page_job = std::move(reading);
    }

    template <typename Event>
    void handle(Event event) {
        // on_event needs the frame's context, so the event is handled inside one headless frame.
        // It is moved out of the parameter, so the lambda is good for one run.
        headless.frame([&](toolkit::Ui&) { app->on_event(headless.context(), std::move(event)); });
    }

    static AppEvent::DocumentPartDone read(uint64_t page, std::string text, uint64_t id = job) {
        return {PageOutcome(std::move(text)), id, page};
    }
    // A page that failed to yield text is still an answer: it counts as done as well as failed.
    static AppEvent::DocumentPartDone unreadable(uint64_t page) {
        return {PageOutcome(std::unexpected(ImageError{ImageError::NoText{}})), job, page};
    }
};

TEST_F(DocumentEventsTest, FivePagesShowPagesTwoToFiveAndTheTextsSoFar) {
    build_app();
    start_reading({0, 1, 2, 3, 4}, DocumentDescription{"scan.pdf", 5, "Some pages are images.", false});
    app->view_state.source_text = "before";
    // This and the next two lines plant leftovers of earlier work, which must be gone once the
    // pages have been read.
    app->pending_key_start = PendingKeyStart{openai, false, false, KeyWaiter::Automatic};
    app->parked_image = ParkedImage{};
    app->image_send_prompt = "Send the image?";

    struct Step {
        AppEvent::DocumentPartDone event;
        uint64_t shown_page;
        const char* source;
    };
    // The shown page is the number of answers plus one, held at the page count: the first answer
    // shows 2, the fourth 5, and the fifth stays at 5. The source is joined in page order, not in
    // order of arrival, so index 2, coming last, lands between the texts of 0 and 4. The blank and
    // the unreadable page leave no gap, just one separator between neighbours.
    const Step steps[] = {
        {read(1, "  \n "), 2, "before"},  // a blank page changes no source
        {read(0, "Page one"), 3, "Page one"},
        {unreadable(3), 4, "Page one"},
        {read(4, "Page five\n"), 5, "Page one\n\nPage five\n"},
        {read(2, "Page three"), 5, "Page one\n\nPage three\n\nPage five\n"},
    };
    for (const Step& step : steps) {
        handle(step.event);
        const JobProgress& progress = app->view_state.result.job_progress;
        EXPECT_TRUE(progress.scanned_pages);
        EXPECT_EQ(progress.page_index, step.shown_page) << step.source;
        EXPECT_EQ(progress.page_count, 5u);
        EXPECT_EQ(app->view_state.source_text, step.source);
    }
    // The unreadable page is in both counts: five answers, one of them a failure.
    EXPECT_EQ(app->page_job->failed_pages, 1u);
    EXPECT_EQ(app->page_job->pages_done, 5u);
    // The description came with the first text, once.
    EXPECT_EQ(app->view_state.document_caption, "scan.pdf");
    EXPECT_EQ(app->document_pages, 5u);
    EXPECT_EQ(app->view_state.import_note, "Some pages are images.");
    EXPECT_TRUE(app->page_job->description->applied);
    EXPECT_EQ(app->view_state.result.notice, (StatusNotice{3, "Some pages are images.", {}}));
    EXPECT_EQ(app->pending_key_start.state, KeyWaiter::Nobody);
    EXPECT_FALSE(app->parked_image.has_value());
    EXPECT_EQ(app->image_send_prompt, std::nullopt);
    EXPECT_EQ(app->image_generation, 4u);
}

TEST_F(DocumentEventsTest, AnswersForOtherReadingsOrPagesChangeNothing) {
    build_app();
    start_reading({10, 11});
    app->view_state.source_text = "before";
    // Job 8 is not the running one and page 12 is not part of the reading, so neither answer may
    // count as progress.
    handle(read(10, "Ten", job + 1));
    handle(read(12, "Twelve"));
    EXPECT_EQ(app->page_job->pages_done, 0u);
    handle(read(11, "Eleven"));
    // The first answer settles a page. A second text does not replace it, and a late error neither
    // raises failed_pages nor takes the text away.
    handle(read(11, "Eleven again"));
    handle(unreadable(11));
    EXPECT_EQ(app->page_job->pages_done, 1u);
    EXPECT_EQ(app->page_job->failed_pages, 0u);
    EXPECT_EQ(app->view_state.source_text, "Eleven");

    // An end with another job's id must leave the running reading in place.
    handle(AppEvent::DocumentEnded{job + 1, nullptr});
    EXPECT_TRUE(app->page_job.has_value());
    // With no reading left even the matching job id is ignored, so a late end cannot turn the
    // state to Done.
    app->page_job.reset();
    handle(read(10, "Late"));
    handle(AppEvent::DocumentEnded{job, nullptr});
    EXPECT_EQ(app->view_state.source_text, "Eleven");
    EXPECT_EQ(app->view_state.result.job_state, JobState::Empty);
}

TEST_F(DocumentEventsTest, AGoodEndListsItsWarningsInOrder) {
    build_app();
    app->view_state.settings.general.clipboard_max_size_kb = 1;
    // Automatic translation is off so that the end of a reading sends no command, which the checks
    // after the loop rely on.
    app->view_state.settings.general.auto_translate_on_clipboard = false;
    // 600 characters outside the Basic Multilingual Plane: 1200 UTF-16 units, over 1024.
    std::string long_page;
    for (int i = 0; i < 600; ++i) long_page += "\U0001F600";
    struct Case {
        const char* name;
        std::optional<std::string> import_note;
        std::string page_text;
        bool page_fails;
        std::optional<std::string> notice;
    };
    const std::string too_long = "The text is too long to be translated: 1200 characters, the limit is 1024.";
    // The warnings come in a fixed order, one per line: import note, length, unreadable pages. The
    // length counts UTF-16 units, so the 600 characters, 2400 bytes in UTF-8, are reported as
    // 1200.
    const Case cases[] = {
        {"all three", "Read from the text layer.", long_page, true,
         "Read from the text layer.\n" + too_long + "\nPages without readable text: 1."},
        {"long only", std::nullopt, long_page, false, too_long},
        // 1000 characters of one unit each stay within the limit.
        {"within the limit", std::nullopt, std::string(1000, 'a'), false, std::nullopt},
        {"nothing read", std::nullopt, "", true, "Pages without readable text: 1."},
    };
    for (const Case& c : cases) {
        // A row need not answer both pages. In "long only" page 1 is still open at the end, and it
        // is not counted among the pages without readable text.
        start_reading({0, 1});
        // The app lives through all rows, so the note is set each time, also to clear the one
        // before.
        app->view_state.import_note = c.import_note;
        if (!c.page_text.empty()) handle(read(0, c.page_text));
        if (c.page_fails) handle(unreadable(1));
        // Seeded so that the check for empty marks has something to see removed.
        app->part_marks = {0, 3};
        handle(AppEvent::DocumentEnded{job, nullptr});
        const ResultState& result = app->view_state.result;
        EXPECT_FALSE(app->page_job.has_value()) << c.name;
        EXPECT_EQ(result.job_state, JobState::Done) << c.name;
        EXPECT_FALSE(result.job_progress.scanned_pages) << c.name;
        EXPECT_TRUE(app->part_marks.empty()) << c.name;
        // An empty optional means no notice at all, which differs from a notice with empty text.
        std::optional<std::string> shown;
        if (result.notice) {
            shown = result.notice->text;
            EXPECT_EQ(result.notice->kind, 3) << c.name;
        }
        EXPECT_EQ(shown, c.notice) << c.name;
    }
    // Nothing may be sent by either route, with or without the cache.
    EXPECT_TRUE(sent_of<EngineCommand::TranslateText>().empty());
    EXPECT_TRUE(sent_of<EngineCommand::TranslateTextWithCache>().empty());
}

TEST_F(DocumentEventsTest, AFailedEndShowsTheErrorWithItsActionKind) {
    build_app();
    struct Case {
        const char* name;
        JobError error;
        uint8_t kind;
        std::string text;
    };
    // The kind depends on the error: 1 for a missing provider, 3 for the other two. The import
    // note follows the error's text after a space, but a cancelled reading shows neither.
    const Case cases[] = {
        {"no provider", JobError::Image{ImageError{ImageError::NoProvider{}}}, 1,
         std::string(i18n::tr("ErrNoProvider")) + " Read from the text layer."},
        {"refused key", JobError::Provider{ProviderError::KeyRejected{401}}, 3, ""},
        {"cancelled", JobError::Provider{ProviderError::Cancelled{}}, 3, ""},
    };
    for (const Case& c : cases) {
        start_reading({0});
        app->view_state.import_note = "Read from the text layer.";
        handle(read(0, "Page one"));
        // A non-null error makes this a failed end; the good ends in the other tests pass nullptr.
        handle(AppEvent::DocumentEnded{job, std::make_shared<const JobError>(c.error)});
        const ResultState& result = app->view_state.result;
        EXPECT_EQ(result.job_state, JobState::Failed) << c.name;
        ASSERT_TRUE(result.notice.has_value()) << c.name;
        EXPECT_EQ(result.notice->kind, c.kind) << c.name;
        // An empty text column has two meanings. For "cancelled" the notice must really be empty;
        // for "refused key" the wording is left open and just the appended import note is checked.
        if (c.text.empty() && std::string_view(c.name) == "cancelled") {
            EXPECT_EQ(result.notice->text, "") << c.name;
        } else if (!c.text.empty()) {
            EXPECT_EQ(result.notice->text, c.text) << c.name;
        } else {
            EXPECT_TRUE(result.notice->text.ends_with(" Read from the text layer.")) << result.notice->text;
        }
        // Pages read before the failure stay in the source.
        EXPECT_EQ(app->view_state.source_text, "Page one") << c.name;
        EXPECT_FALSE(app->page_job.has_value()) << c.name;
    }
}

TEST_F(DocumentEventsTest, ReadPagesAreTranslatedWhenTheClipboardSettingAsks) {
    build_app();
    // Provider and key are in place, so the clipboard setting alone decides whether a translation
    // starts.
    app->view_state.settings.providers.provider_id = "OpenAI";
    row(openai).has_api_key = true;
    row(openai).key_text = SecretString("sk-1");
    for (const bool on : {false, true}) {
        // Sent commands pile up across rounds and would otherwise be counted again.
        services.sent.clear();
        app->view_state.settings.general.auto_translate_on_clipboard = on;
        start_reading({0});
        handle(read(0, "Bonjour tout le monde"));
        handle(AppEvent::DocumentEnded{job, nullptr});
        // Either command is a start, so the two are added and the test does not depend on whether
        // the cache is used.
        const std::size_t starts =
            sent_of<EngineCommand::TranslateText>().size() + sent_of<EngineCommand::TranslateTextWithCache>().size();
        EXPECT_EQ(starts, on ? 1u : 0u) << on;
    }
    // A reading that read nothing starts nothing.
    services.sent.clear();
    // The setting is still on from the last round, so it is the lack of text that keeps a
    // translation from starting.
    start_reading({0});
    handle(unreadable(0));
    handle(AppEvent::DocumentEnded{job, nullptr});
    EXPECT_TRUE(sent_of<EngineCommand::TranslateTextWithCache>().empty());
    EXPECT_TRUE(sent_of<EngineCommand::TranslateText>().empty());
}

}  // namespace
}  // namespace vellumary
