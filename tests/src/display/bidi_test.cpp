/*
 * Checks how text with right-to-left letters is put into visual order, wrapped into lines and
 * counted by direction. visual_order handles a whole text, wrap_lines cuts at line feeds, and
 * wrap_paragraph fills lines word by word with a width function supplied by the caller. Each
 * wrapped line carries its logical text, its visual text, its byte offset in the source and its
 * direction. A fixed width per character stands in for a font, so line breaks can be worked out by
 * hand.
 */
#include "src/display/bidi.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <cmath>
#include <limits>

#include "core/base/unicode.h"

namespace vellumary::bidi {
namespace {

// Ten px per character, so widths are easy to reason about.
float ten_per_character(std::string_view text) {
    return 10.0f * static_cast<float>(unicode::to_utf16(text).size());
}

// The equal data pointer shows that the result views the caller's bytes without a copy, so the
// input has to outlive it. Direction controls alone do not cause reordering.
TEST(BidiVisualOrder, TextsWithoutRightToLeftLettersComeBackAsTheSameBytes) {
    for (const std::string& text : {std::string(), std::string("Translate"), std::string("abc \u202E def"),
                                   std::string("\u202B\u202Dx\u202C"), std::string("caf\xC3\xA9 3.14")}) {
        const auto visual = visual_order(text);
        EXPECT_FALSE(visual.reordered()) << text;
        EXPECT_EQ(visual.text().data(), text.data()) << text;
    }
}

struct Case {
    const char* name;
    std::string logical;
    std::string visual;
};

// Words change places, but the letters within a word keep their logical order. Reversal puts a
// closing guillemet first and mirroring turns it into an opening one, so the quoted letter looks
// the same in both columns. reordered() is true even where the bytes come out unchanged, as in the
// first case.
TEST(BidiVisualOrder, ReordersRunsBySegments) {
    const Case cases[] = {
        {"hebrew word in english", "I read \u05E9\u05DC\u05D5\u05DD today", "I read \u05E9\u05DC\u05D5\u05DD today"},
        {"arabic with parenthesised word", "\u0645\u0631\u062D\u0628\u0627 (\u062C\u0645\u064A\u0644) \u0639\u0627\u0644\u0645",
         "\u0639\u0627\u0644\u0645 (\u062C\u0645\u064A\u0644) \u0645\u0631\u062D\u0628\u0627"},
        {"number keeps its order", "\u05E9\u05DC\u05D5\u05DD 3.14 \u05E2\u05D5\u05DC\u05DD",
         "\u05E2\u05D5\u05DC\u05DD 3.14 \u05E9\u05DC\u05D5\u05DD"},
        {"guillemets mirrored", "\u05D0 \u00AB\u05D1\u00BB", "\u00AB\u05D1\u00BB \u05D0"},
        {"two paragraphs, trailing lf dropped", "\u05D0 \u05D1\n\u05D2 \u05D3\n", "\u05D1 \u05D0\n\u05D3 \u05D2"},
        {"english then hebrew paragraph", "abc\n\u05D0 \u05D1", "abc\n\u05D1 \u05D0"},
        {"carriage return stays", "\u05D0\r\n", "\r\u05D0"},
    };
    for (const auto& c : cases) {
        const auto visual = visual_order(c.logical);
        EXPECT_TRUE(visual.reordered()) << c.name;
        EXPECT_EQ(std::string(visual.text()), c.visual) << c.name;
    }
}

TEST(BidiVisualOrder, OnlyTheListedPairsAreMirrored) {
    EXPECT_EQ(mirrored(U'('), U')');
    EXPECT_EQ(mirrored(U'\u203A'), U'\u2039');
    EXPECT_EQ(mirrored(U'\u2264'), U'\u2264');  // has a Unicode mirror, but is not in the list
}

TEST(BidiVisualOrder, HostileInputGivesWellFormedText) {
    // A whole alef, then a byte that is never valid, a lead byte followed by a space, and a lead
    // byte cut off by the end.
    std::string ill = "\xD7\x90 \xFF\xC3 \xD7";
    EXPECT_TRUE(unicode::is_valid_utf8(std::string(visual_order(ill).text())));

    // 130 nested embeddings exceed the 125 levels that the Unicode algorithm allows. The excess
    // must not cost any characters, hence the comparison of lengths.
    std::string deep;
    for (int i = 0; i < 130; ++i) deep += "\u202B";
    deep += "\u05D0 b";
    for (int i = 0; i < 130; ++i) deep += "\u202C";
    const std::string out(visual_order(deep).text());
    EXPECT_TRUE(unicode::is_valid_utf8(out));
    EXPECT_EQ(unicode::to_utf16(out).size(), unicode::to_utf16(deep).size());

    std::string big(1 << 20, 'a');
    big += "\u05D0";
    EXPECT_EQ(visual_order(big).text().size(), big.size());
}

// Offsets count the dropped characters too: "two" starts at 5, after three letters, a carriage
// return and a line feed. The final line feed opens a third, empty line at 9, whereas visual_order
// drops it.
TEST(BidiWrapLines, CutsAtLineFeedsAndDropsCarriageReturns) {
    const auto lines = wrap_lines("one\r\ntwo\n", 1000, ten_per_character);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (WrappedLine{"one", "one", 0, false}));
    EXPECT_EQ(lines[1], (WrappedLine{"two", "two", 5, false}));
    EXPECT_EQ(lines[2], (WrappedLine{"", "", 9, false}));
}

// wrap_paragraph gives no line at all for blank text; wrap_lines gives one empty line in its
// place, so every piece between line feeds keeps a line.
TEST(BidiWrapLines, BlankOrEmptyPiecesGiveOneEmptyLine) {
    EXPECT_EQ(wrap_lines("   ", 100, ten_per_character), (std::vector<WrappedLine>{{"", "", 0, false}}));
    EXPECT_EQ(wrap_lines("", 100, ten_per_character), (std::vector<WrappedLine>{{"", "", 0, false}}));
    EXPECT_TRUE(wrap_paragraph(" \t ", 0, 100, ten_per_character).empty());
}

TEST(BidiWrapParagraph, GreedyLinesOfRightToLeftWords) {
    // Three three-letter words, 30 px each; two with the space between them are 70 px.
    const std::string text = "\u05D0\u05D1\u05D2  \u05D3\u05D4\u05D5 \u05D6\u05D7\u05D8";
    const auto lines = wrap_paragraph(text, 7, 80, ten_per_character);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].logical, "\u05D0\u05D1\u05D2  \u05D3\u05D4\u05D5");
    EXPECT_EQ(lines[0].visual, "\u05D3\u05D4\u05D5  \u05D0\u05D1\u05D2");
    EXPECT_EQ(lines[0].start, 7u);
    EXPECT_TRUE(lines[0].rtl);
    EXPECT_EQ(lines[1].logical, "\u05D6\u05D7\u05D8");
    // Offsets are bytes, added to the 7 passed in. Each Hebrew letter takes two, so the third word
    // lies at 6 + 2 + 6 + 1 = 15 and starts at 22.
    EXPECT_EQ(lines[1].start, 7u + text.find("\u05D6"));
    EXPECT_TRUE(lines[1].rtl);
}

// The first word is 130 px wide against a limit of 20, and sticks out rather than being cut.
TEST(BidiWrapParagraph, WordsAreNeverSplit) {
    const auto lines = wrap_paragraph("extraordinary a", 0, 20, ten_per_character);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].logical, "extraordinary");
    EXPECT_EQ(lines[1].logical, "a");
}

// Every ordering comparison with NaN is false, so a break that waits for "wider than the limit"
// would never come. Such a width has to count as fitting nothing.
TEST(BidiWrapParagraph, ZeroNegativeAndNanWidthsPutEachWordOnItsOwnLine) {
    for (const float width : {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(wrap_paragraph("a b c", 0, width, ten_per_character).size(), 3u) << width;
    }
}

// The first word of a line is placed unmeasured, since it goes there however wide it is. So "a" is
// never measured, and "c" only for the line it did not fit.
TEST(BidiWrapParagraph, MeasuresEachTriedWordOnce) {
    int calls = 0;
    const Measure counting = [&](std::string_view t) {
        ++calls;
        return ten_per_character(t);
    };
    // "a b" fits, "a b c" does not; "c d" fits: tried words b, c, d.
    const auto lines = wrap_paragraph("a b c d", 0, 30, counting);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(calls, 3);
}

// U+2029 ends a paragraph for the bidi algorithm but is no line feed, so it can stand inside one
// wrapped line. The text on both sides of it has to survive.
TEST(BidiWrapParagraph, LineOverAnInnerParagraphSeparatorKeepsEveryCharacter) {
    const std::string text = "\u05D0\u05D1\u2029\u05D2\u05D3 x";
    const auto lines = wrap_paragraph(text, 0, 1000, ten_per_character);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(unicode::to_utf16(lines[0].visual).size(), unicode::to_utf16(text).size());
}

// Each ASCII character counts as its Unicode class says, alone and among other scripts' letters.
TEST(BidiStrongCounts, EveryAsciiCharacterCountsAsItsClassSays) {
    for (int c = 0; c < 0x80; ++c) {
        const auto d = u_charDirection(c);
        // The Hebrew letter gives the one right-to-left count, and the é the extra left-to-right
        // one. Building the string with a length keeps the NUL character in it.
        const std::string text = "\u05E9" + std::string(1, static_cast<char>(c)) + "\u00E9";
        const StrongCounts counts = strong_counts(text);
        EXPECT_EQ(counts.left_to_right, (d == U_LEFT_TO_RIGHT ? 1u : 0u) + 1u) << "U+" << std::hex << c;
        EXPECT_EQ(counts.right_to_left, 1u) << "U+" << std::hex << c;
    }
}

// Long runs of ASCII and of other scripts, cut anywhere by the blocks the counting reads at once.
TEST(BidiStrongCounts, LongMixedTextsCountEveryLetter) {
    for (const std::size_t latin : {0u, 1u, 63u, 64u, 65u, 200u}) {
        std::string text;
        for (std::size_t k = 0; k < latin; ++k) text += k % 3 == 0 ? ' ' : 'a';
        // Every third character from the first on is a space, which makes latin / 3 rounded up.
        // For 65 that is 22 spaces and 43 letters, so the left-to-right total is 43 + 50 + 130 =
        // 223.
        const std::size_t latin_letters = latin - (latin + 2) / 3;
        // Each piece adds one letter per direction; the space and the digit are not strong and
        // count for neither.
        for (int k = 0; k < 50; ++k) text += "\u05E9\u00E9 7";
        text += std::string(130, 'Z');
        const StrongCounts counts = strong_counts(text);
        EXPECT_EQ(counts.right_to_left, 50u) << latin;
        EXPECT_EQ(counts.left_to_right, latin_letters + 50u + 130u) << latin;
    }
}

}  // namespace
}  // namespace vellumary::bidi
