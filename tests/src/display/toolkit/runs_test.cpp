/*
 * Checks how split_runs cuts UTF-8 text into runs that each have one script, one level and one
 * font, with begin and end as byte offsets. The caller passes a chooser that is handed a cluster's
 * characters and writes a font number for each of them, so the tests steer the font splits without
 * loading a font. Expected runs are written with four-letter script tags and turned into
 * HarfBuzz's numeric scripts before the comparison.
 */
#include "src/display/toolkit/runs.h"

#include <gtest/gtest.h>
#include <harfbuzz/hb.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vellumary::toolkit {
namespace {

std::uint32_t script(const char* tag) { return static_cast<std::uint32_t>(hb_script_from_string(tag, -1)); }

bool is_emoji_base(char32_t c) { return c == 0x1F44D || c == 0x1F469; }

// Every character of a cluster from the font its base asks for.
FontChooser by_base(std::uint16_t (*font_of)(char32_t)) {
    return [font_of](std::u32string_view cluster, std::uint16_t, std::span<std::uint16_t> out) {
        // Only the first character decides, so a skin tone, for which emoji_in_font_one alone
        // gives 0, still gets font 1 after a thumb.
        std::ranges::fill(out, font_of(cluster.front()));
    };
}

// The text font holds everything but the emoji bases, as if it claimed their modifiers.
std::uint16_t emoji_in_font_one(char32_t c) { return is_emoji_base(c) ? 1 : 0; }

struct Expected {
    std::size_t begin;
    std::size_t end;
    const char* script;
    std::uint8_t level;
    std::uint16_t font;
};

struct Case {
    const char* name;
    std::string text;
    std::vector<std::uint8_t> levels;  // per byte; empty: all 0
    std::vector<Expected> runs;
};

TEST(SplitRuns, SplitsByFontScriptAndLevelWithoutCuttingClusters) {
    const std::string arabic = "\u0645\u0631\u062D\u0628\u0627";  // 10 bytes
    // One level per byte, not per character: 4 bytes of "abc " at 0, then 10 Arabic bytes at 1,
    // which puts the split at byte 4.
    std::vector<std::uint8_t> mixed_levels(4, 0);
    mixed_levels.resize(4 + arabic.size(), 1);
    const std::string hindi = "\u0928\u092E\u0938\u094D\u0924\u0947";  // 18 bytes
    // Ends count bytes: the emoji take 4 + 4 + 4 + 3 + 4 = 19, so their run is 1 to 20.
    const std::vector<Case> cases = {
        {"one Latin run", "Hello, world", {}, {{0, 12, "Latn", 0, 0}}},
        {"leading digits take the next script", "123 abc", {}, {{0, 7, "Latn", 0, 0}}},
        {"a level change splits", "abc " + arabic, mixed_levels, {{0, 4, "Latn", 0, 0}, {4, 14, "Arab", 1, 0}}},
        {"a space joins the script before it", hindi + " hi", {}, {{0, 19, "Deva", 0, 0}, {19, 21, "Latn", 0, 0}}},
        // A skin tone and a ZWJ sequence stay with their base's font.
        {"emoji sequences stay whole", "a\U0001F44D\U0001F3FD\U0001F469\u200D\U0001F4BBb", {},
         {{0, 1, "Latn", 0, 0}, {1, 20, "Latn", 0, 1}, {20, 21, "Latn", 0, 0}}},
        {"malformed bytes are one character each", "a\xFF\xC3(b", {}, {{0, 5, "Latn", 0, 0}}},
    };
    for (const auto& c : cases) {
        const auto runs = split_runs(c.text, 0, c.text.size(), c.levels, by_base(emoji_in_font_one));
        std::vector<TextRun> expected;
        for (const auto& e : c.runs) expected.push_back({e.begin, e.end, script(e.script), e.level, e.font});
        EXPECT_EQ(runs, expected) << c.name;
    }
}

TEST(SplitRuns, TheChooserSeesWholeClustersAndACutOneSplitsItsRun) {
    // The accents take two bytes each, so x is byte 3 and its circumflex bytes 4 to 6. The x joins
    // the first run in font 0, and the mark gets a run to itself.
    const std::string text = "e\u0301x\u0302y";
    std::vector<std::u32string> asked;
    // The base's font is 0; the circumflex is in font 2 alone.
    const auto runs = split_runs(text, 0, text.size(), {}, [&](std::u32string_view cluster, std::uint16_t, std::span<std::uint16_t> out) {
        asked.emplace_back(cluster);
        for (std::size_t i = 0; i < cluster.size(); ++i) out[i] = cluster[i] == 0x302 ? 2 : 0;
    });
    EXPECT_EQ(asked, (std::vector<std::u32string>{U"e\u0301", U"x\u0302", U"y"}));
    const auto latin = script("Latn");
    EXPECT_EQ(runs, (std::vector<TextRun>{{0, 4, latin, 0, 0}, {4, 6, latin, 0, 2}, {6, 7, latin, 0, 0}}));
}

TEST(SplitRuns, CoversOnlyTheAskedRange) {
    const std::string text = "abc def ghi";
    EXPECT_EQ(split_runs(text, 4, 7, {}, nullptr), (std::vector<TextRun>{{4, 7, script("Latn"), 0, 0}}));
    EXPECT_TRUE(split_runs(text, 5, 5, {}, nullptr).empty());
    // An end past the text is cut to its size, here 11.
    EXPECT_EQ(split_runs(text, 8, 1000, {}, nullptr).back().end, text.size());
}

TEST(SplitRuns, TextWithoutAnyScriptIsOneCommonRun) {
    const std::string text = "12 + 3 = 15 \u2728";
    const auto runs = split_runs(text, 0, text.size(), {}, nullptr);
    // Stops the test before runs[0] is read from an empty result.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].script, static_cast<std::uint32_t>(HB_SCRIPT_COMMON));
}

}  // namespace
}  // namespace vellumary::toolkit
