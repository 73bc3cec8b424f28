/*
 * Checks the colour arithmetic behind the widgets: mixing, lightening, darkening, scaling and
 * coverage. Two tables compare worked results with exact channel values, the first using the
 * palettes and the second the limits and rounding. The last test runs coverage over every pair of
 * channel and coverage values.
 */
#include "src/display/widgets/colour.h"

#include <gtest/gtest.h>

#include "src/display/widgets/palette.h"

namespace vellumary::widgets {
namespace {

struct Worked {
    const char* what;
    Rgba got;
    Rgba want;
};

TEST(ColourArithmetic, MatchesTheWorkedButtonColours) {
    // The hover mix comes first and the lightening is applied to its result. Each step rounds to
    // whole channels, so swapping them could shift a result by one.
    auto secondary_top = [](const Palette& p, float h) { return lighten(mix(p.control, p.control_hover, h), p.raised_lighten); };
    auto secondary_bottom = [](const Palette& p, float h) { return darken(mix(p.control, p.control_hover, h), p.raised_darken); };
    const Worked table[] = {
        {"Pearl secondary top at rest", secondary_top(PEARL, 0), {209, 210, 212, 255}},
        {"Pearl secondary bottom at rest", secondary_bottom(PEARL, 0), {192, 193, 196, 255}},
        {"Pearl secondary top hovered", secondary_top(PEARL, 1), {217, 218, 221, 255}},
        {"Pearl secondary bottom hovered", secondary_bottom(PEARL, 1), {202, 203, 205, 255}},
        {"Graphite secondary top at rest", secondary_top(GRAPHITE, 0), {74, 77, 83, 255}},
        {"Graphite secondary bottom at rest", secondary_bottom(GRAPHITE, 0), {44, 46, 51, 255}},
        {"Graphite secondary top hovered", secondary_top(GRAPHITE, 1), {80, 83, 89, 255}},
        {"Graphite secondary bottom hovered", secondary_bottom(GRAPHITE, 1), {49, 51, 57, 255}},
        {"primary bottom half hovered", mix(PEARL.accent_rest, PEARL.accent_hover, 0.5f), {59, 91, 195, 255}},
        {"Pearl quiet label half hovered", mix(PEARL.text_muted, PEARL.text, 0.5f), {37, 39, 43, 255}},
        {"Graphite quiet label half hovered", mix(GRAPHITE.text_muted, GRAPHITE.text, 0.5f), {203, 206, 213, 255}},
    };
    for (const auto& row : table) EXPECT_EQ(row.got, row.want) << row.what;
}

TEST(ColourArithmetic, ClampsRoundsAndKeepsOpacity) {
    const Rgba a{10, 20, 30, 40};
    const Rgba b{200, 100, 0, 255};
    // Halves round up: 2.5 becomes 3, where rounding to even would give 2. Lightening moves each
    // channel towards 255, so 18 + 237 * 0.37 = 105.69 gives 106, and darkening gives 18 * 0.63 =
    // 11.34, or 11. Coverage scales alpha along with the colour.
    const Worked table[] = {
        {"t above 1 is b", mix(a, b, 2.0f), b},
        {"t below 0 is a", mix(a, b, -1.0f), a},
        {"halfway rounds up", mix({0, 0, 0, 0}, {1, 3, 5, 255}, 0.5f), {1, 2, 3, 128}},
        {"lighten keeps opaque", lighten(Rgba::opaque(0x123456), 0.37f), {106, 127, 149, 255}},
        {"darken keeps opaque", darken(Rgba::opaque(0x123456), 0.37f), {11, 33, 54, 255}},
        {"scale halves a shadow", scale(PEARL.shadow, 0.5f), {11, 12, 13, 54}},
        {"scale saturates", scale({200, 200, 200, 200}, 2.0f), {255, 255, 255, 255}},
        {"scale to nothing", scale(PEARL.shadow, 0.0f), {0, 0, 0, 0}},
        {"full coverage keeps", coverage({17, 99, 200, 255}, 255), {17, 99, 200, 255}},
        {"no coverage clears", coverage({17, 99, 200, 255}, 0), {0, 0, 0, 0}},
        {"half coverage rounds", coverage({255, 255, 1, 255}, 128), {128, 128, 1, 128}},
    };
    for (const auto& row : table) EXPECT_EQ(row.got, row.want) << row.what;
}

TEST(ColourArithmetic, CoverageEqualsRoundedProductForEveryPair) {
    for (int c = 0; c < 256; ++c) {
        for (int a = 0; a < 256; ++a) {
            const auto got = coverage({static_cast<std::uint8_t>(c), 0, 0, 0}, static_cast<std::uint8_t>(a)).r;
            // Adding 127 before the whole-number division rounds to the nearest value: 1 * 128
            // gives 255 / 255 = 1, while 1 * 127 gives 254 / 255 = 0. As 255 is odd, no product
            // falls exactly halfway. The assertion stops at the first wrong pair instead of
            // reporting up to 65536 of them.
            ASSERT_EQ(got, (c * a + 127) / 255) << c << " " << a;
        }
    }
}

}  // namespace
}  // namespace vellumary::widgets
