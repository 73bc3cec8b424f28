#include "src/platform/pdf_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vellumary::pdf_text {
namespace {

using namespace std::chrono_literals;

[[nodiscard]] ChildCommand double_doing(std::vector<std::string> behaviour) {
    ChildCommand command = child_command(VELLUMARY_PDF_CHILD_DOUBLE);
    command.arguments.insert(command.arguments.end(), behaviour.begin(), behaviour.end());
    return command;
}

// A child that answers never waits out the deadline, so it is long enough for a loaded machine;
// the cases of children that never answer set their own short one.
[[nodiscard]] ExtractionLimits short_limits() {
    ExtractionLimits limits;
    limits.report_deadline = 30s;
    limits.exit_grace = 200ms;
    limits.report_cap = 1024 * 1024;
    return limits;
}

const std::string valid_report = "VLMPDF 3 text 2 1\npage 1 11\nhello\nworld\nend\n";

// Every case ends with the process table as it began: no child running, none left unreaped.
class PdfChildTest : public ::testing::Test {
protected:
    void SetUp() override { children_before_ = test::child_processes(); }
    void TearDown() override {
        EXPECT_EQ(test::child_processes(), children_before_);
        EXPECT_EQ(readers.running.load(), 0u);
    }

    [[nodiscard]] ImportedText read(const ChildCommand& command, std::string_view pdf = "%PDF-1.7\n",
                                    ExtractionLimits limits = short_limits()) {
        ChildPdfReader reader(readers, command, limits);
        return reader.read(pdf);
    }

    [[nodiscard]] std::string report_file(std::string_view bytes) {
        const auto path = dir / ("report-" + std::to_string(++reports_));
        test::write_file(path, bytes);
        return path.string();
    }

    DocumentReaders readers;
    test::TempDir dir;

private:
    std::set<int> children_before_;
    int reports_ = 0;
};

[[nodiscard]] ImportedText unreadable() { return import_failure(ImportOutcome::Unreadable, DocumentKind::Pdf); }

TEST_F(PdfChildTest, AReportAndExitZeroGiveTheText) {
    const ImportedText record = read(double_doing({"report", report_file(valid_report)}));
    EXPECT_EQ(record.outcome, ImportOutcome::Ok);
    EXPECT_EQ(record.text, "hello\nworld");
    EXPECT_EQ(record.page_count, 2u);
    EXPECT_EQ(record.page_texts, (std::vector<PdfPage>{{1, "hello\nworld"}}));
}

TEST_F(PdfChildTest, APdfLargerThanThePipeReachesTheChildWhole) {
    std::string pdf = "%PDF-1.7\n";
    for (int i = 0; pdf.size() < 3 * 1024 * 1024; ++i) pdf += "line " + std::to_string(i) + "\n";
    ExtractionLimits limits = short_limits();
    limits.report_cap = 8 * 1024 * 1024;
    const ImportedText record = read(double_doing({"echo"}), pdf, limits);
    ASSERT_EQ(record.outcome, ImportOutcome::Ok);
    EXPECT_TRUE(record.text == pdf) << "the child got " << record.text.size() << " of " << pdf.size() << " bytes";
}

TEST_F(PdfChildTest, TheChildHoldsOnlyItsPipesAndDiscardsItsErrors) {
    // A descriptor of ours that would be inherited by a careless start.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    const ImportedText record = read(double_doing({"descriptors"}));
    ::close(stray);
    ASSERT_EQ(record.outcome, ImportOutcome::Ok);
    EXPECT_EQ(record.text, "fds=0,1,2 err=/dev/null");
}

TEST_F(PdfChildTest, AChildThatStopsReadingEarlyStillAnswers) {
    const std::string pdf(4 * 1024 * 1024, 'p');
    const ImportedText record = read(double_doing({"close-input", report_file(valid_report)}), pdf);
    EXPECT_EQ(record.outcome, ImportOutcome::Ok);
    EXPECT_EQ(record.text, "hello\nworld");
}

TEST_F(PdfChildTest, EveryMisbehavingChildEndsUnreadableAndGone) {
    const std::vector<std::pair<std::string, ChildCommand>> cases = {
        {"writes nothing and ends", double_doing({"silent-exit", "0"})},
        {"ends with 1 after a whole report", double_doing({"report", report_file(valid_report), "1"})},
        {"ends with 3 after a whole report", double_doing({"report", report_file(valid_report), "3"})},
        {"writes a broken report", double_doing({"report", report_file("VLMPDF 3 text 2 1\nend\n")})},
        {"never reads nor answers", double_doing({"hang"})},
        {"writes without end", double_doing({"flood"})},
        {"allocates without end", double_doing({"allocate"})},
        {"answers but does not end", double_doing({"report-then-hang", report_file(valid_report)})},
        {"is no program at all", child_command(dir / "missing")},
    };
    // Large enough to fill the pipe, so the writer is blocked when the child goes.
    const std::string pdf(1024 * 1024, 'p');
    const auto before = test::child_processes();
    for (const auto& [name, command] : cases) {
        SCOPED_TRACE(name);
        ExtractionLimits limits = short_limits();
        limits.report_deadline = 300ms;
        EXPECT_EQ(read(command, pdf, limits), unreadable());
        EXPECT_EQ(test::child_processes(), before);
    }
}

TEST_F(PdfChildTest, AStopDuringTheWaitEndsTheChild) {
    const auto before = test::child_processes();
    std::jthread stopper([&](std::stop_token done) {
        // Stops once the child is there, as the application's shut-down would.
        while (!done.stop_requested() && test::child_processes() == before) std::this_thread::yield();
        readers.stop = true;
    });
    ExtractionLimits limits = short_limits();
    limits.report_deadline = 60s;
    EXPECT_EQ(read(double_doing({"hang"}), "%PDF-1.7\n", limits), unreadable());
}

[[nodiscard]] FileHandle open_fixture(std::string_view name) {
    const std::string path = std::string(VELLUMARY_SOURCE_DIR) + "/tests/src/services/pdf/fixtures/" + std::string(name);
    return FileHandle(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The document reader with the program itself as the child, on PDFs made by real programs.
TEST_F(PdfChildTest, TheProgramReadsPdfsForTheDocumentReader) {
    ChildPdfReader pdf(readers, child_command(VELLUMARY_PROGRAM));
    struct Case {
        std::string file;
        std::string name;  // the name the file is imported under
        ImportOutcome outcome;
        std::optional<uint64_t> page_count;
        std::size_t page_texts;
        std::size_t scans;
    };
    const std::vector<Case> cases = {
        {"one-page.pdf", "letter.pdf", ImportOutcome::Ok, 1, 1, 0},
        {"one-page.pdf", "download.bin", ImportOutcome::Ok, 1, 1, 0},
        {"three-hundred-pages.pdf", "long.pdf", ImportOutcome::Ok, 300, 300, 0},
        {"scanned.pdf", "scan.pdf", ImportOutcome::Ok, 1, 0, 1},
        {"rotated.pdf", "rotated.pdf", ImportOutcome::Ok, 2, 1, 1},
        {"no-pages.pdf", "empty.pdf", ImportOutcome::PdfNoText, 0, 0, 0},
        {"encrypted.pdf", "locked.pdf", ImportOutcome::PdfProtected, std::nullopt, 0, 0},
        {"looping-parent.pdf", "loop.pdf", ImportOutcome::Unreadable, std::nullopt, 0, 0},
    };
    const auto before = test::child_processes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " as " + c.name);
        FileHandle file = open_fixture(c.file);
        ASSERT_TRUE(file.is_open());
        const ImportedText record = extract::read_document(std::move(file), c.name, pdf);
        EXPECT_EQ(record.outcome, c.outcome);
        EXPECT_EQ(record.kind, DocumentKind::Pdf);
        EXPECT_EQ(record.page_count, c.page_count);
        EXPECT_EQ(record.page_texts.size(), c.page_texts);
        ASSERT_EQ(record.scanned_pages.size(), c.scans);
        for (const auto& scan : record.scanned_pages) EXPECT_TRUE(scan.image.starts_with("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(test::child_processes(), before);
    }
}

TEST_F(PdfChildTest, TheProgramsTextIsThePagesJoined) {
    ChildPdfReader pdf(readers, child_command(VELLUMARY_PROGRAM));
    const ImportedText record = extract::read_document(open_fixture("one-page.pdf"), "one-page.pdf", pdf);
    EXPECT_EQ(record.text, "Hello from a one-page PDF.\nSecond line of text.");
    EXPECT_EQ(record.page_texts, (std::vector<PdfPage>{{0, record.text}}));
    EXPECT_EQ(record.pages_without_text, 0u);
}

TEST(PdfChildProgram, TheProgramIsItsOwnFile) {
    const auto command = own_program_command();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, "/proc/self/exe");
    EXPECT_EQ(command->arguments, std::vector<std::string>{"--extract-pdf"});
}

}  // namespace
}  // namespace vellumary::pdf_text
