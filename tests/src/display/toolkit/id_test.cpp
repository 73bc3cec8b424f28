/*
 * Checks that the same text and salts give the same widget id, and that different salts give
 * different ones.
 */
#include "src/display/toolkit/id.h"

#include <gtest/gtest.h>

#include <set>

namespace vellumary::toolkit {
namespace {

TEST(WidgetId, StableAcrossCallsDistinctAcrossSalts) {
    const Id base = Id::make("text-input");
    EXPECT_EQ(base, Id::make("text-input"));
    EXPECT_EQ(base.with("source"), Id::make("text-input").with("source"));
    // The base value goes in first, so a salt that left it unchanged would fail as well.
    std::set<std::uint64_t> seen{base.value()};
    for (std::uint64_t i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(base.with(i).value()).second) << i;
    EXPECT_TRUE(seen.insert(base.with("hover").value()).second);
    EXPECT_TRUE(seen.insert(base.with("press").value()).second);
    EXPECT_NE(base.with("1"), base.with(std::uint64_t{1})) << "text and number salts differ";
    EXPECT_NE(Id{}.short_form(), 0u);
}

}  // namespace
}  // namespace vellumary::toolkit
