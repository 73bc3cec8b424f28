/*
 * Fixes the byte format in which a child hands a PdfReport to its parent, from both ends. A report
 * opens with a header line of mark, form digit, outcome word and two counts, goes on with records
 * whose contents are taken by length, and closes with an end line. The writer tests compare exact
 * bytes and feed them back through the parser, so a change on one side has to be matched on the
 * other. The parser tests cover accepted variants, refusals, and the limits on image size and
 * number of scans.
 */
#include "core/documents/pdf/report.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using pdf_text::parse_report;

// The image is 12 bytes long, 8 of signature and 4 of filler, and the record lines below spell
// that 12 out as a literal. A change to this string therefore breaks them.
const std::string png{"\x89PNG\r\n\x1A\nrest", 12};
const std::string jpeg{"\xFF\xD8\xFF\xE0", 4};

PdfPage page(uint64_t index, std::string text) { return PdfPage{index, std::move(text)}; }
ScannedPage scan(uint64_t index, ScanFormat format, std::string image, std::string text = {}) {
    return ScannedPage{index, format, std::move(image), std::move(text)};
}

// Builds a scan record without a text length, as form 2 wants it. Form 4 needs a fourth field, so
// its records are written out by hand. The line feed after the image is not counted in the length.
std::string scan_line(uint64_t index, std::string_view word, const std::string& image) {
    return "scan " + std::to_string(index) + " " + std::string(word) + " " + std::to_string(image.size()) + "\n" +
           image + "\n";
}

TEST(PdfReportWriter, WritesEachFormAsTheChildDoes) {
    struct Case {
        PdfReport report;
        std::string bytes;
    };
    // In the text cases the page records and the second header count add up to the first: one page
    // beside 59 of 60, or one page beside 2 of 3. An empty scan text still gets its closing line
    // feed, hence the two line feeds after the JPEG image.
    const std::vector<Case> cases = {
        {pdf_report::Text{"", {page(0, "Hello"), page(2, "a\nb")}, 3, 1, 0},
         "VLMPDF 3 text 3 1\npage 0 5\nHello\npage 2 3\na\nb\nend\n"},
        {pdf_report::Text{"", {page(0, "x")}, 60, 59, 55}, "VLMPDF 3 text 60 59\npage 0 1\nx\nomitted 55\nend\n"},
        {pdf_report::TextWithScans{"", {page(1, "ab")}, {scan(0, ScanFormat::Png, png, "cap"), scan(2, ScanFormat::Jpeg, jpeg)}, 3, 2},
         "VLMPDF 4 text 3 2\npage 1 2\nab\nscan 0 png 12 3\n" + png + "\ncap\nscan 2 jpeg 4 0\n" + jpeg + "\n\nend\n"},
        {pdf_report::NoText{4}, "VLMPDF 1 notext 4 4\nend\n"},
        {pdf_report::TooManyScans{70}, "VLMPDF 1 toomanyscans 70 0\nend\n"},
        {pdf_report::TooBig{9}, "VLMPDF 1 toobig 9 0\nend\n"},
        {pdf_report::Protected{}, "VLMPDF 1 protected 0 0\nend\n"},
        {pdf_report::Unreadable{}, "VLMPDF 1 unreadable 0 0\nend\n"},
    };
    // The round trip is compared as bytes and not as reports, because the parser fills in the
    // joined text that the cases leave empty and that is never written.
    for (const Case& c : cases) {
        EXPECT_EQ(pdf_text::report_bytes(c.report), c.bytes);
        // What the child writes, the parent reads back, with the joined text built.
        const auto parsed = parse_report(c.bytes);
        ASSERT_TRUE(parsed.has_value()) << c.bytes;
        EXPECT_EQ(pdf_text::report_bytes(*parsed), c.bytes);
    }
}

TEST(PdfReportWriter, StopsAtTheFirstRefusedWrite) {
    class Refusing final : public pdf_text::ReportSink {
    public:
        bool put(std::string_view bytes) override {
            // The refused call is counted too. The first two puts carry the header and the page
            // line, the third is refused, and a count of exactly 3 shows that nothing is tried
            // after the refusal.
            if (++calls > 2) return false;
            written.append(bytes);
            return true;
        }
        int calls = 0;
        std::string written;
    } sink;
    const PdfReport report = pdf_report::Text{"", {page(0, "one"), page(1, "two")}, 2, 0, 0};
    EXPECT_FALSE(pdf_text::write_report(report, sink));
    EXPECT_EQ(sink.calls, 3);
    EXPECT_EQ(sink.written, "VLMPDF 3 text 2 0\npage 0 3\n");
}

TEST(PdfReportParser, AcceptsWellFormedReports) {
    const auto no_pages = parse_report("VLMPDF 1 notext 0 0\nend\n");
    ASSERT_TRUE(no_pages.has_value());
    EXPECT_EQ(*no_pages, PdfReport(pdf_report::NoText{0}));

    // Page texts are taken by length, line feeds and all; joined with LF LF.
    const auto text = parse_report("VLMPDF 3 text 3 1\npage 0 4\na\n\nb\npage 2 3\nend\nend\n");
    // The length 4 covers "a", two line feeds and "b". The second page's text is the word "end",
    // which is not taken for the closing line because its 3 bytes are consumed by length first.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, PdfReport(pdf_report::Text{"a\n\nb\n\nend", {page(0, "a\n\nb"), page(2, "end")}, 3, 1, 0}));

    // Form 1 numbers its pages by position; numbers take leading zeros and one plus sign.
    const auto plain = parse_report("VLMPDF 1 text +002 00\npage 1\nx\npage +1\ny\nend\n");
    ASSERT_TRUE(plain.has_value());
    // In form 1 the number after "page" is the text length, so both pages here have length 1 and
    // get the indices 0 and 1 from their order.
    EXPECT_EQ(*plain, PdfReport(pdf_report::Text{"x\n\ny", {page(0, "x"), page(1, "y")}, 2, 0, 0}));

    const auto omitted = parse_report("VLMPDF 3 text 80 79\npage 5 1\nq\nomitted 51\nend\n");
    ASSERT_TRUE(omitted.has_value());
    // One page record and 79 pages without text make up the 80. The omitted count stands beside
    // that sum and does not enter it.
    EXPECT_EQ(std::get<pdf_report::Text>(*omitted).scans_omitted, 51U);

    const auto scans_only = parse_report("VLMPDF 2 text 2 2\n" + scan_line(0, "png", png) + scan_line(1, "jpeg", jpeg) + "end\n");
    ASSERT_TRUE(scans_only.has_value());
    EXPECT_EQ(*scans_only, PdfReport(pdf_report::TextWithScans{
                               "", {}, {scan(0, ScanFormat::Png, png), scan(1, ScanFormat::Jpeg, jpeg)}, 2, 2}));

    const auto captioned = parse_report("VLMPDF 4 text 2 1\npage 0 2\nhi\nscan 1 png 12 4\n" + png + "\nFig.\nend\n");
    ASSERT_TRUE(captioned.has_value());
    // The scan's last field, 4, is the length of the text that follows the image and its line
    // feed.
    EXPECT_EQ(std::get<pdf_report::TextWithScans>(*captioned).scans.at(0).text, "Fig.");
}

TEST(PdfReportParser, RejectsEveryDeviation) {
    const std::string ok_scan = scan_line(1, "png", png);
    // Where it matters, the other fields are kept consistent so that the named rule alone refuses
    // the report. With "3 2" and one page record the counts add up, 1 + 2 = 3, which leaves only
    // the index 3 at fault: indices run from 0 to P - 1. Keep this in mind when adding a case, or
    // it may pass for the wrong reason.
    const std::vector<std::string> cases = {
        "",
        "VLMPDF 1 notext 0 0",                    // no LF after the header
        "VLMPDF 1 notext 0 0\nend",               // no LF after end
        "VLMPDF 1 notext 0 0\nend\n\n",           // bytes after end
        "VLMPDF 1 notext 0 0\r\nend\n",           // CR LF
        "VLMPDF  1 notext 0 0\nend\n",            // two spaces
        "VLMPDF 1 notext 0 0 \nend\n",            // trailing space
        "VLMPDF 1 notext 0 0 0\nend\n",           // sixth field
        "VLMPDF 1 notext 0\nend\n",               // fourth field only
        "VLMPDF\nend\n",
        "VLMPDF 5 notext 0 0\nend\n",             // form digit
        "VLMPDF 0 notext 0 0\nend\n",
        "VLMPDF 11 notext 0 0\nend\n",
        "vlmpdf 1 notext 0 0\nend\n",
        "VLMPDF 1 NoText 0 0\nend\n",             // outcome words are exact
        "VLMPDF 1 nothing 0 0\nend\n",
        "VLMPDF 1 notext 2 1\nend\n",             // notext needs W = P
        "VLMPDF 1 toobig 1 2\nend\n",             // W above P
        "VLMPDF 1 toobig -1 0\nend\n",
        "VLMPDF 1 toobig ++1 0\nend\n",
        "VLMPDF 1 toobig + 0\nend\n",
        "VLMPDF 1 toobig 18446744073709551616 0\nend\n",  // above 64 bits
        "VLMPDF 1 notext \xFF 0 0\nend\n",        // not UTF-8
        "VLMPDF 4 text 3 3\nend\n",               // form 4 needs a scan
        "VLMPDF 3 text 3 3\nend\n",               // text needs a page
        "VLMPDF 3 toobig 3 0\npage 0 1\nx\nend\n",  // records only under "text"
        "VLMPDF 4 notext 2 2\n" + ok_scan + "end\n",
        "VLMPDF 3 text 1 0\npage 0 0\n\nend\n",   // empty page
        "VLMPDF 3 text 1 0\npage 0 1\nxyend\n",   // text not followed by LF
        "VLMPDF 3 text 1 0\npage 0 1\nx",         // cut short
        "VLMPDF 3 text 1 0\npage 0 9\nx\nend\n",  // length past the end
        "VLMPDF 3 text 1 0\npage 0 1\n\xFF\nend\n",
        "VLMPDF 3 text 3 1\npage 2 1\na\npage 0 1\nb\nend\n",  // falling index
        "VLMPDF 3 text 3 1\npage 0 1\na\npage 0 1\nb\nend\n",  // repeated index
        "VLMPDF 3 text 3 2\npage 3 1\na\nend\n",               // index equal to P
        "VLMPDF 3 text 3 1\npage 0 1\na\nend\n",               // pages + W differ from P
        "VLMPDF 3 text 2 1\npage 1\na\nend\n",                  // form 3 pages carry an index
        "VLMPDF 1 text 2 1\npage 0 1\na\nend\n",                // form 1 pages do not
        "VLMPDF 3 text 2 1\npage 0 1\na\nomitted 0\nend\n",
        "VLMPDF 3 text 2 1\npage 0 1\na\nomitted 2\nomitted 2\nend\n",
        "VLMPDF 4 text 2 1\npage 0 1\na\nomitted 2\n" + ok_scan + "end\n",
        "VLMPDF 3 text 2 1\npage 0 1\na\nomitted 2\n" + ok_scan + "end\n",  // omitted beside scans
        "VLMPDF 1 text 1 0\npage 1\na\nomitted 2\nend\n",
        "VLMPDF 3 text 2 1\npage 0 1\na\nomitted\nend\n",
        "VLMPDF 3 text 2 1\npage 0 1\na\nother 1\nend\n",
        "VLMPDF 3 text 2 1\npage 0 1\na\npage\nend\n",
        "VLMPDF 1 text 1 1\n" + ok_scan + "end\n",  // scans not under form 1
        "VLMPDF 3 text 2 1\npage 1 1\na\n" + ok_scan + "end\n",  // scan on a page with a record
        "VLMPDF 2 text 2 2\nscan 0 gif 12\n" + png + "\nend\n",
        "VLMPDF 2 text 2 2\nscan 0 jpeg 12\n" + png + "\nend\n",  // signature of the other format
        "VLMPDF 2 text 2 2\nscan 0 png 0\n\nend\n",
        "VLMPDF 2 text 2 2\nscan 0 png 12\n" + png + "end\n",     // image not followed by LF
        "VLMPDF 2 text 2 2\nscan 0 png 12 0\n" + png + "\nend\n",  // text length outside form 4
        "VLMPDF 4 text 2 2\nscan 0 png 12\n" + png + "\nend\n",    // form 4 needs a text length
        "VLMPDF 4 text 2 2\nscan 0 png 12 9\n" + png + "\nab\nend\n",
        "VLMPDF 4 text 2 2\nscan 0 png 12 1\n" + png + "\n\xFF\nend\n",
        "VLMPDF 2 text 2 2\n" + scan_line(1, "png", png) + scan_line(0, "png", png) + "end\n",
        "VLMPDF 2 text 2 2\n" + scan_line(2, "png", png) + "end\n",
    };
    for (const std::string& bytes : cases) {
        EXPECT_FALSE(parse_report(bytes).has_value()) << bytes;
    }
}

TEST(PdfReportParser, HoldsTheImageSizeAndScanCountLimits) {
    // The signature is padded to exactly the permitted size, so a single further byte crosses the
    // limit.
    const std::string largest = png + std::string(pdf_report::max_scan_image_bytes - png.size(), 'x');
    EXPECT_TRUE(parse_report("VLMPDF 2 text 1 1\n" + scan_line(0, "png", largest) + "end\n").has_value());
    EXPECT_FALSE(parse_report("VLMPDF 2 text 1 1\n" + scan_line(0, "png", largest + "x") + "end\n").has_value());

    // Fifty scans under a count of 60 are accepted, so there may be fewer scan records than pages
    // without text. The 51st has index 50, still below 60, which leaves the number of scans as the
    // reason for the refusal.
    std::string fifty;
    for (uint64_t i = 0; i < 50; ++i) fifty += scan_line(i, "jpeg", jpeg);
    EXPECT_TRUE(parse_report("VLMPDF 2 text 60 60\n" + fifty + "end\n").has_value());
    EXPECT_FALSE(parse_report("VLMPDF 2 text 60 60\n" + fifty + scan_line(50, "jpeg", jpeg) + "end\n").has_value());
}

TEST(PdfReportParser, ParseScanCountsWhatItConsumed) {
    const std::string after = png + "\ncap\nend\n";
    // The first argument is the scan line without its leading word, the second everything after
    // that line.
    const auto parsed = pdf_text::parse_scan("3 png 12 3", after, pdf_text::form_scans, 4, {});
    ASSERT_TRUE(parsed.has_value());
    // 12 image bytes, a line feed, 3 text bytes and a line feed make 17, so the caller goes on at
    // "end".
    EXPECT_EQ(parsed->consumed, png.size() + 1 + 3 + 1);
    EXPECT_EQ(parsed->page, scan(3, ScanFormat::Png, png, "cap"));
    EXPECT_FALSE(pdf_text::parse_scan("3 png 12 3", after, pdf_text::form_plain, 4, {}).has_value());
    const std::vector<ScannedPage> earlier = {scan(3, ScanFormat::Png, png)};
    // The same record is refused once page 3 is among the earlier scans, as indices have to rise
    // strictly.
    EXPECT_FALSE(pdf_text::parse_scan("3 png 12 3", after, pdf_text::form_scans, 4, earlier).has_value());
}

TEST(PdfReportParser, JoinPagesPutsTwoLineFeedsBetweenTexts) {
    EXPECT_EQ(pdf_text::join_pages({}), "");
    const std::vector<PdfPage> pages = {page(0, "one"), page(4, "two\n"), page(5, "three")};
    // The separator is added whatever a text ends with, so the line feed of "two" makes three in a
    // row. Gaps between the page indices leave no trace in the joined text.
    EXPECT_EQ(pdf_text::join_pages(pages), "one\n\ntwo\n\n\nthree");
}

}  // namespace
}  // namespace vellumary
