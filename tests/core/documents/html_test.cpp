/*
 * Pins down how HTML becomes plain text. Most tests are tables of markup and expected text that go
 * through page_text, which strips the markup and then tidies the lines. The ReadHtml tests start
 * one level higher, from raw bytes, and so also cover decoding, the document kind and the outcome.
 */
#include "core/documents/extract.h"
#include "core/documents/html.h"

#include "support/document_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace vellumary {
namespace {

using namespace std::string_literals;

// Expected texts below show both steps combined, so a failing case may lie in either; TidiesLines
// checks the second one alone.
[[nodiscard]] std::string page_text(std::string_view html) {
    return HtmlReader::tidy_lines(HtmlReader::read(html));
}

TEST(HtmlReader, GivesOneLinePerBlock) {
    struct Case {
        const char* html;
        const char* text;
    };
    // An end tag and the start tag after it each break the line, so "</p><p>" leaves a blank line.
    // A new <li> ends the open one with the same effect, but a heading does not end an open
    // heading: "<h2>A<h2>B" gives a single break. Table cells are parted by a space.
    const Case cases[] = {
        {"<p>A</p><p>B</p>", "A\n\nB"},
        {"A<br>B", "A\nB"},
        {"A</br>B", "A\nB"},
        {"<ul><li>x<li>y</ul>", "x\n\ny"},
        {"<table><tr><td>a<td>b</table>", "a b"},
        {"<h2>A</h2><h5>B</h5>", "A\n\nB"},
        {"<h6>A<h5>B", "A\nB"},
        {"<h2>A<h2>B", "A\nB"},
        {"<p>one<div>two</div>", "one\n\ntwo"},
        {"<div/>x", "x"},
        {"<ol><li>a<ol><li>b</ol><li>c</ol>", "a\nb\n\nc"},
        {"a</span>b", "ab"},
        {"<p>  lots   of\n\t spaces  </p>", "lots of spaces"},
        {"<hr>after", "after"},
        {"<p>x<hr>y", "x\ny"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_text(c.html), c.text) << c.html;
}

TEST(HtmlReader, SkipsWhatABrowserDoesNotShow) {
    struct Case {
        const char* html;
        const char* text;
    };
    // A title is hidden only as part of a head; on its own its text is shown with entities
    // decoded, while tags inside a textarea stay literal. An element of this sort that is never
    // closed swallows the rest of the page.
    const Case cases[] = {
        {"<script>var s = \"</div><p>no</p>\";</script>yes", "yes"},
        {"<SCRIPT>x</SCRIPT >yes", "yes"},
        {"<style>p{}</style><noscript>n</noscript>yes", "yes"},
        {"<head><title>T</title></head><body>x</body>", "x"},
        {"<title>T &amp; U</title>x", "T & Ux"},
        {"<textarea><b>raw</b></textarea>", "<b>raw</b>"},
        {"a<!-- hidden -->b<!-->c", "abc"},
        {"<!DOCTYPE html><?xml x?>text", "text"},
        {"<script>never closed", ""},
        {"<title>never closed", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(page_text(c.html), c.text) << c.html;
}

TEST(HtmlReader, KeepsTextThatOnlyLooksLikeMarkup) {
    struct Case {
        const char* html;
        const char* text;
    };
    // A "<" before a space, a digit or the end stays text, while one before a letter opens a tag,
    // so the unfinished "<b" disappears. Entities are decoded once: "&amp;lt;" becomes "&lt;" and
    // goes no further.
    const Case cases[] = {
        {"a < b", "a < b"},
        {"1<2", "1<2"},
        {"x &amp;lt; y", "x &lt; y"},
        {"end<", "end<"},
        {"Hello<b", "Hello"},
        {"<a title='x>y'>link</a>", "link"},
        {"caf&eacute;&nbsp;&#x263A;", "caf\xC3\xA9\xC2\xA0\xE2\x98\xBA"},
        {"<\xC3\xA9l\xC3\xA9ment>t</\xC3\xA9l\xC3\xA9ment>", "t"},
    };
    for (const auto& c : cases) EXPECT_EQ(page_text(c.html), c.text) << c.html;
}

TEST(HtmlReader, TidiesLines) {
    // Leading and trailing blank lines go, a run of blank lines shrinks to one, and spaces shrink
    // within each line.
    EXPECT_EQ(HtmlReader::tidy_lines("\n\n a  b \n\n\n c\n"), "a b\n\nc");
    EXPECT_EQ(HtmlReader::tidy_lines("x\ny"), "x\ny");
    EXPECT_EQ(HtmlReader::tidy_lines(" \t \n"), "");
}

TEST(ReadHtml, ReadsAPageSavedByAnOfficeSuite) {
    const auto record = extract::read_html(test::document_fixture("sample.html"));
    ASSERT_EQ(record.outcome, ImportOutcome::Ok);
    EXPECT_EQ(record.kind, DocumentKind::Html);
    EXPECT_EQ(record.text,
              "Quarterly report\n\n"
              "First paragraphRemoved words with added text.1\n\n"
              "Tab separated, three spaces, line\nbreak.\n\n"
              "Item one\n\nItem two\n\nNested item\n\n"
              "Cell A1\n\nCell B1\n\n"
              "שלום עולם مرحبا بالعالم\n\n"
              "日本語のテキスト、中文文本、한국어 텍스트 & 𠀋\n\n"
              "1Footnote body");
}

TEST(ReadHtml, FailsOnlyWhenTheBytesAreNoText) {
    // Without the s suffix the literal would stop at the zero byte and leave "<p>a", which is
    // valid text.
    EXPECT_EQ(extract::read_html("<p>a\0b</p>"s).outcome, ImportOutcome::NotText);
    EXPECT_EQ(extract::read_html("<p>a\0b</p>"s).kind, DocumentKind::Html);
    const auto blank = extract::read_html("<!-- c --> <script>x()</script><style>p{}</style>\n");
    EXPECT_EQ(blank.outcome, ImportOutcome::Empty);
    // A lone E9 byte before "<" is not valid UTF-8, so the page is read in the fallback encoding,
    // where it is é, and the record says so.
    const auto latin = extract::read_html("<p>caf\xE9</p>");
    EXPECT_EQ(latin.text, "caf\xC3\xA9");
    EXPECT_TRUE(latin.fallback_encoding);
}

}  // namespace
}  // namespace vellumary
