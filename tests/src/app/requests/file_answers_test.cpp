// Offered files and the dialogs in a headless App: the examination and import answers as the
// frame takes them, the text that an import puts into the source, the dialogs' guards, and the
// real road from the dialog program through the examination and import into the source.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <latch>
#include <thread>

#include "core/i18n/i18n.h"
#include "core/translate/errors.h"
#include "core/translate/interface_texts.h"
#include "support/app_fixture.h"
#include "support/captured_log.h"
#include "support/fake_zenity.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the App one headless frame at a time and checks what offered files and dialogs do to its
// state. Tests either drop paths or dispatch a UiMessage, which starts named worker threads, or
// push an answer stamped with the App's current generations straight into a queue. A later frame
// takes the answers through take_worker_replies: a document that passes the examination starts an
// import, and an import ends in the source text, a notice or a question about scanned pages. The
// fixture notes the name of each thread asked for, so tests can follow the road taken. build_app
// has to come first.
constexpr std::string_view refusal = "Resource temporarily unavailable";

class FileAnswersTest : public test::AppFixture {
protected:
    App& build_app() {
        // The name is noted before the refusal is decided, so `started` also lists threads that
        // never ran. A refused name gets the error text back in place of a thread; other names run
        // on real threads.
        services.spawn_thread = [this](std::string name, std::function<void()> body)
            -> std::expected<std::thread, std::string> {
            started.push_back(name);
            if (name == refused) return std::unexpected(std::string(refusal));
            return threads::spawn(std::move(name), std::move(body));
        };
        build();
        // Several tests compare notices with literal English sentences, so the language is fixed
        // here.
        i18n::set_language("en");
        // Translations started by an import are tested on their own.
        app->view_state.settings.general.auto_translate_on_clipboard = false;
        // A fixed clock for proposed file names. tm_year counts from 1900 and tm_mon from 0, so
        // 126 and 0 mean January 2026, and the whole reads 2 January 2026, 08:05, seen later as
        // 20260102-0805.
        app->local_time = [] {
            std::tm time{};
            time.tm_year = 126;
            time.tm_mon = 0;
            time.tm_mday = 2;
            time.tm_hour = 8;
            time.tm_min = 5;
            return time;
        };
        headless.settle([](toolkit::Ui&) {});
        return *app;
    }

    // A provider that reads pages, with its key at hand.
    void use_vision_provider() {
        app->view_state.settings.providers.provider_id = "OpenAI";
        row(0).has_api_key = true;
        row(0).key_text = SecretString("sk-vision");
    }

    // Takes the answers that are waiting and does not wait for workers. One call is enough for an
    // answer that a test pushed itself; answers from real threads need take_until.
    void take() {
        headless.frame([&](toolkit::Ui&) { app->take_worker_replies(headless.context()); });
    }

    // Frames until `done` holds; the workers answer on threads of their own.
    bool take_until(const std::function<bool()>& done) {
        // At 10 ms a round this gives the workers about ten seconds. The condition is checked
        // after a frame, so even one that already holds costs a frame, and running out of rounds
        // returns false for the caller to assert on.
        for (int i = 0; i < 1000; ++i) {
            take();
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void in_frame(const std::function<void(toolkit::Context&)>& work) {
        headless.frame([&](toolkit::Ui&) { work(headless.context()); });
    }

    // The paths are moved away inside the frame, so the body counts on being run once.
    void drop(std::vector<fs::path> paths) {
        in_frame([&](toolkit::Context& context) { app->examine_drop(context, std::move(paths)); });
    }

    void dispatch(UiMessage::Value value) {
        in_frame([&](toolkit::Context& context) { app->dispatch(context, {UiMessage{std::move(value)}}); });
    }

    // The tickets are read at the moment of the call. An answer built here before a drop or an
    // edit is therefore stale once that has happened, while one built afterwards counts as
    // current.
    ExaminationAnswer document_answer(const fs::path& path, uint64_t ignored = 0) const {
        ExaminationAnswer answer;
        answer.kind = ExaminationAnswer::Kind::Document;
        answer.path = path;
        answer.name = path.string();
        answer.ignored = ignored;
        answer.import_ticket = app->import_generation;
        answer.examination_ticket = app->examination_generation;
        return answer;
    }

    // Carries the import ticket alone, as the examination is over by this stage. The path is just
    // a name that ends up as the document's caption; the text comes from the caller.
    ImportAnswer text_answer(ImportedText text, uint64_t ignored = 0) const {
        return ImportAnswer{"/docs/notes.md", std::move(text), app->import_generation, ignored};
    }

    static ImportedText ok_text(std::string text) {
        ImportedText imported;
        imported.text = std::move(text);
        return imported;
    }

    // Gives the text alone, so that a test can compare it directly with a sentence or with
    // std::nullopt.
    [[nodiscard]] std::optional<std::string> notice() const {
        const auto& shown = app->view_state.result.notice;
        return shown ? std::optional(shown->text) : std::nullopt;
    }

    fs::path file(const std::string& name, std::string_view bytes) {
        test::write_file(files / name, bytes);
        return files / name;
    }

    std::vector<std::string> started;
    // Left empty it matches none of the thread names used here, so all of them start.
    std::string refused;
    test::TempDir files;
};

// --- The examination

TEST_F(FileAnswersTest, ADropStartsTheExaminationAndShowsTheFirstPathAtOnce) {
    build_app();
    app->view_state.import_note = "kept warning";
    // Cleared by hand, so that the true seen below can only come from the drop. The copy taken
    // next keeps hold of the object that was current before the drop, whichever one the App holds
    // afterwards.
    app->document_readers->stop.store(false);
    const auto readers = app->document_readers;
    const uint64_t image_ticket = app->image_generation;
    drop({files / "first.txt", files / "second.txt"});
    // Two paths still make one thread: the offer is examined as a whole. The first path is on view
    // before any answer has been taken.
    EXPECT_EQ(started, std::vector<std::string>{"vlm-probe"});
    EXPECT_TRUE(readers->stop.load());
    EXPECT_EQ(app->view_state.import_name, (files / "first.txt").string());
    EXPECT_EQ(app->image_generation, image_ticket + 1);
    // The note was set before the drop, and the drop brings it back as the notice instead of
    // clearing it.
    EXPECT_EQ(notice(), "kept warning");

    drop({});  // nothing offered: nothing happens
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(FileAnswersTest, OnlyTheNewestExaminationsAnswerIsUsed) {
    build_app();
    drop({files / "first.txt"});
    // Read between the two drops, so these are the first drop's tickets.
    const uint64_t first_import = app->import_generation;
    const uint64_t first_examination = app->examination_generation;
    drop({files / "second.txt"});
    // document_answer stamps the current tickets, which belong to the second drop, so both are put
    // back to the first drop's.
    ExaminationAnswer stale = document_answer(files / "first.txt");
    stale.import_ticket = first_import;
    stale.examination_ticket = first_examination;
    // Let the real probes answer first, then put the stale one behind them.
    ASSERT_TRUE(take_until([&] { return started.size() >= 3; }));
    app->examination_answers->push(stale);
    take();
    // Had the stale answer been used, a second "vlm-import" would stand at the end.
    EXPECT_EQ(started, (std::vector<std::string>{"vlm-probe", "vlm-probe", "vlm-import"}));
}

TEST_F(FileAnswersTest, AnEditedSourceMakesTheRunningExaminationStale) {
    build_app();
    // The file really exists, so a missing document cannot be the reason why no import starts.
    test::write_file(files / "notes.txt", "imported");
    app->examination_answers->push(document_answer(files / "notes.txt"));
    // The edit has to fall between the push and the take. Made earlier, it would already be
    // reflected in the tickets that document_answer reads, and the answer would count as current.
    in_frame([&](toolkit::Context& context) { app->on_source_edited(context, std::chrono::steady_clock::now()); });
    take();
    EXPECT_TRUE(started.empty());

    // And an import answer that was under way when the source changed is dropped too.
    app->import_answers->push(text_answer(ok_text("late")));
    // The text is changed first and the App told of it afterwards. Without the check of the
    // ticket, "late" would replace "typed" in the next frame.
    app->view_state.source_text = "typed";
    in_frame([&](toolkit::Context& context) { app->on_source_edited(context, std::chrono::steady_clock::now()); });
    take();
    EXPECT_EQ(app->view_state.source_text, "typed");
}

TEST_F(FileAnswersTest, ARefusalOrATooLargeImageEndsTheReadingWithItsNotice) {
    build_app();
    app->view_state.import_name = "/d/x";
    ExaminationAnswer folder;
    folder.kind = ExaminationAnswer::Kind::Refused;
    folder.key = "ErrImportFolder";
    // Both tickets must be current, or the answer would be dropped as stale and no notice would
    // appear.
    folder.import_ticket = app->import_generation;
    folder.examination_ticket = app->examination_generation;
    app->examination_answers->push(folder);
    take();
    EXPECT_EQ(app->view_state.import_name, std::nullopt);
    EXPECT_EQ(notice(), "A folder cannot be translated. Drop a file instead.");

    // The copy keeps its tickets and is still accepted, so taking a refusal does not move the
    // generations on. It also keeps the folder's key, yet the notice is the image's own: here the
    // kind decides.
    ExaminationAnswer large = folder;
    large.kind = ExaminationAnswer::Kind::ImageTooLarge;
    app->examination_answers->push(large);
    take();
    EXPECT_EQ(notice(), "This image is too large to be sent to OpenAI.");
}

TEST_F(FileAnswersTest, ThreadsThatCannotStartLeaveTheLockedNotice) {
    build_app();
    test::CapturedLog log;
    refused = "vlm-probe";
    drop({files / "notes.txt"});
    EXPECT_EQ(app->view_state.import_name, std::nullopt);
    EXPECT_EQ(notice(), i18n::tr("ErrImportLocked"));

    // Pushing a finished examination skips the probe, so that the import's thread is the one
    // refused. The name is set by hand because no drop has set it.
    refused = "vlm-import";
    // Both halves expect the same sentence; without the reset the first one's notice would satisfy
    // the second check.
    app->view_state.result.notice.reset();
    app->view_state.import_name = "notes.txt";
    app->examination_answers->push(document_answer(files / "notes.txt"));
    take();
    EXPECT_EQ(app->view_state.import_name, std::nullopt);
    EXPECT_EQ(notice(), i18n::tr("ErrImportLocked"));
    // The system's reason goes to the log, one line for each refused thread, while the user sees
    // just the locked notice.
    EXPECT_EQ(log.messages("Vellumary::app"),
              (std::vector<std::string>{"the examination's thread could not start (Resource temporarily unavailable)",
                                        "the import's thread could not start (Resource temporarily unavailable)"}));
}

// --- Import answers

TEST_F(FileAnswersTest, ATextImportReplacesTheSourceWithItsWarningsInTheirOrder) {
    build_app();
    app->view_state.source_text = "earlier";
    // An earlier result belongs to the earlier source, so the import has to empty it.
    app->view_state.result_paragraphs = {"an earlier result"};
    app->view_state.import_name = "/docs/notes.md";
    const auto readers = app->document_readers;
    ImportedText imported = ok_text("Bonjour");
    imported.fallback_encoding = true;
    imported.structured_data = true;
    imported.scans_omitted = 3;
    app->import_answers->push(text_answer(imported, 2));
    take();
    EXPECT_EQ(app->view_state.source_text, "Bonjour");
    EXPECT_TRUE(app->view_state.result_paragraphs.empty());
    EXPECT_EQ(app->view_state.import_name, std::nullopt);
    EXPECT_EQ(app->view_state.document_caption, "/docs/notes.md");
    // The order is encoding, structured data, omitted scans, ignored items, with one space between
    // them. The "2" is the ignored count given to text_answer. The same joined text must reach
    // both the stored note and the notice.
    const std::string warnings = std::string(i18n::tr("WarnImportFallbackEncoding")) + " " +
                                 std::string(i18n::tr("WarnImportStructuredData")) + " " +
                                 app::import_error_text("WarnImportPdfScansOmitted") + " " +
                                 i18n::tr_args("WarnImportIgnoredItems", {"2"});
    EXPECT_EQ(app->view_state.import_note, warnings);
    EXPECT_EQ(notice(), warnings);
    EXPECT_EQ(app->view_state.result.notice->kind, 3);
    EXPECT_EQ(app->view_state.result.job_state, JobState::Done);

    // Without warnings the notice goes.
    app->import_answers->push(text_answer(ok_text("Hallo")));
    take();
    EXPECT_EQ(app->view_state.import_note, std::nullopt);
    EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(FileAnswersTest, TheSourceLimitCountsCharactersAndRefusesTheWholeText) {
    build_app();
    // A setting of 1 stands for 1024 characters, which is the limit named in the expected error.
    app->view_state.settings.general.clipboard_max_size_kb = 1;
    app->view_state.source_text = "kept";
    // Two bytes a character: bytes would pass the limit long before the characters do.
    std::string over;
    // 1025 characters in 2050 bytes, one character over the limit. The error must say 1025 and not
    // 2050.
    for (int i = 0; i < 1025; ++i) over += "é";
    app->import_answers->push(text_answer(ok_text(over)));
    take();
    EXPECT_EQ(app->view_state.source_text, "kept");
    EXPECT_EQ(notice(), errors::translate_error_text(TranslateError::SourceTooLong{1025, 1024}, errors::interface_texts()));

    // Two bytes are exactly one "é", which leaves 1024 characters in 2048 bytes. The limit itself
    // is still allowed, and a count of bytes would refuse this text.
    over.resize(over.size() - 2);
    app->import_answers->push(text_answer(ok_text(over)));
    take();
    EXPECT_EQ(app->view_state.source_text, over);
}

TEST_F(FileAnswersTest, AFailedImportKeepsTheSourceAndShowsItsOutcomesKey) {
    build_app();
    app->view_state.source_text = "kept";
    ImportedText too_long = import_failure(ImportOutcome::TooLong, DocumentKind::Text);
    // The flag goes with the outcome, and the notice is then the one that speaks of too much text
    // and names the limit in characters.
    too_long.text_too_long = true;
    app->import_answers->push(text_answer(too_long));
    take();
    EXPECT_EQ(notice(), "The file contains too much text (limit: 2,000,000 characters).");
    // A refused import carries a key in place of a text. Its notice replaces the earlier one
    // without a reset.
    app->import_answers->push(ImportAnswer{"x", ImportAnswer::Refused{"ErrImportLocked"}, app->import_generation, 0});
    take();
    EXPECT_EQ(notice(), i18n::tr("ErrImportLocked"));
    EXPECT_EQ(app->view_state.source_text, "kept");
}

// Pages count from 0, like those of the page texts. The last argument is text already found on the
// scanned page, empty unless a test gives one.
ScannedPage scan(uint64_t index, std::string text = {}) { return ScannedPage{index, ScanFormat::Png, "png", std::move(text)}; }

TEST_F(FileAnswersTest, AScannedPdfPutsNothingInTheSourceAndAsksAboutItsPages) {
    build_app();
    use_vision_provider();
    app->view_state.source_text = "kept";
    // With no text at all and two scans there is nothing to import yet, so the earlier source must
    // survive and the pages wait for the user's consent.
    ImportedText pdf = ok_text("");
    pdf.kind = DocumentKind::Pdf;
    pdf.page_count = 2;
    pdf.scanned_pages = {scan(0), scan(1)};
    app->import_answers->push(text_answer(pdf));
    take();
    EXPECT_EQ(app->view_state.source_text, "kept");
    ASSERT_TRUE(app->parked_pages.has_value());
    EXPECT_EQ(app->parked_pages->pages.size(), 2u);
    EXPECT_TRUE(app->pdf_send_prompt.has_value());
    // The page reading that the user agrees to names the document with its first read text.
    in_frame([&](toolkit::Context& context) {
        // The exchange empties parked_pages before the request starts, so the same pages cannot be
        // sent a second time.
        app->start_pdf_pages_request(context, std::exchange(app->parked_pages, std::nullopt)->pages);
    });
    ASSERT_TRUE(app->page_job.has_value());
    ASSERT_TRUE(app->page_job->description.has_value());
    EXPECT_EQ(app->page_job->description->name, "/docs/notes.md");
    EXPECT_EQ(app->page_job->description->page_count, 2u);
    // The job has taken the description over; left behind, it could be attached to a later
    // document.
    EXPECT_FALSE(app->pages_description.has_value());
}

TEST_F(FileAnswersTest, APdfWithTextAndScansFillsTheSourceInPageOrderThenAsks) {
    build_app();
    use_vision_provider();
    // build_app turns this off. It is on here so that the missing text job and the empty `sent`
    // show the open question holding the translation back.
    app->view_state.settings.general.auto_translate_on_clipboard = true;
    ImportedText pdf = ok_text("");
    pdf.kind = DocumentKind::Pdf;
    pdf.page_count = 3;
    // The texts are out of order on purpose, and page 1 holds only white space. By index, page 0
    // gives "First page", page 1 the scan's own "caption of two" and page 2 "Third page". Each is
    // trimmed, an empty line goes between them, and the scan of page 2, having no text, adds
    // nothing.
    pdf.page_texts = {PdfPage{0, "  First page  "}, PdfPage{2, "Third page"}, PdfPage{1, " \n "}};
    pdf.scanned_pages = {scan(1, " caption of two "), scan(2)};
    app->import_answers->push(text_answer(pdf));
    take();
    EXPECT_EQ(app->view_state.source_text, "First page\n\ncaption of two\n\nThird page");
    EXPECT_EQ(app->document_pages, 3u);
    EXPECT_TRUE(app->pdf_send_prompt.has_value());
    EXPECT_FALSE(app->text_job.has_value());
    EXPECT_TRUE(services.sent.empty());
}

// --- The dialogs

TEST_F(FileAnswersTest, OpenPressedTwiceOpensOneDialogAndACancelLeavesTheSource) {
    build_app();
    app->view_state.source_text = "untouched";
    // Keeps the first dialog open while the second press arrives. The dialog function runs on the
    // worker's thread, hence the atomic counter beside it.
    std::latch release(1);
    std::atomic<int> shown = 0;
    app->run_dialog = [&](const std::vector<std::string>&) -> std::optional<fs::path> {
        ++shown;
        release.wait();
        return std::nullopt;
    };
    dispatch(UiMessage::OpenFile{});
    dispatch(UiMessage::OpenFile{});
    EXPECT_EQ(started, std::vector<std::string>{"vlm-file"});
    // The latch stays at zero from here on, so the dialog opened further down returns at once.
    release.count_down();
    // file_reply is held while a dialog is open and goes once its answer has been taken, which is
    // what lets the next press through.
    ASSERT_TRUE(take_until([&] { return !app->file_reply.has_value(); }));
    EXPECT_EQ(shown.load(), 1);
    EXPECT_EQ(app->view_state.source_text, "untouched");
    EXPECT_EQ(app->view_state.import_name, std::nullopt);

    dispatch(UiMessage::OpenFile{});  // a closed dialog opens again
    EXPECT_EQ(started, (std::vector<std::string>{"vlm-file", "vlm-file"}));
    // Its worker uses this test's counters; it answers before they go.
    EXPECT_TRUE(take_until([&] { return !app->file_reply.has_value(); }));
    EXPECT_EQ(shown.load(), 2);
}

TEST_F(FileAnswersTest, DialogsThatCannotStartTellTheirOwnWay) {
    build_app();
    test::CapturedLog log;
    // A save needs a shown result; without one the third message would never reach its thread.
    app->view_state.result_full_text = "Hallo";
    // Each round sends all three messages but refuses one thread, so a notice can only come from
    // the refused one.
    for (const char* name : {"vlm-file", "vlm-folder", "vlm-save"}) {
        refused = name;
        app->view_state.result.notice.reset();
        dispatch(UiMessage::OpenFile{});
        dispatch(UiMessage::ChooseBackupFolder{});
        dispatch(UiMessage::SaveTranslation{});
        // Stays empty for "vlm-folder": a folder picker that cannot start is only logged.
        std::optional<std::string> expected;
        if (refused == "vlm-file") expected = std::string(i18n::tr("ErrImportLocked"));
        if (refused == "vlm-save") expected = "The file could not be saved: Resource temporarily unavailable";
        EXPECT_EQ(notice(), expected) << name;
        // A pending reply counts as an open dialog. No frame takes the replies here, so the guards
        // are cleared by hand before the next round.
        app->file_reply.reset();
        app->folder_reply.reset();
        app->save_job.reset();
        app->view_state.saving = false;
    }
    EXPECT_EQ(log.messages("Vellumary::app"),
              (std::vector<std::string>{"the file picker could not start (Resource temporarily unavailable)",
                                        "the folder picker could not start (Resource temporarily unavailable)",
                                        "the save dialog could not start (Resource temporarily unavailable)"}));
}

TEST_F(FileAnswersTest, ASaveStartsOnlyForAShownResultWhileNothingRuns) {
    build_app();
    std::latch release(1);
    app->run_dialog = [&](const std::vector<std::string>&) -> std::optional<fs::path> {
        release.wait();
        return std::nullopt;
    };
    dispatch(UiMessage::SaveTranslation{});  // nothing shown
    // There is a result from here on, so the job state alone stands in the way of the next two
    // attempts.
    app->view_state.result_paragraphs = {"line one", "line two"};
    app->view_state.result.job_state = JobState::Translating;
    dispatch(UiMessage::SaveTranslation{});
    app->view_state.result.job_state = JobState::ReadingImage;
    dispatch(UiMessage::SaveTranslation{});
    EXPECT_TRUE(started.empty());

    app->view_state.result.job_state = JobState::Done;
    dispatch(UiMessage::SaveTranslation{});
    dispatch(UiMessage::SaveTranslation{});  // one save at a time
    EXPECT_EQ(started, std::vector<std::string>{"vlm-save"});
    EXPECT_TRUE(app->view_state.saving);
    ASSERT_TRUE(app->save_job.has_value());
    // No full text was set, so the paragraphs are joined with line breaks. The text is already
    // fixed while the dialog is still open.
    EXPECT_EQ(app->save_job->text, "line one\nline two");
    release.count_down();
    ASSERT_TRUE(take_until([&] { return !app->save_job.has_value(); }));
    EXPECT_FALSE(app->view_state.saving);
}

// --- The real road, with the dialog program's stand-in first on PATH

TEST_F(FileAnswersTest, AnOpenedFileGoesThroughTheExaminationAndImportIntoTheSource) {
    test::FakeZenity zenity;
    build_app();
    // The platform's own runner starts a process found through PATH, so the dialog's arguments and
    // answer cross a real process boundary.
    app->run_dialog = platform::run_dialog_program;
    // Letters outside ASCII in both name and content, and a CR LF that must reach the source
    // unchanged.
    zenity.answer(file("Grüße.md", "# Überschrift\r\nText"));
    dispatch(UiMessage::OpenFile{});
    ASSERT_TRUE(take_until([&] { return app->view_state.source_text == "# Überschrift\r\nText"; }));
    EXPECT_EQ(zenity.last_arguments().at(1), "--file-selection");
    EXPECT_EQ(app->view_state.document_caption, (files / "Grüße.md").string());
    EXPECT_EQ(app->view_state.import_name, std::nullopt);
    // Each stage starts from the answer of the one before, so the order of the names shows the
    // whole chain.
    EXPECT_EQ(started, (std::vector<std::string>{"vlm-file", "vlm-probe", "vlm-import"}));
}

TEST_F(FileAnswersTest, ADroppedFolderLinkAndFifoAreRefusedWithoutWaiting) {
    build_app();
    fs::create_directory(files / "folder");
    // The link exists but its target does not, which gives another key than the path below that
    // does not exist at all.
    fs::create_symlink("gone.txt", files / "dangling.txt");
    // Opening a pipe for reading normally blocks until a writer comes, and /dev/zero never ends. A
    // plain read of either would hang the worker, so both must be refused for what they are.
    ASSERT_EQ(::mkfifo((files / "pipe.txt").c_str(), 0600), 0);
    struct Case {
        std::vector<fs::path> offered;
        std::string_view key;
    };
    const Case cases[] = {
        {{files / "folder"}, "ErrImportFolder"},
        {{files / "dangling.txt"}, "ErrImportUnreadable"},
        {{files / "pipe.txt"}, "ErrImportUnreadable"},
        {{fs::path("/dev/zero")}, "ErrImportUnreadable"},
        {{files / "deleted.txt"}, "ErrImportLocked"},
    };
    for (const Case& c : cases) {
        // Three cases in a row expect the same key, so a notice left standing would make the next
        // one pass before its answer came.
        app->view_state.result.notice.reset();
        drop(c.offered);
        const std::string expected = app::import_error_text(c.key);
        EXPECT_TRUE(take_until([&] { return notice() == expected; })) << c.offered.front();
        EXPECT_EQ(app->view_state.import_name, std::nullopt);
    }
}

TEST_F(FileAnswersTest, ASavedFileReadsBackByteForByteAndAFailureShowsTheSystemsFirstLine) {
    test::FakeZenity zenity;
    build_app();
    app->run_dialog = platform::run_dialog_program;
    app->view_state.result_full_text = "Grüße\r\n\tzweite Zeile\n";
    // The target goes between the caption's stem and its ending, and the folder is left off:
    // notes.md with "de" is proposed as notes.de.md.
    app->view_state.result.effective_target = "de";
    app->view_state.document_caption = (files / "notes.md").string();
    zenity.answer(files / "notes.de.md");
    dispatch(UiMessage::SaveTranslation{});
    ASSERT_TRUE(take_until([&] { return !app->save_job.has_value(); }));
    EXPECT_EQ(test::read_file(files / "notes.de.md"), "Grüße\r\n\tzweite Zeile\n");
    EXPECT_TRUE(app->view_state.result.result_saved);
    EXPECT_EQ(zenity.last_arguments(),
              (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                        "--title=Save the translation to a file", "--filename=notes.de.md"}));

    // The tests run as root, so a read-only folder would not fail: a regular file used as a folder does.
    app->view_state.result.result_saved = false;
    // The file saved above stands where a folder is needed, so the system answers "Not a
    // directory". The failed save must leave that file as it was.
    zenity.answer(files / "notes.de.md" / "inside.txt");
    dispatch(UiMessage::SaveTranslation{});
    ASSERT_TRUE(take_until([&] { return !app->save_job.has_value(); }));
    EXPECT_EQ(notice(), "The file could not be saved: Not a directory");
    EXPECT_EQ(test::read_file(files / "notes.de.md"), "Grüße\r\n\tzweite Zeile\n");

    // A cancelled dialog changes nothing.
    app->view_state.result.notice.reset();
    zenity.cancel();
    dispatch(UiMessage::SaveTranslation{});
    ASSERT_TRUE(take_until([&] { return !app->save_job.has_value(); }));
    EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(FileAnswersTest, ASaveNameOfForbiddenCharactersOnlyAndAMissingDialogProgram) {
    build_app();
    // No character of this target may stand in a file name, so nothing of it is left and
    // "translated" takes its place. Without a caption the stem is "translation", and the time is
    // added.
    app->view_state.result.effective_target = "?*<>|";
    EXPECT_EQ(app->proposed_save_name(app->local_time()), "translation-translated-20260102-0805.txt");
    app->view_state.document_caption = "/a/b/Q3 report.pdf";
    app->view_state.result.effective_target = "de";
    // A caption gives the stem and no time is added. A PDF becomes .txt, whereas the .md of the
    // test above is kept.
    EXPECT_EQ(app->proposed_save_name(app->local_time()), "Q3 report.de.txt");

    // PATH names a folder that does not exist, so the dialog program cannot be found.
    test::ScopedEnv no_path("PATH", (files / "nothing-here").string());
    app->run_dialog = platform::run_dialog_program;
    app->view_state.result_full_text = "text";
    dispatch(UiMessage::SaveTranslation{});
    ASSERT_TRUE(take_until([&] { return !app->save_job.has_value(); }));
    // A missing program ends like a cancelled dialog: the job goes, no notice appears and the
    // result does not count as saved.
    EXPECT_EQ(notice(), std::nullopt);
    EXPECT_FALSE(app->view_state.result.result_saved);
}

}  // namespace
}  // namespace vellumary
