/*
 * Checks the small rules by which the PDF child decides what to report, without any PDF at hand.
 * Free functions judge a text or a pixel size; a PageTally collects page texts and scan candidates
 * by zero-based page index. One of its closing calls, made on the moved tally, then turns the
 * counts into a report.
 */
#include "core/documents/pdf/child_rules.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

using pdf_text::PageTally;

ScannedPage scan(uint64_t index) { return ScannedPage{index, ScanFormat::Png, "\x89PNG\r\n\x1A\n", {}}; }

TEST(PdfChildRules, CountsUtf16UnitsAndNonSpaceCharacters) {
    EXPECT_EQ(pdf_text::utf16_units("abc"), 3U);
    // One unit each for the first two characters and two for the last, which lies above U+FFFF.
    EXPECT_EQ(pdf_text::utf16_units("é世𠀋"), 4U);
    // 19 characters that are not white space, spread among spaces of several kinds.
    const std::string nineteen = "abc def\u3000ghi\u00A0jkl\tmno\npqrs";
    EXPECT_TRUE(pdf_text::has_little_text(nineteen));
    // The twentieth visible character ends "little text".
    EXPECT_FALSE(pdf_text::has_little_text(nineteen + "t"));
    EXPECT_TRUE(pdf_text::has_little_text(""));
}

TEST(PdfChildRules, PixelLimitNeedsTwoIntegersWithinTheLimit) {
    struct Case {
        std::optional<int64_t> width;
        std::optional<int64_t> height;
        bool fits;
    };
    // 8,000 x 8,000 is 64,000,000 pixels and fits; one more row does not. The last two rows would
    // overflow a 64-bit product: 2^32 x 2^32 wraps to 0, which a plain multiplication would
    // accept.
    const std::vector<Case> cases = {
        {8000, 8000, true},   {8000, 8001, false}, {0, 1'000'000'000, true}, {-1, 5, false},
        {std::nullopt, 5, false}, {5, std::nullopt, false}, {INT64_MAX, INT64_MAX, false}, {1LL << 32, 1LL << 32, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pdf_text::fits_pixel_limit(c.width, c.height), c.fits)
            << c.width.value_or(-99) << " x " << c.height.value_or(-99);
    }
}

TEST(PdfChildRules, PagesWithoutTextAreCountedAndTheMiddleOneIsSkipped) {
    PageTally tally(3);
    EXPECT_TRUE(tally.add_text(0, "  first\n"));
    EXPECT_TRUE(tally.add_text(1, " \n\u3000"));
    EXPECT_TRUE(tally.add_text(2, "third"));
    EXPECT_FALSE(tally.may_render());
    const PdfReport report = std::move(tally).without_rendering();
    // The blank page raises the count of pages without text, but the third page keeps index 2. The
    // joined text is still empty at this stage.
    EXPECT_EQ(report, PdfReport(pdf_report::Text{{}, {{0, "first"}, {2, "third"}}, 3, 1, 0}));
}

TEST(PdfChildRules, TheTextLimitCountsSeparatorsAndHoldsAtExactlyTheLimit) {
    const std::string half(999'999, 'a');
    PageTally exact(2);
    EXPECT_TRUE(exact.add_text(0, half));
    EXPECT_TRUE(exact.add_text(1, half));  // 999,999 + 2 + 999,999 = 2,000,000
    PageTally over(2);
    EXPECT_TRUE(over.add_text(0, half));
    EXPECT_FALSE(over.add_text(1, half + "a"));
    // A character above U+FFFF counts two units.
    PageTally wide(1);
    // 1,999,999 + 2 = 2,000,001, one unit over, although it is only 2,000,000 characters.
    std::string text(1'999'999, 'a');
    EXPECT_FALSE(wide.add_text(0, text + "𠀋"));
}

TEST(PdfChildRules, TheCandidatesDecideBetweenRenderingOmittedAndTooManyScans) {
    PageTally some(60);
    EXPECT_TRUE(some.add_text(0, "words"));
    for (uint64_t i = 1; i < 60; ++i) EXPECT_TRUE(some.add_text(i, ""));
    // 51 candidates are one more than may be rendered. As there is text, the report is still a
    // text and gives the 51 as omitted.
    for (uint64_t i = 1; i <= 51; ++i) some.add_scan_candidate(i);
    EXPECT_FALSE(some.may_render());
    EXPECT_EQ(std::move(some).without_rendering(), PdfReport(pdf_report::Text{{}, {{0, "words"}}, 60, 59, 51}));

    PageTally none(60);
    for (uint64_t i = 0; i < 51; ++i) none.add_scan_candidate(i);
    // The same 51 candidates without any text leave nothing to import, so the report is a failure
    // of its own kind.
    EXPECT_EQ(std::move(none).without_rendering(), PdfReport(pdf_report::TooManyScans{60}));

    PageTally fifty(50);
    for (uint64_t i = 0; i < 50; ++i) fifty.add_scan_candidate(i);
    EXPECT_TRUE(fifty.may_render());
    // An oversized page rules out rendering even at an allowed count. With no text either, the
    // result is NoText, as fifty are not too many.
    fifty.mark_oversized();
    EXPECT_FALSE(fifty.may_render());
    EXPECT_EQ(std::move(fifty).without_rendering(), PdfReport(pdf_report::NoText{50}));
}

TEST(PdfChildRules, AScanTakesOverTheCaptionOfItsPage) {
    PageTally tally(3);
    EXPECT_TRUE(tally.add_text(0, "Body text of the first page, long enough."));
    EXPECT_TRUE(tally.add_text(1, "Fig. 1"));
    EXPECT_TRUE(tally.add_text(2, ""));
    tally.add_scan_candidate(1);
    tally.add_scan_candidate(2);
    // The caption moves from the page texts to the scan, so it does not appear twice. Page 1 then
    // counts as a page without text, which makes two.
    ScannedPage captioned = scan(1);
    captioned.text = "Fig. 1";
    EXPECT_EQ(std::move(tally).with_scans({scan(1), scan(2)}),
              PdfReport(pdf_report::TextWithScans{
                  {}, {{0, "Body text of the first page, long enough."}}, {captioned, scan(2)}, 3, 2}));
}

TEST(PdfChildRules, WithoutScansTheTextStandsWithNothingOmitted) {
    PageTally text(3);
    EXPECT_TRUE(text.add_text(0, "text"));
    EXPECT_TRUE(text.add_text(1, ""));
    EXPECT_TRUE(text.add_text(2, ""));
    text.add_scan_candidate(1);
    // The candidate on page 1 is not reported as omitted here, unlike in a report made without
    // rendering.
    EXPECT_EQ(std::move(text).without_scans(), PdfReport(pdf_report::Text{{}, {{0, "text"}}, 3, 2, 0}));
    PageTally empty(2);
    empty.add_scan_candidate(0);
    EXPECT_EQ(std::move(empty).without_scans(), PdfReport(pdf_report::NoText{2}));
}

}  // namespace
}  // namespace vellumary
