#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "src/display/toolkit/headless.h"
#include "src/display/toolkit/label.h"
#include "src/display/toolkit/shaper.h"
#include "src/display/toolkit/text.h"
#include "src/display/widgets/palette.h"

namespace vellumary::toolkit {
namespace {

const FontId regular14{std::string(proportional_family), 14};

// The embedded fonts and the installed ones, as the window has them.
struct ShapedLayout : ::testing::Test {
    Headless headless;
    Fonts& fonts = headless.context().fonts();
    void SetUp() override {
        widgets::install_fonts(fonts);
        fonts.rebuild();
    }
    std::shared_ptr<Galley> lay(const std::string& text, float width = std::numeric_limits<float>::infinity()) {
        return layout(fonts, LayoutJob::simple(text, regular14, Rgba::white(), width));
    }
    // The glyphs HarfBuzz gives the whole text in one font, right to left, in display order.
    std::vector<std::uint32_t> shaped_alone(const std::string& text, std::uint16_t font) {
        Shaper shaper;
        std::vector<ShapedGlyph> out;
        const auto runs = split_runs(text, 0, text.size(), std::vector<std::uint8_t>(text.size(), 1), nullptr);
        for (const auto& run : runs) shaper.shape(*fonts.face(font, 14), text, run, out);
        std::vector<std::uint32_t> ids;
        for (const auto& g : out) ids.push_back(g.glyph);
        return ids;
    }
    static std::set<std::uint32_t> cluster_starts(const Row& row) {
        std::set<std::uint32_t> out;
        for (const auto& g : row.glyphs) out.insert(g.byte);
        return out;
    }
};

TEST_F(ShapedLayout, ArabicIsDrawnWithTheJoinedGlyphsHarfBuzzGives) {
    const std::string word = "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645";
    auto g = lay(word);
    ASSERT_EQ(g->rows().size(), 1u);
    const auto& glyphs = g->rows()[0].glyphs;
    ASSERT_FALSE(glyphs.empty());
    std::vector<std::uint32_t> drawn;
    for (const auto& glyph : glyphs) drawn.push_back(glyph.glyph);
    EXPECT_EQ(drawn, shaped_alone(word, glyphs.front().font));
    EXPECT_FALSE(g->has_missing_glyphs());
    // Joined forms are not the letters' own: the first letter alone has another glyph.
    const std::vector<std::uint32_t> isolated = shaped_alone("\u0645", glyphs.front().font);
    EXPECT_NE(drawn.back(), isolated.front()) << "the word's first letter (drawn rightmost) takes its initial form";
}

TEST_F(ShapedLayout, DevanagariAndThaiClustersKeepTheirByteRanges) {
    for (const std::string text : {"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F", "\u0928\u0E49\u0E33", "\u0E19\u0E49\u0E33"}) {
        auto g = lay(text);
        ASSERT_EQ(g->rows().size(), 1u) << text;
        for (const auto& glyph : g->rows()[0].glyphs) {
            EXPECT_LT(glyph.byte, glyph.byte_end) << text;
            EXPECT_LE(glyph.byte_end, text.size()) << text;
        }
        EXPECT_EQ(*cluster_starts(g->rows()[0]).begin(), 0u) << text;
    }
}

TEST_F(ShapedLayout, EmojiSequencesAreOneGlyphInColour) {
    const std::vector<std::string> sequences = {"\U0001F600", "\U0001F44D\U0001F3FD",
                                                "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\u2728"};
    for (const auto& emoji : sequences) {
        auto g = lay("a" + emoji + "b");
        ASSERT_EQ(g->rows().size(), 1u) << emoji;
        const auto& glyphs = g->rows()[0].glyphs;
        ASSERT_EQ(glyphs.size(), 3u) << emoji << ": one glyph for the whole sequence";
        EXPECT_EQ(glyphs[1].byte, 1u);
        EXPECT_EQ(glyphs[1].byte_end, 1 + emoji.size());
        EXPECT_NE(glyphs[1].glyph, 0u);
        const ShapingFont* face = fonts.face(glyphs[1].font, 14);
        ASSERT_NE(face, nullptr);
        EXPECT_TRUE(face->is_colour()) << emoji;
        EXPECT_FALSE(g->has_missing_glyphs()) << emoji;
    }
}

TEST_F(ShapedLayout, HitTestingAndRowsFollowTheLogicalText) {
    const std::string text = "abc \u05E9\u05DC\u05D5\u05DD def";
    auto g = lay(text);
    const Row& row = g->rows()[0];
    EXPECT_EQ(row.byte_begin, 0u);
    EXPECT_EQ(row.byte_end, text.size());
    // Left of everything is the start, right of everything the end.
    EXPECT_EQ(byte_at(*g, {-5, 5}), 0u);
    EXPECT_EQ(byte_at(*g, {g->size().x + 5, 5}), text.size());
    // Wrapping breaks between words, each row holding whole clusters.
    auto narrow = lay(text, g->size().x * 0.6f);
    ASSERT_GE(narrow->rows().size(), 2u);
    EXPECT_EQ(narrow->rows()[1].byte_begin, narrow->rows()[0].byte_end);
}

// The glyph ids of hb-shape's "[gid=cluster@dx,dy+advance|...]".
std::vector<std::uint32_t> reference_ids(const std::string& shaped) {
    std::vector<std::uint32_t> out;
    std::stringstream items(shaped.substr(1, shaped.size() - 2));
    for (std::string item; std::getline(items, item, '|');) out.push_back(static_cast<std::uint32_t>(std::stoul(item)));
    return out;
}

// Each cluster of the table is drawn whole by a font that holds it, as HarfBuzz shapes it there:
// emoji asked for by U+FE0F, a keycap or a skin tone from the colour font, a mark the text font
// lacks with its base from a font that has both, U+FE0E's text form from a text font, and a mark
// no font holds with its base from a font of its own.
TEST_F(ShapedLayout, EachClusterIsDrawnByAFontThatHoldsItWhole) {
    std::ifstream table(std::string(VELLUMARY_SOURCE_DIR) + "/tests/src/display/toolkit/fixtures/shaping/clusters.tsv");
    ASSERT_TRUE(table) << "clusters.tsv";
    int rows = 0;
    for (std::string line; std::getline(table, line);) {
        std::stringstream fields(line);
        std::string file, font_name, text, cluster, shaped;
        for (std::string* field : {&file, &font_name, &text, &cluster, &shaped}) std::getline(fields, *field, '\t');
        SCOPED_TRACE(text);
        ++rows;
        const auto g = lay(text);
        EXPECT_FALSE(g->has_missing_glyphs());
        ASSERT_EQ(g->rows().size(), 1u);
        const std::size_t at = text.find(cluster);
        ASSERT_NE(at, std::string::npos);
        std::vector<std::uint32_t> drawn;
        for (const auto& glyph : g->rows()[0].glyphs) {
            EXPECT_NE(glyph.glyph, 0u) << "a glyph of no font at byte " << glyph.byte;
            if (glyph.byte < at || glyph.byte >= at + cluster.size()) continue;
            drawn.push_back(glyph.glyph);
            EXPECT_EQ(fonts.name_of(glyph.font), font_name);
            EXPECT_EQ(fonts.face(glyph.font, 14)->is_colour(), cluster.find("\uFE0F") != std::string::npos ||
                                                                   cluster.find("\U0001F3FD") != std::string::npos);
        }
        EXPECT_EQ(drawn, reference_ids(shaped));
    }
    EXPECT_EQ(rows, 10);
}

// Every script of the table is drawn from a face whose em is the text font's, not one sized by its
// ascent and descent (a script of tall marks has deep ones, and Myanmar stood at 63 %). Where a
// script's letters have a middle band like the Latin x, a letter of it stands within 15 % of the
// text font's x; the ideographs, Hangul and Ethiopic syllables, the headline scripts and the
// installed Arabic letters are drawn to the same em as their fonts' makers balanced them.
TEST_F(ShapedLayout, EveryScriptIsDrawnAtTheTextFontsSize) {
    struct Script {
        const char* name;
        const char* letter;
        bool middle_band;
    };
    const std::vector<Script> scripts = {
        {"Arabic", "\u0647", false},   {"Persian", "\u06A9\u0647", false}, {"Hebrew", "\u05E1", true},
        {"Devanagari", "\u092E", false}, {"Bengali", "\u09AE", false},     {"Tamil", "\u0BAE", true},
        {"Thai", "\u0E19", true},      {"Khmer", "\u1780", true},          {"Myanmar", "\u1000", true},
        {"Georgian", "\u10D0", true},  {"Armenian", "\u057D", true},       {"Ethiopic", "\u1208", false},
        {"Han", "\u53E3", false},      {"Hangul", "\uD55C", false},
    };
    // Large enough that a pixel of hinting is far below the 15 % allowed.
    const FontId big{std::string(proportional_family), 48};
    const float text_em = fonts.face(fonts.primary_font(proportional_family), big.size)->em_pixels();
    // Rows at least half covered: the outline's height, its antialiased edges left out.
    const auto height_of = [&](const PlacedGlyph& glyph) -> float {
        const auto picture = fonts.face(glyph.font, big.size)->picture(glyph.glyph);
        if (!picture) return 0.0f;
        int rows = 0;
        // Above the baseline only: a letter's tail below it is no part of its height.
        for (std::uint32_t y = 0; y < picture->height && static_cast<int>(y) < picture->top; ++y) {
            const auto row = picture->bytes.begin() + static_cast<std::ptrdiff_t>(y * picture->width);
            rows += *std::max_element(row, row + picture->width) >= 128;
        }
        return static_cast<float>(rows);
    };
    const float x_height = height_of(layout(fonts, LayoutJob::simple("x", big, Rgba::white()))->rows()[0].glyphs[0]);
    ASSERT_GT(x_height, 10);
    for (const auto& [name, letter, middle_band] : scripts) {
        const auto g = layout(fonts, LayoutJob::simple(letter, big, Rgba::white()));
        const PlacedGlyph& first = g->rows().at(0).glyphs.at(0);
        const ShapingFont* face = fonts.face(first.font, big.size);
        ASSERT_NE(face, nullptr) << name;
        EXPECT_NEAR(face->em_pixels() / text_em, 1.0f, 0.02f) << name << " in " << fonts.name_of(first.font);
        float tallest = 0;
        for (const auto& glyph : g->rows()[0].glyphs) tallest = std::max(tallest, height_of(glyph));
        if (middle_band) {
            EXPECT_NEAR(tallest / x_height, 1.0f, 0.15f) << name << ": " << tallest << " px beside an x of " << x_height;
        }
    }
}

// Scripts written without spaces wrap between their words, never inside one; Japanese never
// before a closing mark or a small kana, nor after an opening mark.
TEST_F(ShapedLayout, ScriptsWithoutSpacesWrapBetweenWords) {
    struct Phrase {
        const char* script;
        std::vector<std::string> words;
    };
    const std::vector<Phrase> phrases = {
        {"Thai", {"ภาษา", "ไทย", "เป็น", "ภาษา",
                  "ที่", "สวย", "มาก"}},
        {"Khmer", {"ភាសា", "ខ្មែរ", "គឺ", "ជា",
                   "ភាសា", "ជាតិ"}},
    };
    for (const Phrase& phrase : phrases) {
        std::string text;
        std::set<std::uint32_t> joints;
        for (int k = 0; k < 6; ++k) {
            for (const std::string& word : phrase.words) {
                joints.insert(static_cast<std::uint32_t>(text.size()));
                text += word;
            }
        }
        for (float width = 40; width < 300; width += 9) {
            auto g = lay(text, width);
            ASSERT_GE(g->rows().size(), 2u) << phrase.script << " at " << width;
            for (std::size_t r = 1; r < g->rows().size(); ++r) {
                EXPECT_TRUE(joints.contains(g->rows()[r].byte_begin))
                    << phrase.script << " at " << width << ": row " << r << " starts inside a word";
            }
        }
    }
    std::string japanese;
    for (int k = 0; k < 6; ++k) japanese += "日本語の文章は、ここで折り返します。「ショート」です。";
    const std::u32string no_row_start = U"、。」ョー";
    for (float width = 40; width < 300; width += 7) {
        auto g = lay(japanese, width);
        for (std::size_t r = 1; r < g->rows().size(); ++r) {
            std::size_t at = g->rows()[r].byte_begin;
            const char32_t first = decode_utf8(japanese, at);
            EXPECT_EQ(no_row_start.find(first), std::u32string::npos) << "at " << width << ": row " << r << " starts with U+" << std::hex
                                                                       << static_cast<std::uint32_t>(first);
            const std::string_view before = std::string_view(japanese).substr(0, g->rows()[r].byte_begin);
            EXPECT_FALSE(before.ends_with("「")) << "at " << width << ": row " << r - 1 << " ends with an opening mark";
        }
    }
}

// Input that would make a careless layout slow or wrong.
TEST_F(ShapedLayout, HostileTextLaysOut) {
    std::string marks = "a";
    for (int i = 0; i < 10000; ++i) marks += "\u0301";
    auto g = lay(marks);
    ASSERT_EQ(g->rows().size(), 1u);
    EXPECT_EQ(cluster_starts(g->rows()[0]), (std::set<std::uint32_t>{0})) << "one base, one cluster";

    std::string emoji;
    for (int i = 0; i < 5000; ++i) emoji += i % 2 ? "\U0001F600" : "\U0001F44D\U0001F3FD";
    auto many = lay(emoji, 400);
    std::size_t glyphs = 0;
    for (const auto& row : many->rows()) glyphs += row.glyphs.size();
    EXPECT_EQ(glyphs, 5000u);

    // Unpaired surrogates (as some encoders write them) each become one replacement character.
    auto surrogates = lay("x\xED\xA0\x80y");
    const auto& shown = surrogates->rows()[0].glyphs;
    ASSERT_EQ(shown.size(), 5u);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(shown[i].glyph, fonts.face(shown[i].font, 14)->glyph_of(0xFFFD));
        EXPECT_EQ(shown[i].byte_end, shown[i].byte + 1);
    }

    std::string long_paragraph;
    while (long_paragraph.size() < (1u << 20)) long_paragraph += "Tiếng Việt có dấu, ελληνικά, русский. ";
    auto big = lay(long_paragraph, 600);
    EXPECT_GT(big->rows().size(), 1000u);
    EXPECT_EQ(big->rows().back().byte_end, long_paragraph.size());
}

}  // namespace
}  // namespace vellumary::toolkit
