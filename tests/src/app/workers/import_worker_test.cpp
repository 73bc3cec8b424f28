// The import worker on real files: how each file is opened and read, what it answers, and the
// status texts of the answers' keys.
#include "src/app/workers/import_worker.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "src/platform/pdf_child.h"
#include "support/captured_log.h"
#include "support/document_bytes.h"
#include "support/temp_dir.h"

namespace vellumary {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t mib = 1024 * 1024;

class ImportWorker : public testing::Test {
protected:
    void SetUp() override { i18n::set_language("en"); }

    app::ImportJob job_for(const fs::path& path, std::optional<pdf_text::ChildCommand> pdf = std::nullopt) {
        return app::ImportJob{path, path.string(), readers, answers, [this] { ++repaints; }, 4, 2, std::move(pdf)};
    }

    ImportedText read(const fs::path& path, std::optional<pdf_text::ChildCommand> pdf = std::nullopt) {
        ImportAnswer answer = app::read_import(job_for(path, std::move(pdf)));
        EXPECT_EQ(answer.name, path.string());
        EXPECT_EQ(answer.import_ticket, 4u);
        EXPECT_EQ(answer.ignored, 2u);
        const auto* text = std::get_if<ImportedText>(&answer.result);
        if (text == nullptr) {
            ADD_FAILURE() << path << " was refused";
            return {};
        }
        return *text;
    }

    fs::path file(const std::string& name, std::string_view bytes) {
        test::write_file(dir / name, bytes);
        return dir / name;
    }

    test::TempDir dir;
    std::shared_ptr<pdf_text::DocumentReaders> readers = std::make_shared<pdf_text::DocumentReaders>();
    std::shared_ptr<app::ImportAnswers> answers = std::make_shared<app::ImportAnswers>();
    int repaints = 0;
};

std::string text_of_size(uint64_t size) { return std::string(size, 'a'); }

// Two bytes a character: 2 MiB of bytes that stay under the character limit.
std::string two_byte_text(uint64_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() < bytes) text += "é";
    return text;
}

// A ZIP archive under a name of no kind: a spreadsheet in the OpenDocument format.
std::string spreadsheet() {
    return test::zip_bytes({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                            {"content.xml", "<office:document-content/>"}});
}

TEST_F(ImportWorker, EachFileGetsTheOutcomeOfItsKindAndItsKey) {
    std::string nul_text = text_of_size(3 * mib);
    nul_text[1000] = '\0';
    struct Case {
        const char* name;
        fs::path path;
        ImportOutcome outcome;
        std::optional<std::string_view> key;
        std::string text = {};
    };
    const Case cases[] = {
        {"plain text", file("notes.txt", "Hello there"), ImportOutcome::Ok, std::nullopt, "Hello there"},
        {"an empty file", file("empty.txt", ""), ImportOutcome::Empty, "ErrImportEmpty"},
        {"white space only", file("blank.md", " \n\t\n"), ImportOutcome::Empty, "ErrImportEmpty"},
        {"2 MiB of text", file("limit.txt", two_byte_text(2 * mib)), ImportOutcome::Ok, std::nullopt,
         two_byte_text(2 * mib)},
        {"more than 2,000,000 characters", file("long.txt", text_of_size(2'000'001)), ImportOutcome::TooLong,
         "ErrImportTextTooLong"},
        {"2 MiB + 1 of text", file("over.txt", text_of_size(2 * mib + 1)), ImportOutcome::TooLong,
         "ErrImportTooLarge"},
        {"3 MB under an unknown name without NUL", file("notes", text_of_size(3 * mib)), ImportOutcome::TooLong,
         "ErrImportTooLarge"},
        {"3 MB under an unknown name with a NUL", file("binary", nul_text), ImportOutcome::NotText,
         "ErrImportNotText"},
        {"a DOCX without extension", file("document", test::docx_with_body("<w:p><w:r><w:t>From Word</w:t></w:r></w:p>")),
         ImportOutcome::Ok, std::nullopt, "From Word"},
        {"a spreadsheet ODF", file("sheet", spreadsheet()), ImportOutcome::NotText, "ErrImportNotText"},
        {"a ZIP of no document", file("bundle", test::zip_bytes({{"a.txt", "x"}})), ImportOutcome::NotText,
         "ErrImportNotText"},
        // Read as a PDF, not as text: without a child the PDF reader cannot read it.
        {"%PDF- under an unknown name", file("scan", "%PDF-1.7 not really"), ImportOutcome::Unreadable,
         "ErrImportUnreadable"},
        {"a damaged DOCX", file("broken.docx", "PK\x03\x04 not an archive"), ImportOutcome::Unreadable,
         "ErrImportUnreadable"},
        {"NUL bytes in a text file", file("nul.txt", std::string("a\0b", 3)), ImportOutcome::NotText,
         "ErrImportNotText"},
    };
    for (const Case& c : cases) {
        const ImportedText imported = read(c.path);
        EXPECT_EQ(imported.outcome, c.outcome) << c.name;
        EXPECT_EQ(outcome_text_key(imported.outcome, imported.text_too_long), c.key) << c.name;
        EXPECT_EQ(imported.text, c.text) << c.name;
    }
}

TEST_F(ImportWorker, A50MiBLimitHoldsForOfficeFilesAndUnknownKinds) {
    std::string docx = test::docx_with_body("<w:p><w:r><w:t>x</w:t></w:r></w:p>");
    docx.resize(50 * mib + 1, '\0');
    const ImportedText over = read(file("large.docx", docx));
    EXPECT_EQ(over.outcome, ImportOutcome::TooLong);
    EXPECT_FALSE(over.text_too_long);
}

TEST_F(ImportWorker, TheWarningsFlagsComeWithTheText) {
    const ImportedText data = read(file("data.JSON", "{\"greeting\": \"hello\"}"));
    EXPECT_EQ(data.outcome, ImportOutcome::Ok);
    EXPECT_TRUE(data.structured_data);
    EXPECT_FALSE(read(file("notes.txt", "plain")).structured_data);

    const ImportedText latin = read(file("latin.txt", test::document_fixture("windows-1252.txt")));
    EXPECT_EQ(latin.outcome, ImportOutcome::Ok);
    EXPECT_TRUE(latin.fallback_encoding);
}

TEST_F(ImportWorker, WhatIsNoRegularFileIsUnreadableAtOnceAndNeverWaitedOn) {
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.txt");
    for (const fs::path& path : {dir / "pipe.txt", dir / "folder.txt", fs::path("/dev/null"), fs::path("/dev/zero")}) {
        const ImportedText imported = read(path);
        EXPECT_EQ(imported.outcome, ImportOutcome::Unreadable) << path;
    }
}

TEST_F(ImportWorker, AFileThatCannotBeOpenedIsRefusedAsLockedAndLogged) {
    test::CapturedLog log;
    // Deleted between its examination and its import.
    const ImportAnswer answer = app::read_import(job_for(dir / "deleted.txt"));
    const auto* refused = std::get_if<ImportAnswer::Refused>(&answer.result);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->key, "ErrImportLocked");
    EXPECT_EQ(log.messages("Vellumary::app"),
              std::vector<std::string>{"the file could not be opened (No such file or directory)"});
}

TEST_F(ImportWorker, TheWorkerAppendsItsAnswerAndAsksForARepaint) {
    app::import_worker(job_for(file("notes.txt", "one")));
    app::import_worker(job_for(dir / "missing.txt"));
    const auto taken = answers->take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(std::get<ImportedText>(taken[0].result).text, "one");
    EXPECT_TRUE(std::holds_alternative<ImportAnswer::Refused>(taken[1].result));
    EXPECT_EQ(repaints, 2);
}

TEST_F(ImportWorker, HtmlBecomesLinesOfText) {
    struct Case {
        const char* name;
        std::string_view html;
        std::string_view text;
    };
    const Case cases[] = {
        {"two paragraphs", "<p>One</p><p>Two</p>", "One\n\nTwo"},
        {"a line break", "a<br>b", "a\nb"},
        {"a lone less-than sign", "1 < 2 holds", "1 < 2 holds"},
        {"a script with a less-than sign", "<script>if (a < b) x();</script>after", "after"},
        {"a style without its end tag", "before<style>p { color: red }<p>lost", "before"},
        {"two table cells", "<table><tr><td>a</td><td>b</td></tr></table>", "a b"},
        {"an end tag never opened", "x</div>y", "xy"},
    };
    for (const Case& c : cases) {
        const ImportedText imported = read(file("page.html", c.html));
        EXPECT_EQ(imported.outcome, ImportOutcome::Ok) << c.name;
        EXPECT_EQ(imported.text, c.text) << c.name;
    }
}

TEST_F(ImportWorker, APdfIsReadByTheExtractionChild) {
    const fs::path fixtures = fs::path(VELLUMARY_SOURCE_DIR) / "tests/src/services/pdf/fixtures";
    const auto child = pdf_text::child_command(VELLUMARY_PROGRAM);
    const ImportedText text = read(fixtures / "one-page.pdf", child);
    EXPECT_EQ(text.outcome, ImportOutcome::Ok);
    EXPECT_EQ(text.page_count, 1u);
    ASSERT_EQ(text.page_texts.size(), 1u);
    EXPECT_NE(text.page_texts[0].text.find("Hello from a one-page PDF."), std::string::npos);

    // The same bytes under a name of no kind are recognised by their first bytes.
    fs::copy_file(fixtures / "scanned.pdf", dir / "scan");
    const ImportedText scanned = read(dir / "scan", child);
    EXPECT_EQ(scanned.outcome, ImportOutcome::Ok);
    EXPECT_EQ(scanned.page_count, 1u);
    EXPECT_TRUE(scanned.page_texts.empty());
    EXPECT_EQ(scanned.scanned_pages.size(), 1u);
    EXPECT_EQ(readers->running.load(), 0u);
}

TEST(ImportErrorText, EachKeyHasItsTextAndAnUnknownOneReadsAsUnreadable) {
    i18n::set_language("en");
    struct Case {
        std::string_view key;
        std::string_view text;
    };
    const Case cases[] = {
        {"ErrImportTextTooLong", "The file contains too much text (limit: 2,000,000 characters)."},
        {"ErrImportPdfTooManyScans",
         "This PDF holds more than 50 scanned pages. Split it into smaller files before importing it."},
        {"WarnImportPdfScansOmitted",
         "This PDF holds more than 50 scanned pages: those pages are not read, only the text is imported."},
        {"ErrImportTooLarge", "The file is too large (limit: 2 MB for text and HTML, 50 MB for PDF, docx and odt)."},
        {"ErrImportLocked", "The file could not be opened: it is open in another application or unreadable."},
        {"ErrImportFolder", "A folder cannot be translated. Drop a file instead."},
        {"ErrImportEmpty", "The file contains no text."},
        {"ErrImportUnreadable", "The file could not be read: it is damaged or not in the format its name announces."},
        {"SomethingElse", "The file could not be read: it is damaged or not in the format its name announces."},
        {"ErrSaveFailed", "The file could not be read: it is damaged or not in the format its name announces."},
    };
    for (const Case& c : cases) EXPECT_EQ(app::import_error_text(c.key), c.text) << c.key;
    for (std::string_view key : {"ErrImportNotText", "ErrImportPdfNoText", "ErrImportPdfProtected",
                                 "WarnImportStructuredData", "WarnImportFallbackEncoding"}) {
        EXPECT_EQ(app::import_error_text(key), i18n::tr(key)) << key;
    }
}

}  // namespace
}  // namespace vellumary
