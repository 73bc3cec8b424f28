#include "src/services/pdf/page_texts.h"

#include <gtest/gtest.h>

#include "src/services/pdf/mupdf.h"
#include "support/document_bytes.h"

namespace vellumary {
namespace {

TEST(PageTexts, EveryPageComesInOrderAsOneDocumentReadsIt) {
    const std::string pdf = test::pdf_fixture("hundred-pages.pdf");
    const mupdf::Context context;
    const auto reference = mupdf::Document::open(context, pdf);
    ASSERT_TRUE(reference.has_value());
    for (const int readers : {2, 3, 5}) {
        const auto own = mupdf::Document::open(context, pdf);
        ASSERT_TRUE(own.has_value());
        pdf_text::PageTexts texts(*own, pdf, 100, readers);
        for (int index = 0; index < 100; ++index) {
            const auto text = texts.take(index);
            ASSERT_TRUE(text.has_value()) << readers << " readers, page " << index;
            ASSERT_EQ(*text, reference->page_text(index)) << readers << " readers, page " << index;
        }
        EXPECT_FALSE(texts.repaired());
    }
}

TEST(PageTexts, PagesOfACopyThatCannotReadThemAreUnavailable) {
    // The copies open a document of 100 pages where 101 were announced, and end at once.
    const std::string pdf = test::pdf_fixture("hundred-pages.pdf");
    const mupdf::Context context;
    const auto own = mupdf::Document::open(context, pdf);
    ASSERT_TRUE(own.has_value());
    pdf_text::PageTexts texts(*own, pdf, 101, 2);
    const auto first = texts.take(0);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->has_value());
    EXPECT_FALSE(texts.take(1).has_value());
}

TEST(PageTexts, AReaderThatStopsEarlyLeavesNoCopyWaiting) {
    // Each copy has more pages to give than its pipe holds: the copies are blocked in a write when
    // the reader goes, and are ended rather than waited for.
    const std::string pdf = test::pdf_fixture("three-hundred-pages.pdf");
    const mupdf::Context context;
    const auto own = mupdf::Document::open(context, pdf);
    ASSERT_TRUE(own.has_value());
    {
        pdf_text::PageTexts texts(*own, pdf, 300, 3);
        ASSERT_TRUE(texts.take(0).has_value());
        ASSERT_TRUE(texts.take(1).has_value());
    }
    SUCCEED();
}

}  // namespace
}  // namespace vellumary
