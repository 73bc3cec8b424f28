/*
 * Checks that join_texts skips absent or blank parts without leaving a separator behind, and joins
 * the rest with one blank line between them.
 */
#include "src/app/state/result_texts.h"

#include <gtest/gtest.h>

namespace vellumary::app {
namespace {

TEST(JoinTexts, BlankAndMissingPartsAreSkippedAndTheRestKeptAsTheyAre) {
    using Parts = std::vector<std::optional<std::string>>;
    struct Case {
        Parts parts;
        std::string joined;
    };
    // A kept part is not trimmed: the spaces of " A " and the line break ending "B\n" both
    // survive.
    const Case cases[] = {
        {{"A", " \n\t", "B"}, "A\n\nB"},
        {{std::nullopt, " A ", std::nullopt, "B\n"}, " A \n\nB\n"},
        {{}, ""},
        {{"  ", std::nullopt}, ""},
        {{"\u00a0", "x"}, "x"},  // a no-break space is white space too
    };
    for (const Case& c : cases) EXPECT_EQ(join_texts(c.parts), c.joined);
}

}  // namespace
}  // namespace vellumary::app
