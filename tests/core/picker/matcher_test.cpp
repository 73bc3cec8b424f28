#include "core/picker/matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellumary {
namespace {

using picker::PickerCandidate;

TEST(PickerMatcher, EveryFoldedWordOccursInTheFoldedLabelOrDetail) {
    struct Case {
        std::string_view label;
        std::string_view detail;
        std::string query;
        bool matches;
    };
    const Case cases[] = {
        {"OpenAI", "gpt-4o-mini", "gpt mini", true},
        {"OpenAI", "gpt-4o-mini", "mini gpt", true},  // words in any order
        {"OpenAI", "gpt-4o-mini", "GPT  MINI", true},
        {"OpenAI", "gpt-4o-mini", "gpt-5", false},
        {"OpenAI", "gpt-4o-mini", "openai", true},
        {"OpenAI", "gpt-4o-mini", "mini mini", true},  // words may overlap or repeat
        {"OpenAI", "gpt-4o", "aigpt", false},           // never across the joining space
        {"OpenAI", "gpt-4o", "ai gpt", true},
        {"Provider", "İzmir", "izmir", false},  // İ lower-cases to i and a combining dot
        {"Provider", "İzmir", "zmir", true},
        {"Provider", "Děčín", "decin", false},  // ě is not in the folding table
        {"Provider", "Děčín", "děcin", true},
        {"Provider", "Straße", "ss", true},
        {"Provider", "Straße", "STRASSE", true},
        {"Provider", "Crème", "creme", true},
        {"OpenAI", "gpt-4o", "", true},
        {"OpenAI", "gpt-4o", " \t\n", true},
        {"OpenAI", "gpt-4o", "\u00A0\u3000\u00A0", true},
        {"OpenAI", "gpt-4o", "\u00A0gpt\u3000openai\u2028", true},
        {"OpenAI", "gpt-4o", "gpt\x1F" "openai", false},  // U+001F is no white space here
        {"OpenAI", "gpt\x1F" "openai", "gpt\x1F" "openai", true},
        {"Compatible OpenAI", "local-model", "compatible", true},
        {"Compatible OpenAI", "local-model", "OpenAICompatible", false},
    };
    for (const Case& c : cases) {
        const PickerCandidate candidate{"key-never-searched", c.label, c.detail, false};
        EXPECT_EQ(picker::matches(candidate, c.query), c.matches) << c.label << " / " << c.detail << " / " << c.query;
    }
}

TEST(PickerMatcher, TheKeyIsNeverSearched) {
    const PickerCandidate candidate{"OpenAICompatible", "Compatible OpenAI", "m", false};
    EXPECT_FALSE(picker::matches(candidate, "openaicompatible"));
}

TEST(PickerMatcher, IllFormedBytesAndNulAreCompared) {
    const std::string label("a\0b", 3);
    const PickerCandidate candidate{"", label, "\xff\xfe", false};
    EXPECT_TRUE(picker::matches(candidate, std::string("\0", 1)));
    EXPECT_TRUE(picker::matches(candidate, "\xfe"));
    EXPECT_FALSE(picker::matches(candidate, "\xfd"));
}

TEST(PickerMatcher, FilterAndRankPutsFlaggedRowsFirstKeepingInputOrder) {
    struct Case {
        const char* what;
        std::vector<PickerCandidate> candidates;
        std::string query;
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {"two flagged rows first, each group in input order",
         {{"A", "A", "one", false}, {"A", "A", "two", true}, {"A", "A", "three", false}, {"A", "A", "four", true}},
         "",
         {1, 3, 0, 2}},
        {"a query without words keeps every row",
         {{"A", "A", "one", false}, {"B", "B", "two", false}},
         "\u3000 ",
         {0, 1}},
        {"only matching rows, flagged first",
         {{"A", "OpenAI", "gpt-4o", false}, {"B", "Claude", "claude-haiku", true}, {"A", "OpenAI", "gpt-4o-mini", true}},
         "gpt",
         {2, 0}},
        {"no match gives nothing", {{"A", "OpenAI", "gpt-4o", true}}, "claude", {}},
        {"no rows give nothing", {}, "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(picker::filter_and_rank(c.candidates, c.query), c.expected) << c.what;
    }
}

TEST(PickerMatcher, AQueryOfAMegabyteEndsWithoutAMatch) {
    const std::string query(1 << 20, 'a');
    const PickerCandidate candidate{"", "OpenAI", "gpt-4o", false};
    EXPECT_FALSE(picker::matches(candidate, query));
    std::string words;
    for (int i = 0; i < 100'000; ++i) words += "ai ";
    EXPECT_TRUE(picker::matches(candidate, words));
}

}  // namespace
}  // namespace vellumary
