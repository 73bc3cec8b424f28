/*
 * Checks how chunker::split cuts a text into parts under a weight budget, together with the
 * character weights and provider budgets behind the cuts. Inputs are built from repeated pieces,
 * so the expected part lengths can be worked out by hand. expect_parts splits an input, compares
 * each part's length and separator, then joins the parts again to show that nothing is lost
 * between them. The last test makes the same round trip over a mixed text.
 */
#include "core/translate/chunker.h"

#include "core/translate/sanitize.h"

#include <gtest/gtest.h>

namespace vellumary {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

std::string join(std::string_view piece, std::string_view separator, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += separator;
        out += piece;
    }
    return out;
}

struct Expected {
    uint64_t characters;  // code points of the part's text
    std::string_view separator;
};

uint64_t code_points(std::string_view text) {
    uint64_t count = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the three bytes of
    // U+4E2D add one.
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

void expect_parts(std::string_view text, uint64_t budget, const std::vector<Expected>& expected) {
    const auto parts = chunker::split(text, budget);
    // The loop indexes expected by part number, so a wrong count has to stop here. The assertion
    // leaves only this helper; the calling test goes on with its next case.
    ASSERT_EQ(parts.size(), expected.size());
    std::string rebuilt;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(code_points(parts[i].text), expected[i].characters) << "part " << i;
        EXPECT_EQ(parts[i].separator, expected[i].separator) << "part " << i;
        rebuilt += parts[i].text + parts[i].separator;
    }
    // A single part keeps its outer white space, so the comparison below, which skips leading
    // white space, applies only to texts that were really cut.
    if (parts.size() > 1) {
        const std::string_view from_first = text.substr(text.find_first_not_of(" \n"));
        // Compares a prefix, because white space after the last part belongs to no part and is
        // missing from rebuilt.
        EXPECT_EQ(rebuilt, from_first.substr(0, rebuilt.size()));
    }
}

TEST(Chunker, Weights) {
    EXPECT_EQ(chunker::weight(U'a'), 1u);
    EXPECT_EQ(chunker::weight(U'\u00e9'), 1u);
    EXPECT_EQ(chunker::weight(U'\u1100'), 3u);
    EXPECT_EQ(chunker::weight(U'\u3000'), 3u);
    EXPECT_EQ(chunker::weight(U'\u4e2d'), 3u);
    EXPECT_EQ(chunker::weight(U'\uac00'), 3u);
    EXPECT_EQ(chunker::weight(U'\uff66'), 3u);
    EXPECT_EQ(chunker::weight(U'\uffdd'), 1u);
    EXPECT_EQ(chunker::weight(U'\U0001F600'), 2u);
    EXPECT_EQ(chunker::weight(U'\U00020000'), 3u);
    EXPECT_EQ(chunker::weight(U'\U00040000'), 2u);
    // The weight of a text is the sum over its characters: 1 + 3 + 2 = 6.
    EXPECT_EQ(chunker::weight("a\u4e2d\U0001F600"), 6u);
}

TEST(Chunker, BudgetByProvider) {
    EXPECT_EQ(chunker::budget_for("Ollama"), 2000u);
    EXPECT_EQ(chunker::budget_for("ollama"), 2000u);
    // The smaller budget goes to the whole id in either case, not to ids that merely begin with
    // it.
    EXPECT_EQ(chunker::budget_for("OllamaCloud"), 4000u);
    EXPECT_EQ(chunker::budget_for("OpenAI"), 4000u);
}

TEST(Chunker, OnePartUpToTheLimit) {
    const auto six_thousand = chunker::split(repeat("a", 6000), 4000);
    ASSERT_EQ(six_thousand.size(), 1u);
    EXPECT_EQ(six_thousand[0].text.size(), 6000u);
    // The single-part limit is tested before the budget; white space is kept.
    const std::string padded = "  " + repeat("a", 4996) + " \n";
    // The text weighs 2 + 4996 + 2 = 5000, over the budget of 2000 but under the single-part limit
    // of 6000, so it comes back uncut and untrimmed.
    const auto kept = chunker::split(padded, 2000);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, padded);
    EXPECT_EQ(chunker::split("", 4000), std::vector<DocumentPart>{DocumentPart{}});
}

TEST(Chunker, CutsAtEachRule) {
    struct Case {
        std::string name;
        std::string text;
        uint64_t budget;
        std::vector<Expected> parts;
    };
    // Worked examples: an ideograph weighs 3, so 1333 of them (3999) fit into 4000. 800 words with
    // 799 spaces make 3999. Three paragraphs make 3 * 999 + 2 * 2 = 3001, and a fourth would reach
    // 4002. Thirteen sentences of weight 300 make 3900. A stronger break wins over a later weaker
    // one: with a line break at 3000 and a space at 3501, the cut falls at 3000.
    const std::vector<Case> cases{
        {"inside a word", repeat("a", 6001), 4000, {{4000, ""}, {2001, ""}}},
        {"three words", repeat("a", 10000), 4000, {{4000, ""}, {4000, ""}, {2000, ""}}},
        {"five words", repeat("a", 10000), 2000, {{2000, ""}, {2000, ""}, {2000, ""}, {2000, ""}, {2000, ""}}},
        {"ideographs", repeat("\u4e2d", 3000), 4000, {{1333, ""}, {1333, ""}, {334, ""}}},
        {"spaces", join("word", " ", 2000), 4000, {{3999, " "}, {3999, " "}, {1999, ""}}},
        {"paragraphs", join(repeat("p", 999), "\n\n", 7), 4000, {{3001, "\n\n"}, {3001, "\n\n"}, {999, ""}}},
        {"full-width stops", repeat(repeat("\u4e2d", 99) + "\u3002", 40), 4000,
         {{1300, ""}, {1300, ""}, {1300, ""}, {100, ""}}},
        {"full-width question marks", repeat(repeat("\u4e2d", 99) + "\uff1f", 40), 4000,
         {{1300, ""}, {1300, ""}, {1300, ""}, {100, ""}}},
        {"full-width exclamation marks", repeat(repeat("\u4e2d", 99) + "\uff01", 40), 4000,
         {{1300, ""}, {1300, ""}, {1300, ""}, {100, ""}}},
        {"the run that passed the budget", repeat("a", 4000) + "\n\nb" + repeat("c", 3000), 4000,
         {{4000, "\n\n"}, {3001, ""}}},
        {"trimmed ends", "   " + repeat("a", 7000) + "  \n ", 4000, {{4000, ""}, {3000, ""}}},
        {"line over space", repeat("a", 3000) + "\n" + repeat("b", 500) + " " + repeat("c", 3000), 4000,
         {{3000, "\n"}, {3501, ""}}},
        {"sentence over space", repeat("a", 3000) + ". " + repeat("b", 500) + " " + repeat("c", 3000), 4000,
         {{3001, " "}, {3501, ""}}},
        {"ellipsis and marks", repeat("a", 3000) + "\u2026 " + repeat("b", 500) + "! " + repeat("c", 3000), 4000,
         {{3503, " "}, {3000, ""}}},
        {"paragraph over line", repeat("a", 1000) + "\n\n" + repeat("b", 1000) + "\n" + repeat("c", 4100), 4000,
         {{1000, "\n\n"}, {1000, "\n"}, {4000, ""}, {100, ""}}},
        {"a lone CR is no line", repeat("a", 3000) + "\r" + repeat("b", 500) + " " + repeat("c", 3000), 4000,
         {{3501, " "}, {3000, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_parts(c.text, c.budget, c.parts);
    }
}

TEST(Chunker, WhiteSpaceOnlyText) {
    // Both texts pass the limit of 6000, the second with 2001 * 3 = 6003, yet trimming leaves
    // nothing, so the result is one empty part and not an empty list.
    EXPECT_EQ(chunker::split(repeat(" ", 6001), 4000), std::vector<DocumentPart>{DocumentPart{}});
    EXPECT_EQ(chunker::split(repeat("\u3000", 2001), 4000), std::vector<DocumentPart>{DocumentPart{}});
}

TEST(Chunker, AFirstCharacterOverTheBudgetIsStillAPart) {
    // No ideograph of weight 3 fits a budget of 2. Each part still takes one character, which
    // keeps the split moving forward.
    const auto parts = chunker::split(repeat("\u4e2d", 2001), 2);
    ASSERT_EQ(parts.size(), 2001u);
    EXPECT_EQ(parts[0].text, "\u4e2d");
}

TEST(Chunker, PartsNeverBeginOrEndWithWhiteSpaceAndRebuildTheText) {
    std::string text;
    for (int i = 0; i < 900; ++i) text += (i % 7 == 0) ? "Line.\n\n" : (i % 3 == 0 ? "word\u3002" : "mot  ");
    // One copy weighs 5272 and would stay a single part; three copies weigh 15816 and must be cut.
    text = repeat(text, 3);
    const auto parts = chunker::split(text, 4000);
    ASSERT_GT(parts.size(), 1u);
    std::string rebuilt;
    for (const auto& part : parts) {
        EXPECT_LE(chunker::weight(part.text), 4000u);
        EXPECT_FALSE(part.text.empty());
        EXPECT_NE(part.text.front(), ' ');
        EXPECT_NE(part.text.back(), ' ');
        EXPECT_NE(part.text.back(), '\n');
        rebuilt += part.text + part.separator;
    }
    // The text starts with a letter and ends in two spaces, so only its end has to be trimmed
    // before the comparison.
    EXPECT_EQ(rebuilt, text.substr(0, text.find_last_not_of(" \n") + 1));
}

}  // namespace
}  // namespace vellumary
