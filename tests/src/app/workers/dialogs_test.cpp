// The dialogs: the dialog program's argument vectors, the open filters, the proposed save name,
// the dialog program's answers, and the save body writing whole or not at all.
#include "src/app/workers/dialogs.h"

#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "src/platform/file_dialog.h"
#include "support/captured_log.h"
#include "support/fake_zenity.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// std::tm counts years from 1900 and months from 0, so 126 and 2 mean March 2026. The proposed
// names below show this moment as 20260307-0930.
std::tm nine_thirty() {
    std::tm time{};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 7;
    time.tm_hour = 9;
    time.tm_min = 30;
    return time;
}

TEST(Dialogs, EachKindOfDialogHasItsArgumentVector) {
    // Titles and filter names come from the interface language, so it has to be set before the
    // requests are built.
    i18n::set_language("en");
    EXPECT_EQ(app::dialog_arguments(app::DialogKind::Open, app::open_request()),
              (Argv{"zenity", "--file-selection", "--title=Open a file",
                    "--file-filter=All supported files | *.txt *.md *.markdown *.log *.srt *.vtt *.html *.htm *.docx *.odt "
                    "*.pdf *.png *.jpg *.jpeg *.webp",
                    "--file-filter=Documents | *.txt *.md *.markdown *.log *.srt *.vtt *.html *.htm *.docx *.odt *.pdf",
                    "--file-filter=Images | *.png *.jpg *.jpeg *.webp", "--file-filter=All files | *"}));
    EXPECT_EQ(app::dialog_arguments(app::DialogKind::Save, app::save_request("notes.de.md")),
              (Argv{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                    "--title=Save the translation to a file", "--filename=notes.de.md"}));
    // An empty request adds neither a title nor a filter argument.
    EXPECT_EQ(app::dialog_arguments(app::DialogKind::Folder, DialogRequest{}),
              (Argv{"zenity", "--file-selection", "--directory"}));
    // A name that looks like an option stays one argument of the option before it.
    EXPECT_EQ(app::dialog_arguments(app::DialogKind::Save, app::save_request("--help; rm -rf ~")).back(),
              "--filename=--help; rm -rf ~");
}

TEST(Dialogs, TheOpenFiltersFollowTheInterfaceLanguage) {
    i18n::set_language("de");
    const DialogRequest request = app::open_request();
    // An assertion that stops the test, because the lines below index the filters up to 3.
    ASSERT_EQ(request.filters.size(), 4u);
    EXPECT_EQ(request.filters[0].name, i18n::tr("ImportFilterSupported"));
    EXPECT_EQ(request.title, std::string(i18n::tr("OpenFileTooltip")));
    // Index 3 is the filter for all files. Comparing it with the English text shows that it was
    // translated, without fixing the German wording here.
    EXPECT_NE(request.filters[3].name, "All files");
    // The language outlives the test, so it is set back for others in the same process that
    // compare English texts.
    i18n::set_language("en");
}

TEST(Dialogs, TheNamesLanguagePartIsTheLanguageOfTheShownText) {
    struct Case {
        const char* name;
        // In order: whether the text is an improvement, the detected language, the result's
        // language, the source row and the target row. Source row 0 leaves the choice to the
        // detection, so {true, "pt", "fr", 0, 3} gives "pt", while source row 5 overrides it and
        // gives "el".
        app::ShownLanguages languages;
        std::string code;
    };
    const Case cases[] = {
        {"an improvement of a detected text", {true, "pt", "fr", 0, 3}, "pt"},
        {"an improvement without a detection", {true, std::nullopt, "fr", 0, 3}, ""},
        {"an improvement from a chosen source row", {true, "pt", "fr", 5, 3}, "el"},
        {"a translation with its result language", {false, "pt", "ja", 0, 3}, "ja"},
        {"a translation without one takes the target row", {false, "pt", std::nullopt, 0, 3}, "de"},
        {"the last row", {false, std::nullopt, std::nullopt, 0, 28}, "zh"},
        {"a row past the rows", {false, std::nullopt, std::nullopt, 0, 29}, "en"},
        {"a source row past the rows", {true, std::nullopt, std::nullopt, 30, 3}, "en"},
    };
    // The row's name is printed on failure, since the codes alone would not tell which case broke.
    for (const Case& c : cases) EXPECT_EQ(app::shown_language_code(c.languages), c.code) << c.name;
}

// With a document the name is stem, language, extension: "notes.md" gives "notes.de.md", and a PDF
// or DOCX source becomes .txt because the text is saved and not the format. Without a usable stem,
// as for ".bashrc", the name is built from "translation", the language and the time. A language
// with no character fit for a file name, or no language, is replaced by "translated".
TEST(Dialogs, TheProposedNameTakesTheSourcesStemOrTheTime) {
    const app::ShownLanguages german{false, std::nullopt, "de", 0, 5};
    struct Case {
        const char* name;
        app::ShownLanguages languages;
        // Empty when the text was typed and has no source document.
        std::optional<std::string> document;
        std::string proposed;
    };
    const Case cases[] = {
        {"a Markdown source", german, "notes.md", "notes.de.md"},
        {"a PDF source with a space", german, "Q3 report.pdf", "Q3 report.de.txt"},
        {"a source named by its whole path", german, "/home/u/Documents/notes.md", "notes.de.md"},
        {"a Windows path", german, "C:\\Users\\u\\report.docx", "report.de.txt"},
        {"typed by hand", {false, std::nullopt, "fr", 0, 5}, std::nullopt, "translation-fr-20260307-0930.txt"},
        {"a custom language of forbidden characters only", {false, std::nullopt, "<>:*?|", 0, 5}, "notes.md",
         "notes.translated.md"},
        {"an improvement without a detection", {true, std::nullopt, std::nullopt, 0, 5}, std::nullopt,
         "translation-translated-20260307-0930.txt"},
        {"a source without a stem", german, ".bashrc", "translation-de-20260307-0930.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::proposed_save_name(c.languages, c.document, nine_thirty()), c.proposed) << c.name;
    }
}

TEST(Dialogs, TheDialogProgramAnswersAPathOrCountsAsCancelled) {
    test::FakeZenity zenity;
    const Argv argv{"zenity", "--file-selection", "--title=Open a file"};
    zenity.answer("/home/u/ünï code/report.pdf");
    EXPECT_EQ(platform::run_dialog_program(argv), fs::path("/home/u/ünï code/report.pdf"));
    // The program received the vector unchanged, the title with its spaces still being one
    // argument.
    EXPECT_EQ(zenity.last_arguments(), argv);
    zenity.cancel();
    EXPECT_EQ(platform::run_dialog_program(argv), std::nullopt);
    zenity.fail();
    EXPECT_EQ(platform::run_dialog_program(argv), std::nullopt);
    zenity.stay_silent();
    EXPECT_EQ(platform::run_dialog_program(argv), std::nullopt);
    // One run each for the answer, the cancel, the failure and the silence; none of them is tried
    // a second time.
    EXPECT_EQ(zenity.runs(), 4);
    // A program that cannot be started gives the same empty result as a cancel, so callers need no
    // separate case for it.
    EXPECT_EQ(platform::run_dialog_program({"vellumary-no-such-dialog-program"}), std::nullopt);
}

// Replaces the write step alone. The other file calls keep their base behaviour, so the failure
// comes in the middle of an otherwise ordinary save.
struct FailingWrite : files::FileSystemCalls {
    std::expected<void, IoError> write_all(int, std::span<const std::byte>) override {
        return std::unexpected(IoError::from_errno(EIO));
    }
};

class SaveWorker : public testing::Test {
protected:
    // Calls the worker directly on the test's thread. The future is taken before the promise is
    // moved away, and a worker that dropped its promise unanswered would make get() throw instead
    // of hang.
    SaveAnswer save(const std::optional<fs::path>& chosen, std::string text, app::SaveWriting writing = {}) {
        std::promise<SaveAnswer> promise;
        std::future<SaveAnswer> answer = promise.get_future();
        app::save_worker(
            app::save_request("notes.de.md"), std::move(text), std::move(promise), [this] { ++repaints; },
            [&](const Argv& argv) {
                // Keeps what the dialog would have been started with, then answers in its place
                // with the path the test chose.
                arguments = argv;
                return chosen;
            },
            std::move(writing));
        return answer.get();
    }

    test::TempDir dir;
    Argv arguments;
    int repaints = 0;
};

TEST_F(SaveWorker, TheChosenFileHoldsExactlyTheTextInUtf8) {
    // CR LF, a bare LF, an empty line and a trailing space are mixed on purpose: equal bytes in
    // the file rule out newline conversion, trimming and a byte order mark.
    const std::string text = "Grüße\r\nzweite Zeile\n\n日本語 ";
    EXPECT_EQ(save(dir / "notes.de.md", text), SaveAnswer{SaveAnswer::Saved{}});
    EXPECT_EQ(test::read_file(dir / "notes.de.md"), text);
    EXPECT_EQ(arguments.back(), "--filename=notes.de.md");
    EXPECT_EQ(repaints, 1);
}

TEST_F(SaveWorker, ACancelledDialogWritesNothing) {
    EXPECT_EQ(save(std::nullopt, "text"), SaveAnswer{SaveAnswer::Cancelled{}});
    // The folder starts empty for each test, so even a leftover temporary file would show here.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(repaints, 1);
}

TEST_F(SaveWorker, AFailedWriteKeepsTheEarlierFileAndAnswersTheSystemsReason) {
    test::write_file(dir / "notes.de.md", "the earlier file");
    FailingWrite calls;
    test::CapturedLog log;
    // The writing options carry a pointer to calls, which therefore has to live until save()
    // returns.
    const SaveAnswer answer = save(dir / "notes.de.md", "new text", app::SaveWriting{&calls});
    EXPECT_EQ(answer, SaveAnswer{SaveAnswer::Failed{"Input/output error"}});
    EXPECT_EQ(test::read_file(dir / "notes.de.md"), "the earlier file");
    // One entry means the earlier file is alone in the folder: the failed save left no partial
    // file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    const std::string expected =
        "[Save] writing the translation to " + (dir / "notes.de.md").string() + " failed (Input/output error)";
    EXPECT_EQ(log.messages("Vellumary::app"), std::vector<std::string>{expected});
}

TEST_F(SaveWorker, ASaveUnderARegularFileUsedAsAFolderFails) {
    test::write_file(dir / "plain.txt", "x");
    // The path uses a regular file as a parent folder, which the system refuses with ENOTDIR. Its
    // text is passed on as the reason.
    EXPECT_EQ(save(dir / "plain.txt" / "notes.de.md", "text"), SaveAnswer{SaveAnswer::Failed{"Not a directory"}});
}

}  // namespace
}  // namespace vellumary
