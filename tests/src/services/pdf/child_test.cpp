/*
 * Checks PDF extraction inside the test process: fixture bytes and a deadline go in, and a
 * PdfReport variant comes out. The tests first assert which alternative the report holds, because
 * std::get throws on another one, and then look at its pages, scans and counters. Long documents
 * are also damaged on purpose and read in two ways that must agree. A few tests go below the
 * report and call the MuPDF wrapper, the page renderer or the inline image scanner directly.
 */
#include "src/services/pdf/child.h"

#include <gtest/gtest.h>

#include "core/documents/pdf/report.h"
#include "core/base/unicode.h"
#include "core/vision/header.h"
#include "src/services/pdf/mupdf.h"
#include "src/services/pdf/page_images.h"
#include "src/services/pdf/render.h"
#include "support/document_bytes.h"

namespace vellumary {
namespace {

// The ten seconds run from each call, so every extraction that asks for a deadline here gets its
// own full allowance.
pdf_text::Deadline later() { return std::chrono::steady_clock::now() + std::chrono::seconds(10); }

PdfReport extract(std::string_view name) { return pdf_text::extract_report(test::pdf_fixture(name), later()); }

ImageHeader size_of(const ScannedPage& scan) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(scan.image.data());
    // An image whose header cannot be read becomes a default ImageHeader, so the size comparison
    // in the test fails instead of an empty optional being read.
    return header::sniff({bytes, scan.image.size()}).value_or(ImageHeader{});
}

// The colour type byte of a PNG's header chunk: 0 grey, 2 RGB.
int png_colour_type(const ScannedPage& scan) { return static_cast<unsigned char>(scan.image.at(25)); }

TEST(PdfChild, TextPagesGiveTheirTrimmedTexts) {
    struct Case {
        std::string_view file;
        std::string_view contains;
    };
    const std::vector<Case> cases = {
        {"one-page.pdf", "Hello from a one-page PDF.\nSecond line of text."},
        {"cjk.pdf", "日本語のテキスト。中文文本。한국어 텍스트."},
        {"rtl.pdf", "ملاعلاب"},
    };
    for (const Case& c : cases) {
        const PdfReport report = extract(c.file);
        ASSERT_TRUE(std::holds_alternative<pdf_report::Text>(report)) << c.file << " " << report.index();
        const auto& text = std::get<pdf_report::Text>(report);
        EXPECT_EQ(text.page_count, 1U);
        ASSERT_EQ(text.pages.size(), 1U);
        EXPECT_NE(text.pages[0].text.find(c.contains), std::string::npos) << text.pages[0].text;
        // Trimming a text that is already trimmed changes nothing, so equality shows that the
        // extraction did the trimming.
        EXPECT_EQ(text.pages[0].text, unicode::trim(text.pages[0].text));
    }
}

TEST(PdfChild, ThreeHundredPagesComeInPageOrder) {
    const PdfReport report = extract("three-hundred-pages.pdf");
    ASSERT_TRUE(std::holds_alternative<pdf_report::Text>(report));
    const auto& text = std::get<pdf_report::Text>(report);
    EXPECT_EQ(text.page_count, 300U);
    ASSERT_EQ(text.pages.size(), 300U);
    // Page indexes count from 0, so the last of 300 pages is 299.
    EXPECT_EQ(text.pages.back().index, 299U);
    EXPECT_TRUE(text.pages.front().text.starts_with("Line 1 of the long document."));
    // The report the child writes reads back to the same pages.
    const auto parsed = pdf_text::parse_report(pdf_text::report_bytes(report));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(std::get<pdf_report::Text>(*parsed).pages, text.pages);
}

// The document with the cross-reference entry of page `page`'s content stream pointing at the
// table itself, so that the library rebuilds the table when that page is read.
std::string with_misplaced_contents(const std::string& pdf, int page) {
    const mupdf::Context context;
    const auto document = mupdf::Document::open(context, pdf);
    EXPECT_TRUE(document.has_value());
    pdf_obj* contents = pdf_dict_get(document->context(), document->page_object(page), PDF_NAME(Contents));
    // The object number doubles as the row in the cross-reference table. It exists only for an
    // indirect reference, so the page's Contents must be one stream reference and not an array.
    const auto number = static_cast<std::size_t>(pdf_to_num(document->context(), contents));
    // The search runs from the end and finds the line break before the last "xref" keyword, so the
    // table itself starts one byte later.
    const std::size_t table = pdf.rfind("\nxref\n");
    // Six bytes skip "\nxref\n", and the next line break ends the subsection header, so `entries`
    // is the first byte of entry 0. This relies on the table having one subsection that starts at
    // object 0.
    const std::size_t entries = pdf.find('\n', table + 6) + 1;
    std::string offset = std::to_string(table + 1);
    // An entry's offset field is ten digits wide: an offset of 54321 becomes "0000054321". The
    // padding needs an offset of at most ten digits.
    offset.insert(0, 10 - offset.size(), '0');
    std::string misplaced = pdf;
    // Entries are 20 bytes each, so object 7 would start 140 bytes in. Ten bytes replace ten
    // bytes, which keeps the file's length and leaves every other offset valid.
    misplaced.replace(entries + 20 * number, 10, offset);
    return misplaced;
}

// Whether reading every page's text, in order, made the library repair the document.
bool repaired_while_read(const std::string& pdf) {
    const mupdf::Context context;
    const auto document = mupdf::Document::open(context, pdf);
    EXPECT_TRUE(document.has_value());
    // A repair already made while opening is set apart here, so only one caused by reading a page
    // makes the result true.
    const bool at_open = document->repaired();
    const int count = document->page_count().value_or(0);
    for (int index = 0; index < count; ++index) (void)document->page_text(index);
    return document->repaired() != at_open;
}

TEST(PdfChild, LongDocumentsGiveTheReportOfOneReading) {
    const std::string hundred = test::pdf_fixture("hundred-pages.pdf");
    struct Case {
        const char* what;
        std::string bytes;
        // Whether reading the pages in order triggers a repair; the loop below checks this premise
        // before it compares any reports.
        bool repaired;
    };
    const Case cases[] = {
        {"a hundred pages", hundred, false},
        {"the first page's contents misplaced", with_misplaced_contents(hundred, 0), true},
        {"the 62nd page's contents misplaced", with_misplaced_contents(hundred, 61), true},
    };
    for (const Case& c : cases) {
        // Without this check a damaged case could stop causing a repair and the comparison below
        // would pass without testing it.
        ASSERT_EQ(repaired_while_read(c.bytes), c.repaired) << c.what;
        const PdfReport alone = pdf_text::extract_report_alone(c.bytes, later());
        EXPECT_TRUE(std::holds_alternative<pdf_report::Text>(alone)) << c.what << " " << alone.index();
        // The whole variants are compared, so the alternative, the page texts and the counters
        // must all agree, even when the table is rebuilt partway through.
        EXPECT_EQ(pdf_text::extract_report(c.bytes, later()), alone) << c.what;
    }
}

TEST(PdfChild, RefusedDocumentsGiveTheirOutcome) {
    EXPECT_EQ(extract("encrypted.pdf"), PdfReport(pdf_report::Protected{}));
    EXPECT_EQ(pdf_text::extract_report("not a PDF at all", later()), PdfReport(pdf_report::Unreadable{}));
    EXPECT_EQ(pdf_text::extract_report("", later()), PdfReport(pdf_report::Unreadable{}));
    // A document that opens but has zero pages is reported as having no text, with a page count of
    // 0, and not as unreadable.
    EXPECT_EQ(extract("no-pages.pdf"), PdfReport(pdf_report::NoText{0}));
}

TEST(PdfChild, ADocumentCutShortIsUnreadable) {
    // The parser repairs a cut file into a document of no catalog and no page tree: that is no
    // document at all, not one without text.
    const std::string hundred = test::pdf_fixture("hundred-pages.pdf");
    // Both positions lie just past a line break, so each prefix taken with substr keeps its last
    // line whole.
    const std::size_t first_line = hundred.find('\n') + 1;
    const std::size_t second_line = hundred.find('\n', first_line) + 1;
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"the fixture cut after 4000 bytes", test::pdf_fixture("truncated.pdf")},
        {"a hundred pages cut in half", hundred.substr(0, hundred.size() / 2)},
        {"cut after the header line", hundred.substr(0, first_line)},
        {"cut after the header and its binary marker", hundred.substr(0, second_line)},
    };
    for (const auto& c : cases) {
        const PdfReport report = pdf_text::extract_report(c.bytes, later());
        EXPECT_EQ(report, PdfReport(pdf_report::Unreadable{})) << c.what << " " << report.index();
    }
}

TEST(PdfChild, AScannedPageIsDeliveredAsAGreyPng) {
    const PdfReport report = extract("scanned.pdf");
    ASSERT_TRUE(std::holds_alternative<pdf_report::TextWithScans>(report)) << report.index();
    const auto& scans = std::get<pdf_report::TextWithScans>(report);
    EXPECT_TRUE(scans.pages.empty());
    EXPECT_EQ(scans.pages_without_text, 1U);
    ASSERT_EQ(scans.scans.size(), 1U);
    EXPECT_EQ(scans.scans[0].format, ScanFormat::Png);
    EXPECT_EQ(size_of(scans.scans[0]), (ImageHeader{1448, 2048, ImageFormat::Png}));
    // Byte 25 follows the 8-byte signature, the chunk's length and type (4 + 4), width and height
    // (4 + 4) and the bit depth (1).
    EXPECT_EQ(png_colour_type(scans.scans[0]), 0);
}

TEST(PdfChild, AScannedPageKeepsItsCaptionAndTurnedPagesSwapSides) {
    const PdfReport colour = extract("scanned-colour.pdf");
    ASSERT_TRUE(std::holds_alternative<pdf_report::TextWithScans>(colour)) << colour.index();
    const auto& captioned = std::get<pdf_report::TextWithScans>(colour);
    ASSERT_EQ(captioned.scans.size(), 1U);
    // The caption travels with the scan, which is why the list of plain text pages stays empty.
    EXPECT_EQ(captioned.scans[0].text, "Fig. 1");
    EXPECT_TRUE(captioned.pages.empty());
    EXPECT_EQ(size_of(captioned.scans[0]), (ImageHeader{1582, 2048, ImageFormat::Png}));
    EXPECT_EQ(png_colour_type(captioned.scans[0]), 2);

    const PdfReport rotated = extract("rotated.pdf");
    ASSERT_TRUE(std::holds_alternative<pdf_report::TextWithScans>(rotated)) << rotated.index();
    const auto& turned = std::get<pdf_report::TextWithScans>(rotated);
    ASSERT_EQ(turned.pages.size(), 1U);
    EXPECT_EQ(turned.pages[0].index, 0U);
    ASSERT_EQ(turned.scans.size(), 1U);
    EXPECT_EQ(turned.scans[0].index, 1U);
    // The colour scan above measures 1582 by 2048; on the turned page the sides change places and
    // the longer one is still 2048.
    EXPECT_EQ(size_of(turned.scans[0]), (ImageHeader{2048, 1582, ImageFormat::Png}));
    EXPECT_EQ(turned.page_count, 2U);
    EXPECT_EQ(turned.pages_without_text, 1U);
}

TEST(PdfChild, AZeroWidthPageRendersAsA4) {
    const PdfReport report = extract("zero-media-box.pdf");
    ASSERT_TRUE(std::holds_alternative<pdf_report::TextWithScans>(report)) << report.index();
    EXPECT_EQ(size_of(std::get<pdf_report::TextWithScans>(report).scans.at(0)),
              (ImageHeader{1448, 2048, ImageFormat::Png}));
}

TEST(PdfChild, ImagesTheWalkCannotMeasureStopAllRendering) {
    // Fifty forms deep the image is still measured; one form more is too deep to enter.
    EXPECT_TRUE(std::holds_alternative<pdf_report::TextWithScans>(extract("nested-forms-50.pdf")));
    // The count in NoText is the number of pages: the one page is known, but nothing of it was
    // rendered.
    EXPECT_EQ(extract("nested-forms-51.pdf"), PdfReport(pdf_report::NoText{1}));
    EXPECT_EQ(extract("inline-image.pdf"), PdfReport(pdf_report::NoText{1}));
    EXPECT_EQ(extract("huge-image.pdf"), PdfReport(pdf_report::NoText{1}));
    // The parser itself refuses a page tree whose Parent chain loops.
    EXPECT_EQ(extract("looping-parent.pdf"), PdfReport(pdf_report::Unreadable{}));
}

TEST(PdfChild, APassedDeadlineRendersNothing) {
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    // With a day of grace the same fixture gives one scan, so only the deadline makes the
    // difference here.
    EXPECT_EQ(pdf_text::extract_report(test::pdf_fixture("scanned.pdf"), past), PdfReport(pdf_report::NoText{1}));
    const PdfReport rotated = pdf_text::extract_report(test::pdf_fixture("rotated.pdf"), past);
    ASSERT_TRUE(std::holds_alternative<pdf_report::Text>(rotated));
    EXPECT_EQ(std::get<pdf_report::Text>(rotated).scans_omitted, 0U);
    // The scan's caption stays a page record of its own.
    EXPECT_EQ(std::get<pdf_report::Text>(rotated).pages.size(), 2U);
    // With time to render, this page is a scan and counts as one without text. Here its caption
    // makes it a text page, so the counter stays 0.
    EXPECT_EQ(std::get<pdf_report::Text>(rotated).pages_without_text, 0U);
}

TEST(PdfChild, RenderPageRefusesAPageOutOfRangeAndAPassedDeadline) {
    const mupdf::Context context;
    const std::string pdf = test::pdf_fixture("scanned.pdf");
    const auto document = mupdf::Document::open(context, pdf);
    ASSERT_TRUE(document.has_value());
    // The fixture has a single page, so index 1 is the first one past the end.
    EXPECT_FALSE(pdf_raster::render_page(*document, 1, later()).has_value());
    EXPECT_FALSE(pdf_raster::render_page(*document, -1, later()).has_value());
    // The current moment has already been reached by the time the renderer compares it with the
    // clock.
    EXPECT_FALSE(pdf_raster::render_page(*document, 0, std::chrono::steady_clock::now()).has_value());
    // The same document and page succeed with time left, so the refusals above come from the index
    // and the deadline.
    EXPECT_TRUE(pdf_raster::render_page(*document, 0, later()).has_value());
}

TEST(PdfChild, InlineImagesAndUnlexableContentCountAsImages) {
    const mupdf::Context context;
    EXPECT_TRUE(pdf_text::content_has_inline_image(context.get(), "q BI /W 1 /H 1 ID x EI Q"));
    // BI counts only as an operator of its own: BIX is another word, and (BI) is a string operand.
    EXPECT_FALSE(pdf_text::content_has_inline_image(context.get(), "q 1 0 0 1 0 0 cm /Im0 Do Q BIX (BI) Tj"));
    EXPECT_FALSE(pdf_text::content_has_inline_image(context.get(), ""));
}

}  // namespace
}  // namespace vellumary
