/*
 * Follows a document from raw bytes to its import record: size limits, read errors, the choice of
 * reader by name or by content, and the sniffing of archives and large files. Most tests wrap a
 * string in a scripted byte source and pass it, with a file name and a recording PDF reader, to
 * read_document. The source can inject errno values between reads, and the PDF reader keeps what
 * it was given, so a test can tell whether the bytes got that far. The last test uses a real file
 * descriptor to check that it is closed.
 */
#include "core/documents/extract.h"
#include "core/documents/signature.h"

#include "support/document_bytes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <deque>
#include <string>

namespace vellumary {
namespace {

using namespace std::string_literals;
using signature::Sniffed;

// Hands out the bytes in the pieces the reader asks for, with scripted failures on the way.
class ScriptedSource : public extract::ByteSource {
public:
    explicit ScriptedSource(std::string bytes, std::deque<int> failures = {})
        : bytes_(std::move(bytes)), failures_(std::move(failures)) {}

    // Once the bytes are used up the count is 0, which is how the reader learns of the end. A
    // scripted failure takes the place of one read and consumes no bytes.
    [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<char> buffer) override {
        ++reads;
        largest_piece = std::max(largest_piece, buffer.size());
        // EINTR fires at once, even before the first byte. Another code waits until some bytes
        // have been delivered, unless there are none to deliver: "words" with {EIO} gives five
        // bytes on the first read and the error on the second.
        if (!failures_.empty() && (failures_.front() == EINTR || offset_ > 0 || bytes_.empty())) {
            const int code = failures_.front();
            failures_.pop_front();
            return std::unexpected(IoError::from_errno(code));
        }
        const std::size_t count = std::min(buffer.size(), bytes_.size() - offset_);
        std::copy_n(bytes_.data() + offset_, count, buffer.data());
        offset_ += count;
        return count;
    }

    int reads = 0;
    std::size_t largest_piece = 0;

private:
    std::string bytes_;
    std::deque<int> failures_;
    std::size_t offset_ = 0;
};

class RecordingPdfReader : public extract::PdfReader {
public:
    // Copies the bytes, because the view only borrows them, and gives the same PdfNoText answer
    // whatever the input. A PdfNoText outcome in a test therefore shows that this reader was
    // reached.
    [[nodiscard]] ImportedText read(std::string_view pdf) override {
        seen.emplace_back(pdf);
        ImportedText record = import_failure(ImportOutcome::PdfNoText, DocumentKind::Pdf);
        record.page_count = 0;
        return record;
    }

    std::vector<std::string> seen;
};

[[nodiscard]] ImportedText read_named(std::string bytes, std::string_view name, RecordingPdfReader& pdf) {
    ScriptedSource source(std::move(bytes));
    return extract::read_document(source, name, pdf);
}

TEST(ReadDocument, HoldsEachKindToItsSizeLimit) {
    RecordingPdfReader pdf;
    // Two bytes per character, so the file's size is what counts, not the text's length.
    std::string two_byte_text;
    // Each round adds one character of two bytes, so the file reaches the byte limit with only
    // half as many characters.
    for (uint64_t i = 0; i < extract::text_size_limit / 2; ++i) two_byte_text.append("\xC3\xA9");
    const auto at_limit = read_named(two_byte_text, "a.txt", pdf);
    EXPECT_EQ(at_limit.outcome, ImportOutcome::Ok);
    // The same file size in one-byte characters passes the byte limit but yields too much text, so
    // text_too_long is set. One byte more, as in the next case, is refused for the file's size and
    // leaves the flag unset.
    const auto text_over = read_named(std::string(extract::text_size_limit, 'a'), "a.txt", pdf);
    EXPECT_EQ(text_over.outcome, ImportOutcome::TooLong);
    EXPECT_TRUE(text_over.text_too_long);
    const auto over = read_named(std::string(extract::text_size_limit + 1, 'a'), "a.txt", pdf);
    EXPECT_EQ(over.outcome, ImportOutcome::TooLong);
    EXPECT_FALSE(over.text_too_long);
    EXPECT_EQ(over.kind, DocumentKind::Text);
    const auto html = read_named(std::string(extract::text_size_limit + 1, 'a'), "a.htm", pdf);
    EXPECT_EQ(html.outcome, ImportOutcome::TooLong);
    EXPECT_EQ(html.kind, DocumentKind::Html);
    // Office files are held to binary_size_limit instead of the text limit, so the input has to be
    // one byte past that.
    const auto office = read_named(std::string(extract::binary_size_limit + 1, 'a'), "a.odt", pdf);
    EXPECT_EQ(office.outcome, ImportOutcome::TooLong);
    EXPECT_EQ(office.kind, DocumentKind::Odt);
}

TEST(ReadDocument, ReadsInPiecesAndHandlesReadFailures) {
    RecordingPdfReader pdf;
    // Both interruptions come before any data, and the read must be retried each time without
    // losing or repeating bytes.
    ScriptedSource interrupted("words", {EINTR, EINTR});
    EXPECT_EQ(extract::read_document(interrupted, "a.txt", pdf).text, "words");
    EXPECT_EQ(interrupted.largest_piece, extract::read_piece);

    // EPIPE after the data counts as the end of the input, so the five bytes already read are
    // kept. EIO in the next case discards them and makes the document Unreadable.
    ScriptedSource broken("words", {EPIPE});
    EXPECT_EQ(extract::read_document(broken, "a.txt", pdf).text, "words");

    ScriptedSource failing("words", {EIO});
    const auto failed = extract::read_document(failing, "a.md", pdf);
    EXPECT_EQ(failed.outcome, ImportOutcome::Unreadable);
    EXPECT_EQ(failed.kind, DocumentKind::Text);

    // A failed read leaves no content to judge by, so the reported kind comes from the name.
    ScriptedSource unnamed("words", {EIO});
    EXPECT_EQ(extract::read_document(unnamed, "a.docx", pdf).kind, DocumentKind::Docx);
}

TEST(ReadDocument, EmptyFilesReachNoReader) {
    RecordingPdfReader pdf;
    // The kind still follows the extension, but an empty file is answered before a reader is
    // chosen. A name without an extension falls back to Text.
    const auto empty_pdf = read_named("", "scan.pdf", pdf);
    EXPECT_EQ(empty_pdf.outcome, ImportOutcome::Empty);
    EXPECT_EQ(empty_pdf.kind, DocumentKind::Pdf);
    EXPECT_TRUE(pdf.seen.empty());
    EXPECT_EQ(read_named("", "nameless", pdf).kind, DocumentKind::Text);
}

TEST(ReadDocument, MarksPlainTextFromStructuredData) {
    RecordingPdfReader pdf;
    struct Case {
        const char* name;
        bool marked;
    };
    // The last extension decides, whatever its case: "data.csv.bak" ends in bak, and "csv" has no
    // dot and so no extension.
    const Case cases[] = {
        {"data.csv", true}, {"DATA.CSV", true}, {"c.properties", true}, {"x.ndjson", true},
        {"data.txt", false}, {"data.csv.bak", false}, {"csv", false},
    };
    for (const auto& c : cases) {
        const auto record = read_named("a,b\n1,2\n", c.name, pdf);
        EXPECT_EQ(record.outcome, ImportOutcome::Ok) << c.name;
        EXPECT_EQ(record.structured_data, c.marked) << c.name;
    }
    // The mark belongs to text that was actually read, so an empty file does not get it despite
    // its name.
    EXPECT_FALSE(read_named("", "data.csv", pdf).structured_data);
    // XML read by a named reader is never marked.
    EXPECT_FALSE(read_named("<p>x</p>", "page.html", pdf).structured_data);
}

TEST(ReadDocument, RecognisesUnnamedFilesByTheirBytes) {
    RecordingPdfReader pdf;
    const auto pdf_bytes = read_named("%PDF-1.7\n...", "data.bin", pdf);
    EXPECT_EQ(pdf_bytes.outcome, ImportOutcome::PdfNoText);
    ASSERT_EQ(pdf.seen.size(), 1U);
    EXPECT_EQ(pdf.seen[0], "%PDF-1.7\n...");

    const auto docx = read_named(test::document_fixture("sample.docx"), "report.zip", pdf);
    EXPECT_EQ(docx.outcome, ImportOutcome::Ok);
    EXPECT_EQ(docx.kind, DocumentKind::Docx);
    const auto odt = read_named(test::document_fixture("sample.odt"), "report", pdf);
    EXPECT_EQ(odt.outcome, ImportOutcome::Ok);
    EXPECT_EQ(odt.kind, DocumentKind::Odt);

    // The four bytes open a ZIP member header, but no archive follows, so this is neither an
    // office document nor text.
    const auto signature_only = read_named("PK\x03\x04", "x", pdf);
    EXPECT_EQ(signature_only.outcome, ImportOutcome::NotText);
    EXPECT_EQ(signature_only.kind, DocumentKind::Text);
}

TEST(Sniff, TellsOdtByItsMimetype) {
    const std::string content = "<office:document-content/>";
    struct Case {
        const char* what;
        std::vector<test::ArchiveMember> members;
        Sniffed expected;
    };
    // ODT needs both a matching mimetype and content.xml. White space after the mimetype is
    // tolerated, white space before it is not. A word/document.xml member settles on DOCX even
    // when content.xml is present too.
    const Case cases[] = {
        {"the usual mimetype",
         {{"mimetype", "application/vnd.oasis.opendocument.text"}, {"content.xml", content}}, Sniffed::Odt},
        {"trailing white space", {{"mimetype", "application/vnd.oasis.opendocument.text \n"}, {"content.xml", content}},
         Sniffed::Odt},
        {"leading white space", {{"mimetype", " application/vnd.oasis.opendocument.text"}, {"content.xml", content}},
         Sniffed::NotText},
        {"a spreadsheet",
         {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}}, Sniffed::NotText},
        {"no mimetype", {{"content.xml", content}}, Sniffed::NotText},
        {"no content", {{"mimetype", "application/vnd.oasis.opendocument.text"}}, Sniffed::NotText},
        {"a DOCX main part wins", {{"word/document.xml", "<w/>"}, {"content.xml", content}}, Sniffed::Docx},
        {"any other archive", {{"readme.txt", "hello"}}, Sniffed::NotText},
    };
    for (const auto& c : cases) EXPECT_EQ(signature::sniff(test::zip_bytes(c.members)), c.expected) << c.what;
}

TEST(Sniff, TellsLargeFilesApart) {
    // Pads the start to 3 MiB, which is over the text limit. Sniffing then has to choose between
    // TooLarge, for what looks like text, and NotText.
    const auto large = [](std::string start, char fill) {
        start.resize(3 * 1024 * 1024, fill);
        return start;
    };
    // These starts are Unicode byte order marks. After one of them zero bytes are ordinary parts
    // of wide characters, whereas after plain "text" they mean the file is not text.
    EXPECT_EQ(signature::sniff(large("\xFF\xFE", '\0')), Sniffed::TooLarge);
    EXPECT_EQ(signature::sniff(large("\xFE\xFF", '\0')), Sniffed::TooLarge);
    // The s suffix keeps the leading zero bytes; a plain literal would end at the first one and
    // arrive as an empty string.
    EXPECT_EQ(signature::sniff(large("\0\0\xFE\xFF"s, '\0')), Sniffed::TooLarge);
    EXPECT_EQ(signature::sniff(large("text", '\0')), Sniffed::NotText);
    EXPECT_EQ(signature::sniff(large("text", 'a')), Sniffed::TooLarge);
    std::string late_nul = large("text", 'a');
    // Index control_sample is the first position after a sample of that length, so this zero byte
    // goes unnoticed and the file still counts as oversized text.
    late_nul[extract::control_sample] = '\0';
    EXPECT_EQ(signature::sniff(late_nul), Sniffed::TooLarge);
    // At the limit itself even a run of zero bytes is reported as PlainText; the NotText verdict
    // above needs a file over the limit.
    EXPECT_EQ(signature::sniff(std::string(extract::text_size_limit, '\0')), Sniffed::PlainText);
    // The hyphen is part of the signature: "%PDF-1.7" is recognised in an earlier test, this
    // shorter start is not.
    EXPECT_EQ(signature::sniff("%PDF"), Sniffed::PlainText);
}

TEST(ReadDocument, TrustsANamedKindOverTheBytes) {
    RecordingPdfReader pdf;
    // A PDF named as text goes to the text reader, a text named as DOCX to the office reader.
    const auto pdf_as_text = read_named("%PDF-1.4\n\x01\x02\x03\x04\x05\x06\xE9\n", "scan.txt", pdf);
    EXPECT_EQ(pdf_as_text.outcome, ImportOutcome::NotText);
    EXPECT_TRUE(pdf.seen.empty());
    const auto text_as_docx = read_named(test::document_fixture("subtitles.srt"), "lies.docx", pdf);
    // Subtitles are no archive, so the office reader fails. There is no second attempt as text,
    // and the kind stays the one the name promised.
    EXPECT_EQ(text_as_docx.outcome, ImportOutcome::Unreadable);
    EXPECT_EQ(text_as_docx.kind, DocumentKind::Docx);
    const auto docx_as_text = read_named(test::document_fixture("sample.docx"), "lies.txt", pdf);
    EXPECT_EQ(docx_as_text.outcome, ImportOutcome::NotText);
    // A readable ODT under a DOCX name is not handed over to the ODT reader either.
    const auto odt_as_docx = read_named(test::document_fixture("sample.odt"), "lies.docx", pdf);
    EXPECT_EQ(odt_as_docx.outcome, ImportOutcome::Unreadable);
}

TEST(ReadDocument, ReadsAnOpenedFileAndClosesIt) {
    const test::TempDir folder;
    test::write_file(folder / "page.html", "<p>Hello</p><p>World</p>");
    // Opened by hand so that the descriptor's number is still known after FileHandle has taken it
    // over and can be probed below.
    const int fd = ::open((folder / "page.html").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    RecordingPdfReader pdf;
    const auto record = extract::read_document(FileHandle(fd), "page.html", pdf);
    EXPECT_EQ(record.outcome, ImportOutcome::Ok);
    EXPECT_EQ(record.text, "Hello\n\nWorld");
    // Cleared first, so that EBADF can only come from the fcntl call. That call fails this way
    // when the descriptor is no longer open.
    errno = 0;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace vellumary
