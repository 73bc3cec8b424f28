/*
 * Checks the measures taken of a text and the choice to treat it as long. measure counts UTF-16
 * units, words, weight and estimated pages; decide combines them with a page count, if one is
 * known, into a verdict, a number of pages and a prompt key. call_count then tells how many
 * requests the text would take with a given provider.
 */
#include "core/translate/long_document.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vellumary {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

struct MeasureCase {
    const char* name;
    std::string text;
    // In this order: UTF-16 units, words, weight, pages.
    long_document::Measures expected;
};

TEST(LongDocumentMeasures, CountUnitsWordsWeightAndPagesInOnePass) {
    // In the case of the Unicode spaces, eleven characters give 11 units. U+200B does not
    // separate, so "e" and "f" form one word and there are 5. The weight is 10 + 3 = 13 because of
    // U+3000.
    const MeasureCase cases[] = {
        {"empty", "", {0, 0, 0, 0}},
        {"ascii words", "one two  three", {14, 3, 14, 1}},
        // U+00A0, U+2003, U+3000 and U+205F are White_Space; U+200B is not. U+3000 weighs 3.
        {"unicode spaces", "a\u00a0b\u2003c\u3000d\u205fe\u200bf", {11, 5, 13, 1}},
        {"line breaks", "a\r\nb\u2028c\u0085d\te", {10, 5, 10, 1}},
        {"emoji counts two units and weighs two", "\U0001F600 ok", {5, 2, 5, 1}},
        {"CJK ideographs weigh three", "\u6f22\u5b57", {2, 1, 6, 1}},
        {"Hangul and astral CJK", "\ud55c\U00020000", {3, 1, 6, 1}},
        {"3000 units are one page", repeat("a", 3000), {3000, 1, 3000, 1}},
        {"3001 units are two", repeat("a", 3001), {3001, 1, 3001, 2}},
        {"1500 emoji are one page", repeat("\U0001F600", 1500), {3000, 1, 3000, 1}},
        {"an ill-formed byte is one character", "a\xff", {2, 1, 2, 1}},
    };
    for (const MeasureCase& c : cases) {
        EXPECT_EQ(long_document::measure(c.text), c.expected) << c.name;
    }
}

TEST(LongDocumentMeasures, PagesSaturateAtTheLargestU32) {
    EXPECT_EQ(long_document::estimated_pages(0), 0u);
    EXPECT_EQ(long_document::estimated_pages(6000), 2u);
    EXPECT_EQ(long_document::estimated_pages(6001), 3u);
    constexpr uint64_t most = std::numeric_limits<uint32_t>::max();
    EXPECT_EQ(long_document::estimated_pages(most * 3000), most);
    // One unit more would start another page, which no longer fits 32 bits, so the result stays at
    // the maximum.
    EXPECT_EQ(long_document::estimated_pages(most * 3000 + 1), most);
    // Rounding up by adding 2999 before the division would wrap around here and give 0.
    EXPECT_EQ(long_document::estimated_pages(std::numeric_limits<uint64_t>::max()), most);
}

struct DecisionCase {
    const char* name;
    std::string text;
    // Empty when the page count is unknown; the pages are then estimated from the text.
    std::optional<uint32_t> document_pages;
    bool after_reading;
    bool long_text;
    uint32_t pages;
    std::string_view key;
};

TEST(LongDocumentDecision, WeightAboveSixThousandOrThreeKnownPagesIsLong) {
    // The two measures are independent: 2001 ideographs weigh 6003 and are long, although they
    // fill only one page. A known page count replaces the estimate, so 6001 letters with two known
    // pages report 2 and not 3, and are still long by weight.
    const DecisionCase cases[] = {
        {"6000 weight", repeat("a", 6000), std::nullopt, false, false, 2, "LongDocumentPromptEstimated"},
        {"6001 weight", repeat("a", 6001), std::nullopt, false, true, 3, "LongDocumentPromptEstimated"},
        {"2000 CJK weigh 6000", repeat("\u6f22", 2000), std::nullopt, false, false, 1, "LongDocumentPromptEstimated"},
        {"2001 CJK", repeat("\u6f22", 2001), std::nullopt, false, true, 1, "LongDocumentPromptEstimated"},
        {"3000 emoji weigh 6000", repeat("\U0001F600", 3000), std::nullopt, false, false, 2, "LongDocumentPromptEstimated"},
        {"three known pages of a short text", "short", 3, false, true, 3, "LongDocumentPrompt"},
        {"two known pages", "short", 2, false, false, 2, "LongDocumentPrompt"},
        {"two known pages, heavy", repeat("a", 6001), 2, false, true, 2, "LongDocumentPrompt"},
        {"read pages", "short", 4, true, true, 4, "LongDocumentPromptAfterReading"},
        // Without a known page count the reading flag changes nothing.
        {"read, pages unknown", repeat("a", 6001), std::nullopt, true, true, 3, "LongDocumentPromptEstimated"},
    };
    for (const DecisionCase& c : cases) {
        const auto decision = long_document::decide(long_document::measure(c.text), c.document_pages, c.after_reading);
        EXPECT_EQ(decision.long_text, c.long_text) << c.name;
        EXPECT_EQ(decision.pages, c.pages) << c.name;
        EXPECT_EQ(decision.prompt_key, c.key) << c.name;
    }
}

TEST(LongDocumentCalls, TheLocalServerGetsSmallerParts) {
    const std::string words = repeat("word ", 2400);  // weight 12000
    // Without its last space the text weighs 11999.
    const std::string text(words.substr(0, words.size() - 1));
    const uint64_t weight = long_document::measure(text).weight;
    const uint64_t local = long_document::call_count(text, weight, "Ollama");
    EXPECT_EQ(local, long_document::call_count(text, weight, "OLLAMA"));
    // At most 2000 per part needs at least six parts for 11999, and 4000 needs at least three. The
    // exact counts depend on where the cuts fall, hence the lower bounds.
    EXPECT_GE(local, 6u);
    const uint64_t cloud = long_document::call_count(text, weight, "OllamaCloud");
    EXPECT_GE(cloud, 3u);
    EXPECT_LT(cloud, local);
    EXPECT_EQ(cloud, long_document::call_count(text, weight, "OpenAI"));
    EXPECT_EQ(long_document::call_count("short", 5, "Ollama"), 1u);
}

}  // namespace
}  // namespace vellumary
