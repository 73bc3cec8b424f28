/*
 * Feeds DOCX and ODT archives, some built in memory and some loaded as fixtures, through the
 * Office reader and checks the record that comes back. The helpers read_docx and read_odt bind the
 * document kind to its main part, so a test gives only bytes and, where it needs a small bound,
 * its own limits. The checks move from element rules to malformed input, then to the bounds on
 * text units, part bytes, nesting, names, namespaces and markup. Two lower layers, CappedReader
 * and OfficeText, are also driven directly, where exact counts can be seen. One test measures the
 * memory of the whole process through /proc, so it needs Linux.
 */
#include "core/documents/extract.h"
#include "core/documents/office.h"
#include "core/documents/xml_events.h"

#include "support/document_bytes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace vellumary {
namespace {

using test::docx_with_body;
using test::odt_with_text;

// The default limits are the real caps. A test lowers one by naming it, as in {.units = 10}, and
// the others keep their defaults.
[[nodiscard]] ImportedText read_docx(const std::string& bytes, extract::OfficeLimits limits = {}) {
    return extract::read_office_text(bytes, DocumentKind::Docx, extract::docx_part, limits);
}

[[nodiscard]] ImportedText read_odt(const std::string& bytes, extract::OfficeLimits limits = {}) {
    return extract::read_office_text(bytes, DocumentKind::Odt, extract::odt_part, limits);
}

// Inflates one entry completely, with no cap, so that a test can learn its true size. The archive
// and the entry are dereferenced unchecked: the bytes must be a readable archive that holds the
// name.
[[nodiscard]] std::string whole_entry(const std::string& archive_bytes, std::string_view name) {
    auto archive = ZipArchive::open(archive_bytes);
    auto entry = archive->open_entry(name);
    std::string content;
    char buffer[4096];
    // Two things end the loop: a result without a value, which is a failed read, and a count of
    // zero, which is the end of the entry.
    while (const auto count = entry->read(buffer)) {
        if (*count == 0) break;
        content.append(buffer, *count);
    }
    return content;
}

// The process's peak resident memory in KiB, as the kernel keeps it.
[[nodiscard]] uint64_t peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string field;
    // Extraction with >> splits at white space, so the label arrives as one word, colon included,
    // and the next extraction reads its number. Without such a label the function falls through to
    // 0.
    while (status >> field) {
        if (field == "VmHWM:") {
            uint64_t kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// How far the process's peak resident memory rises above what it holds when `work` starts.
template <typename Work>
[[nodiscard]] uint64_t peak_growth_kib(Work&& work) {
    {
        // Sets the peak back to the memory the process holds now.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        // The stream buffers the write, so a refusal by the kernel shows up only once the buffer
        // is flushed. Checking the state before this would pass too early.
        clear.flush();
        EXPECT_TRUE(clear.good()) << "the peak resident memory cannot be reset";
    }
    // Taken after the reset, so a higher peak left by an earlier test cannot hide what the work
    // itself adds.
    const uint64_t before = peak_resident_kib();
    work();
    return peak_resident_kib() - before;
}

TEST(DocxReader, ReadsADocumentWrittenByAnOfficeSuite) {
    const auto record = read_docx(test::document_fixture("sample.docx"));
    // A fatal check, because comparing the text of a record that failed would only add noise to
    // the real cause.
    ASSERT_EQ(record.outcome, ImportOutcome::Ok);
    EXPECT_EQ(record.kind, DocumentKind::Docx);
    // The encoding fallback stays unset for an Office document.
    EXPECT_FALSE(record.fallback_encoding);
    // The tracked deletion, the footnote and the comment live outside the main text.
    EXPECT_EQ(record.text,
              "Quarterly report\n"
              "First paragraph with added text.\n"
              "Tab\tseparated, three   spaces, line\nbreak.\n"
              "Item one\nItem two\nNested item\n"
              "Cell A1\nCell B1\n"
              "שלום עולם مرحبا بالعالم\n"
              "日本語のテキスト、中文文本、한국어 텍스트 & 𠀋");
}

// Each body is wrapped into a complete archive and read under the default limits. The label goes
// into the failure message, since a loop over a table does not otherwise tell which row broke.
TEST(DocxReader, TakesTextFromTextElementsOnly) {
    struct Case {
        const char* what;
        const char* body;
        const char* text;
    };
    // Runs join with nothing between them and a paragraph closes with a line feed, so Hello, World
    // and Two give "HelloWorld\nTwo"; the last line feed is trimmed. In the row on references, XML
    // turns both CR LF and a lone CR into one LF. Its expected literal is split before the A
    // because a hex escape takes in every hex digit after it, and \xBAA would be a single escape.
    const Case cases[] = {
        {"runs and paragraphs",
         "<w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t>World</w:t></w:r></w:p><w:p><w:r><w:t>Two</w:t></w:r></w:p>",
         "HelloWorld\nTwo"},
        {"tab stops add nothing, a run's tab adds TAB",
         "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
         "<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>",
         "a\tb"},
        {"breaks of every type",
         "<w:p><w:r><w:t>a</w:t><w:br w:type=\"page\"/><w:t>b</w:t><w:br w:type=\"column\"/><w:t>c</w:t>"
         "<w:cr/><w:t>d</w:t><w:br></w:br><w:t>e</w:t></w:r></w:p>",
         "a\nb\nc\nd\ne"},
        {"the choice is read, the fallback is not",
         "<w:p><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:r><w:t>choice</w:t></w:r></mc:Choice>"
         "<mc:Fallback><w:r><w:t>fallback</w:t></w:r></mc:Fallback><mc:Fallback/></mc:AlternateContent></w:p>",
         "choice"},
        {"deleted text and field codes",
         "<w:p><w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:r><w:instrText>PAGE</w:instrText></w:r>"
         "<w:ins><w:r><w:t>kept</w:t></w:r></w:ins></w:p>",
         "kept"},
        {"references, CDATA and line ends",
         "<w:p><w:r><w:t>a&amp;b&#x263A;&#65;<![CDATA[<c>]]>\r\nd\re</w:t></w:r></w:p>", "a&b\xE2\x98\xBA" "A<c>\nd\ne"},
        {"text outside a text element", "<w:p>stray<w:r>also<w:t>in</w:t></w:r></w:p>", "in"},
        {"an empty text element ends nothing", "<w:p><w:r><w:t/><w:t>x</w:t></w:r></w:p>", "x"},
        {"surrounding white space is trimmed", "<w:p/><w:p><w:r><w:t xml:space=\"preserve\">  x </w:t></w:r></w:p>", "x"},
    };
    for (const auto& c : cases) {
        const auto record = read_docx(docx_with_body(c.body));
        EXPECT_EQ(record.outcome, ImportOutcome::Ok) << c.what;
        EXPECT_EQ(record.text, c.text) << c.what;
    }
}

// The strict form of the format uses another namespace URI for the same elements, and both must
// lead to the same text.
TEST(DocxReader, AcceptsTheStrictNamespace) {
    const std::string xml =
        "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body>"
        "<w:p><w:r><w:t>strict</w:t></w:r></w:p></w:body></w:document>";
    EXPECT_EQ(read_docx(test::zip_bytes({{"word/document.xml", xml}})).text, "strict");
    // Elements are matched by namespace, never by prefix.
    const std::string other =
        "<w:document xmlns:w=\"urn:other\"><w:body><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>";
    // The part is well formed, so nothing is refused; its elements simply do not count as Word
    // elements. No text is found, and the outcome is Empty, not Unreadable.
    EXPECT_EQ(read_docx(test::zip_bytes({{"word/document.xml", other}})).outcome, ImportOutcome::Empty);
}

TEST(DocxReader, RefusesWhatIsNotWellFormed) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The rows fail at different depths: the archive, the lookup of the main part, then the XML.
    // XML itself predefines only five entities, and nbsp is not among them. The row with the
    // unclosed Fallback shows that content which is skipped must still be well formed up to its
    // end.
    const Case cases[] = {
        {"not an archive", "plain words"},
        {"no main part", test::zip_bytes({{"word/other.xml", "<a/>"}})},
        {"a mismatched end tag", docx_with_body("<w:p><w:r><w:t>fine</w:r></w:p>")},
        {"an undeclared entity", docx_with_body("<w:p><w:r><w:t>&nbsp;</w:t></w:r></w:p>")},
        {"a reference to no character", docx_with_body("<w:p><w:r><w:t>&#0;</w:t></w:r></w:p>")},
        {"no element", test::zip_bytes({{"word/document.xml", "<?xml version=\"1.0\"?>\n"}})},
        {"elements left open",
         test::zip_bytes({{"word/document.xml", "<w:document xmlns:w=\"urn:x\"><w:body><w:p>"}})},
        {"a skipped element never closed",
         test::zip_bytes({{"word/document.xml",
                           "<w:document xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
                           "<mc:Fallback><x>"}})},
        {"a malformed attribute list", docx_with_body("<w:p w:a=\"1\" w:a=\"2\"/>")},
    };
    for (const auto& c : cases) {
        const auto record = read_docx(c.bytes);
        // In the row with the mismatched end tag the word "fine" has already been seen when the
        // error comes. The outcome is still Unreadable, so a document is not accepted in part.
        EXPECT_EQ(record.outcome, ImportOutcome::Unreadable) << c.what;
        // The kind survives a failure, so the caller still knows what sort of document was
        // refused.
        EXPECT_EQ(record.kind, DocumentKind::Docx) << c.what;
    }
}

TEST(DocxReader, StopsAtTheTextLimit) {
    // Ten digits and the paragraph's line end.
    const auto tight = read_docx(docx_with_body("<w:p><w:r><w:t>0123456789</w:t></w:r></w:p>"), {.units = 11});
    EXPECT_EQ(tight.outcome, ImportOutcome::Ok);
    // The ten digits alone would fit in 10 units. The eleventh unit is the paragraph's line end,
    // which trimming would later remove, so the limit is applied before trimming.
    const auto over = read_docx(docx_with_body("<w:p><w:r><w:t>0123456789</w:t></w:r></w:p>"), {.units = 10});
    EXPECT_EQ(over.outcome, ImportOutcome::TooLong);
    EXPECT_TRUE(over.text_too_long);
    // A document over the limit gives no text at all, not a shortened one.
    EXPECT_TRUE(over.text.empty());

    // The same check under the default limits: one letter more than max_import_units is already
    // too long.
    const std::string body = "<w:p><w:r><w:t>" + std::string(max_import_units + 1, 'a') + "</w:t></w:r></w:p>";
    const auto full = read_docx(docx_with_body(body));
    EXPECT_EQ(full.outcome, ImportOutcome::TooLong);
    EXPECT_TRUE(full.text_too_long);
}

TEST(CappedReader, ReadsAnEntryOfExactlyItsBudget) {
    const std::string archive_bytes = test::zip_bytes({{"part", "0123456789"}});
    const auto archive = ZipArchive::open(archive_bytes);
    ASSERT_TRUE(archive);
    {
        auto entry = archive->open_entry("part");
        // The budget equals the entry's ten bytes. Having used it up is no error by itself: the
        // second read finds the end and reports 0.
        CappedReader reader(*entry, 10);
        char buffer[16];
        EXPECT_EQ(reader.read(buffer).value(), 10U);
        EXPECT_EQ(reader.read(buffer).value(), 0U);
    }
    {
        auto entry = archive->open_entry("part");
        // With a budget of nine the first read still delivers nine bytes. The error comes on the
        // next read, because a tenth byte exists, so a caller has to read on to the end before it
        // can trust that the entry was complete.
        CappedReader reader(*entry, 9);
        char buffer[16];
        EXPECT_EQ(reader.read(buffer).value(), 9U);
        const auto beyond = reader.read(buffer);
        ASSERT_FALSE(beyond);
        EXPECT_EQ(beyond.error().text, "archive part above its cap");
    }
    // The office reader fails when its part is one byte above the cap.
    const std::string docx = test::document_fixture("sample.docx");
    // The inflated size is measured here and not written down as a number, so the fixture can be
    // replaced without touching the two checks below.
    const uint64_t size = whole_entry(docx, extract::docx_part).size();
    EXPECT_EQ(read_docx(docx, {.part_bytes = size}).outcome, ImportOutcome::Ok);
    // One byte too many gives Unreadable, not TooLong: the cap on the part's bytes is a different
    // bound from the limit on text units.
    EXPECT_EQ(read_docx(docx, {.part_bytes = size - 1}).outcome, ImportOutcome::Unreadable);
}

TEST(OfficeText, CountsUtf16UnitsAndCapsSpaces) {
    // The limit is 4 units. The emoji lies above U+FFFF and takes two of them, and the accented
    // letter takes one although it is two bytes in UTF-8, which makes 3.
    OfficeText text(4);
    EXPECT_TRUE(text.push_char(U'\U0001F600'));
    EXPECT_TRUE(text.push_text("\xC3\xA9"));
    EXPECT_EQ(text.units(), 3U);
    // A space count can come straight from a document's attribute, so it must not decide how much
    // is allocated. Of the billion spaces asked for, only as many as the limit are added: 3 + 4 =
    // 7 units, which is past the limit, hence false.
    EXPECT_FALSE(text.push_spaces(1'000'000'000));
    EXPECT_EQ(text.units(), 7U);
}

TEST(OdtReader, ReadsADocumentWrittenByAnOfficeSuite) {
    // The footnote's own paragraph ends with a line feed and the paragraph around it adds another,
    // which is why two of them follow "Footnote body".
    const auto record = read_odt(test::document_fixture("sample.odt"));
    ASSERT_EQ(record.outcome, ImportOutcome::Ok);
    EXPECT_EQ(record.kind, DocumentKind::Odt);
    // Tracked deletions and comments are left out; a footnote stays where its mark is.
    EXPECT_EQ(record.text,
              "Quarterly report\n"
              "First paragraph with added text.1Footnote body\n\n"
              "Tab\tseparated, three   spaces, line\nbreak.\n"
              "Item one\nItem two\nNested item\n"
              "Cell A1\nCell B1\n"
              "שלום עולם مرحبا بالعالم\n"
              "日本語のテキスト、中文文本、한국어 텍스트 & 𠀋");
}

TEST(OdtReader, AppliesItsElementRules) {
    struct Case {
        const char* what;
        const char* text;
        const char* expected;
    };
    // A space element gives at least one space: a count that is missing, zero, negative or no
    // number falls back to one, while " 2 " is read as 2. A run made only of white space shrinks
    // to one space, but a line end written as a reference is kept. In the last row &amp;amp; must
    // be decoded once: the reference gives "&" and the plain letters "amp;" follow, so the text
    // reads "&amp;".
    const Case cases[] = {
        {"three spaces", "<text:p>a<text:s text:c=\"3\"/>b</text:p>", "a   b"},
        {"c missing", "<text:p>a<text:s/>b</text:p>", "a b"},
        {"c zero", "<text:p>a<text:s text:c=\"0\"/>b</text:p>", "a b"},
        {"c negative", "<text:p>a<text:s text:c=\"-4\"/>b</text:p>", "a b"},
        {"c not a number", "<text:p>a<text:s text:c=\"abc\"/>b</text:p>", "a b"},
        {"c with white space", "<text:p>a<text:s text:c=\" 2 \"/>b</text:p>", "a  b"},
        {"indentation between spans",
         "<text:p><text:span>one</text:span>\n      <text:span>two</text:span></text:p>", "one two"},
        {"tabs, breaks and headings",
         "<text:h>T</text:h><text:p>a<text:tab/>b<text:line-break/>c</text:p>", "T\na\tb\nc"},
        {"an empty paragraph is a line", "<text:p>a</text:p><text:p/><text:p>b</text:p>", "a\n\nb"},
        {"annotations and tracked changes are skipped",
         "<text:tracked-changes><text:changed-region><text:deletion><text:p>gone</text:p></text:deletion>"
         "</text:changed-region></text:tracked-changes>"
         "<text:p>kept<office:annotation><text:p>note</text:p></office:annotation></text:p>",
         "kept"},
        {"text outside a paragraph", "stray<text:section>also<text:p>in</text:p></text:section>", "in"},
        {"CDATA and references", "<text:p>&lt;<![CDATA[ ]]>&#x4E2D;</text:p>", "< \xE4\xB8\xAD"},
        // A reference is an event of its own, so white space beside it is still white space alone.
        {"white space before a reference", "<text:p><text:span>a</text:span>\n    &amp; b</text:p>", "a & b"},
        {"white space after a reference", "<text:p>&lt;\n    <text:span>b</text:span></text:p>", "< b"},
        {"white space between references", "<text:p>&#65;\n  \t&#x42;</text:p>", "A B"},
        {"a referenced line end stays", "<text:p>a<text:span/>&#10;<text:span/>b</text:p>", "a\nb"},
        {"white space inside text stays", "<text:p>a\n  b&amp;\n c</text:p>", "a\n  b&\n c"},
        {"a lone carriage return is white space", "<text:p>x<text:span/>\r<text:span/>y</text:p>", "x y"},
        {"semicolons beside references", "<text:p>&amp;amp;<text:span/>\xC3\xA9;&#59;</text:p>", "&amp;\xC3\xA9;;"},
    };
    for (const auto& c : cases) {
        // The fragment stands directly in the document's text body, which lets rows place words
        // outside a paragraph.
        const auto record = read_odt(odt_with_text(c.text));
        EXPECT_EQ(record.outcome, ImportOutcome::Ok) << c.what;
        EXPECT_EQ(record.text, c.expected) << c.what;
    }
    // Long runs reach the callback in pieces; one with a character above ASCII is still one run.
    const std::string blanks(1000, ' ');
    const std::string mixed = blanks + "\xC3\xA9" + blanks;
    // The 2,001 characters before the reference hold one letter, so all of them are kept. The
    // 1,000 blanks after the A are a run of their own with nothing else in it, and the space they
    // leave is trimmed at the end.
    EXPECT_EQ(read_odt(odt_with_text("<text:p>x<text:span/>" + mixed + "&#x41;" + blanks + "</text:p>")).text,
              "x" + mixed + "A");
    // Without the letter the same blanks collapse to one space. Deciding this piece by piece would
    // give one space for each piece.
    EXPECT_EQ(read_odt(odt_with_text("<text:p>x<text:span/>" + blanks + "&#x41;</text:p>")).text, "x A");
    // Trimming leaves nothing of a line end and a space, and a document with no text left is
    // Empty, not Ok with an empty string.
    EXPECT_EQ(read_odt(odt_with_text("<text:p/><text:p> </text:p>")).outcome, ImportOutcome::Empty);
    // The count is 2,147,483,647, the largest signed 32-bit value. Trimming would leave only "a",
    // but the limit is judged first, so the document is too long.
    const auto spaces = read_odt(odt_with_text("<text:p>a<text:s text:c=\"2147483647\"/></text:p>"));
    EXPECT_EQ(spaces.outcome, ImportOutcome::TooLong);
    EXPECT_TRUE(spaces.text_too_long);
}

// The XML library stops at text nodes of 10 MB and at 256 levels unless told otherwise; only the
// reader's own caps may end a walk.
TEST(OfficeReader, KnowsNoLimitsButItsOwn) {
    // Above the library's 10 MB and also above the text limit, so TooLong shows that the reader's
    // own limit ended the walk and not a parser error.
    const std::string huge(10'500'000, 'a');
    const auto long_text = read_docx(docx_with_body("<w:p><w:r><w:t>" + huge + "</w:t></w:r></w:p>"));
    EXPECT_EQ(long_text.outcome, ImportOutcome::TooLong);
    EXPECT_TRUE(long_text.text_too_long);
    // A field code of that size is not text, so the document is read.
    const auto long_field = read_docx(
        docx_with_body("<w:p><w:r><w:instrText>" + huge + "</w:instrText><w:t>kept</w:t></w:r></w:p>"));
    EXPECT_EQ(long_field.outcome, ImportOutcome::Ok);
    EXPECT_EQ(long_field.text, "kept");

    // Nearly twenty times the library's 256 levels. The wrapping elements add no text in either
    // format, so only "deep" may come out.
    const int levels = 5000;
    std::string deep_docx = "<w:p>";
    std::string deep_odt = "<text:p>";
    for (int level = 0; level < levels; ++level) {
        deep_docx += "<w:customXml>";
        deep_odt += "<text:span>";
    }
    deep_docx += "<w:r><w:t>deep</w:t></w:r>";
    deep_odt += "deep";
    for (int level = 0; level < levels; ++level) {
        deep_docx += "</w:customXml>";
        deep_odt += "</text:span>";
    }
    const auto docx = read_docx(docx_with_body(deep_docx + "</w:p>"));
    EXPECT_EQ(docx.outcome, ImportOutcome::Ok);
    EXPECT_EQ(docx.text, "deep");
    const auto odt = read_odt(odt_with_text(deep_odt + "</text:p>"));
    EXPECT_EQ(odt.outcome, ImportOutcome::Ok);
    EXPECT_EQ(odt.text, "deep");
}

TEST(OfficeReader, RefusesHostileArchives) {
    // A refusal must also leave the text empty, so nothing read before the failure reaches the
    // caller.
    for (const char* file : {"xxe.docx", "laughs.docx", "encrypted.docx", "truncated.docx"}) {
        const auto record = read_docx(test::document_fixture(file));
        EXPECT_EQ(record.outcome, ImportOutcome::Unreadable) << file;
        EXPECT_TRUE(record.text.empty()) << file;
    }
    // The bomb's part inflates to 151 MB of well-formed comments; the read stops at the cap,
    // lowered here so that the test stays fast (the benchmark reads it under the real cap).
    const auto bomb = read_docx(test::document_fixture("zip-bomb.docx"), {.part_bytes = 1'000'000});
    // The comments hold no text, so the text limit could never stop this read. Only the cap on the
    // part's bytes does, and that cap gives Unreadable.
    EXPECT_EQ(bomb.outcome, ImportOutcome::Unreadable);
    // A member that climbs out of its folder is never touched: only the main part is read.
    const auto climbing = read_docx(test::document_fixture("dotdot.docx"));
    EXPECT_EQ(climbing.outcome, ImportOutcome::Ok);
    EXPECT_EQ(climbing.text, "inside text");
}

// What one read holds stays at a few megabytes whatever its part holds: a sea of white space and
// millions of nested elements, each read under the real caps.
TEST(OfficeReader, MemoryStaysBoundedWhateverThePartHolds) {
    // Far below what any of these parts would take if the reader held it.
    constexpr uint64_t bound_kib = 16 * 1024;
    for (const char* file : {"space-bomb.docx", "nesting-bomb.docx"}) {
        // Loaded before the measurement starts, so the archive's own bytes are part of the
        // baseline and not of the growth.
        const std::string bytes = test::document_fixture(file);
        // Declared outside the lambda because the outcome is checked after the measurement. That
        // check matters: a low growth should come from a read that met its bound.
        ImportedText record;
        const uint64_t growth = peak_growth_kib([&] { record = read_docx(bytes); });
        EXPECT_EQ(record.outcome, ImportOutcome::Unreadable) << file;
        EXPECT_LT(growth, bound_kib) << file << " took " << growth << " KiB";
    }
}

TEST(OfficeReader, RefusesWhatWouldPassItsBoundsAndReadsWhatStaysWithin) {
    // Wraps the text in the given number of elements that add nothing themselves, so only the
    // nesting changes between two calls.
    const auto nested = [](uint64_t levels) {
        std::string body = "<w:p>";
        for (uint64_t level = 0; level < levels; ++level) body += "<w:customXml>";
        body += "<w:r><w:t>deep</w:t></w:r>";
        for (uint64_t level = 0; level < levels; ++level) body += "</w:customXml>";
        return docx_with_body(body + "</w:p>");
    };
    // Names of 80 bytes each.
    const auto names = [](int count) {
        // The index is padded to 79 digits and follows the letter e, which makes 80 bytes. Each
        // name differs, since a dictionary keeps a repeated name only once: 1,000 names come to
        // 80,000 bytes and 20,000 names to 1,600,000.
        std::string body = "<w:p>";
        for (int index = 0; index < count; ++index) body += fmt::format("<w:e{:079}/>", index);
        return docx_with_body(body + "<w:r><w:t>named</w:t></w:r></w:p>");
    };
    // Each level declares `count` namespaces, all of them in scope at the text.
    const auto namespaces = [](int levels, int count) {
        // The same prefixes return on each level, yet a declaration inside another one does not
        // replace it in memory, as the outer one applies again after the end tag. Ten levels of
        // 900 make 9,000 in scope, twenty make 18,000, and the bound lies between.
        std::string body = "<w:p>";
        for (int level = 0; level < levels; ++level) {
            body += "<w:customXml";
            for (int index = 0; index < count; ++index) body += fmt::format(" xmlns:n{}=\"urn:n\"", index);
            body += ">";
        }
        body += "<w:r><w:t>spaced</w:t></w:r>";
        for (int level = 0; level < levels; ++level) body += "</w:customXml>";
        return docx_with_body(body + "</w:p>");
    };
    // The value is never text, so its length can meet only the bound on markup, not the text
    // limit.
    const auto attribute = [](std::size_t bytes) {
        return docx_with_body("<w:p w:rsidR=\"" + std::string(bytes, '0') + "\"><w:r><w:t>long</w:t></w:r></w:p>");
    };
    const auto comment = [](std::size_t bytes) {
        return docx_with_body("<!--" + std::string(bytes, 'c') + "--><w:p><w:r><w:t>noted</w:t></w:r></w:p>");
    };
    // The document, its body, the paragraph and the run with its text hold five levels.
    const uint64_t deepest = xml_events::max_depth - 5;
    struct Case {
        const char* what;
        std::string bytes;
        const char* text;  // nullptr: Unreadable
    };
    // The nesting rows sit on both sides of the exact bound: with the five fixed levels, the first
    // reaches max_depth and the second goes one past it. The markup rows use half and double the
    // bound, so they stay valid if the constant changes.
    const Case cases[] = {
        {"the deepest nesting", nested(deepest), "deep"},
        {"one level deeper", nested(deepest + 1), nullptr},
        {"many names", names(1'000), "named"},
        {"names past the dictionary's bound", names(20'000), nullptr},
        {"namespaces in scope", namespaces(10, 900), "spaced"},
        {"namespaces past their bound", namespaces(20, 900), nullptr},
        {"a long attribute", attribute(xml_events::max_markup_bytes / 2), "long"},
        {"an attribute past the markup bound", attribute(xml_events::max_markup_bytes * 2), nullptr},
        {"a long comment", comment(xml_events::max_markup_bytes / 2), "noted"},
        {"a comment past the markup bound", comment(xml_events::max_markup_bytes * 2), nullptr},
    };
    for (const auto& c : cases) {
        const auto record = read_docx(c.bytes);
        EXPECT_EQ(record.outcome, c.text ? ImportOutcome::Ok : ImportOutcome::Unreadable) << c.what;
        // A refused row must also have an empty text, which the null pointer stands for here.
        EXPECT_EQ(record.text, c.text ? c.text : "") << c.what;
    }
}

// White space held back until its run shows whether it holds more is kept only up to the text
// limit, which changes no outcome.
TEST(OfficeReader, ALongRunOfWhiteSpaceGivesTheSameResult) {
    constexpr uint64_t units = 1000;
    const extract::OfficeLimits limits{.units = units};
    // 3,000 + 2 + 2,000 = 5,002 characters, more than five times the limit, so a reader that holds
    // back white space has to stop keeping it partway through.
    const std::string white = std::string(units * 3, ' ') + "\n\t" + std::string(units * 2, ' ');
    // 998 spaces, the x and the paragraph's line end make exactly 1,000 units. One more space in
    // the check after it makes 1,001 and tips the outcome.
    const std::string fits(units - 2, ' ');
    EXPECT_EQ(read_docx(docx_with_body("<w:p><w:r><w:t>" + fits + "x</w:t></w:r></w:p>"), limits).text, "x");
    EXPECT_EQ(read_docx(docx_with_body("<w:p><w:r><w:t> " + fits + "x</w:t></w:r></w:p>"), limits).outcome,
              ImportOutcome::TooLong);
    // White space inside a text element counts even when nothing else follows, so this is too long
    // and not Empty.
    EXPECT_EQ(read_docx(docx_with_body("<w:p><w:r><w:t>" + white + "</w:t></w:r></w:p>"), limits).outcome,
              ImportOutcome::TooLong);
    EXPECT_EQ(read_docx(docx_with_body("<w:p><w:r><w:t>" + white + "x</w:t></w:r></w:p>"), limits).outcome,
              ImportOutcome::TooLong);
    // Between elements the white space is no text at all. It is dropped without being counted, and
    // the limit is not touched.
    EXPECT_EQ(read_docx(docx_with_body("<w:p>" + white + "<w:r><w:t>x</w:t></w:r></w:p>" + white), limits).text, "x");
    // A run of only white space is one space in a paragraph; with anything else it is kept whole.
    EXPECT_EQ(read_odt(odt_with_text("<text:p>a<text:span/>" + white + "<text:span/>b</text:p>"), limits).text,
              "a b");
    // The letters at both ends make this one mixed run, so it is not collapsed and its full length
    // counts.
    EXPECT_EQ(read_odt(odt_with_text("<text:p>a" + white + "b</text:p>"), limits).outcome, ImportOutcome::TooLong);
    EXPECT_EQ(read_odt(odt_with_text(white + "<text:p>a</text:p>" + white), limits).text, "a");
}

}  // namespace
}  // namespace vellumary
