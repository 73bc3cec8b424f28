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

// The space between a word of the other direction and the text after it belongs to that text: in
// an Arabic sentence the space after "Ollama" is as wide as the sentence's other spaces and shows
// as a gap at least that wide between the two words' ink; the same for an Arabic word in English.
TEST_F(ShapedLayout, ASpaceAfterAWordOfTheOtherDirectionIsTheSentencesOwn) {
    struct Case {
        std::string text;
        bool right_to_left;
        std::string word;  // the embedded word
        std::string next;  // the sentence's word after it
        std::string own_space_after;  // a word of the sentence followed by one of its own spaces
    };
    const std::vector<Case> cases = {
        {"\u0646\u0645\u0648\u0630\u062C Ollama \u0645\u062D\u0644\u064A", true, "Ollama", "\u0645\u062D\u0644\u064A",
         "\u0646\u0645\u0648\u0630\u062C"},
        {"keep a local \u0645\u062D\u0644\u064A model", false, "\u0645\u062D\u0644\u064A", "model", "local"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto job = LayoutJob::simple(c.text, regular14, Rgba::white());
        job.right_to_left = c.right_to_left;
        const auto g = layout(fonts, job);
        ASSERT_EQ(g->rows().size(), 1u);
        const auto& glyphs = g->rows()[0].glyphs;
        const auto space_after = [&](const std::string& word) {
            const auto at = static_cast<std::uint32_t>(c.text.find(word) + word.size());
            const auto it = std::ranges::find_if(glyphs, [&](const PlacedGlyph& glyph) { return glyph.byte == at; });
            return it == glyphs.end() ? 0.0f : it->advance;
        };
        // The ink of a word's glyphs, left and right, in the galley.
        const auto ink_of = [&](const std::string& word) {
            const auto begin = static_cast<std::uint32_t>(c.text.find(word));
            std::pair<float, float> ink{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
            for (const auto& glyph : glyphs) {
                if (glyph.byte < begin || glyph.byte >= begin + word.size()) continue;
                const auto picture = fonts.face(glyph.font, regular14.size)->picture(glyph.glyph);
                if (!picture) continue;
                const float left = glyph.x + glyph.x_offset + static_cast<float>(picture->left);
                ink = {std::min(ink.first, left), std::max(ink.second, left + static_cast<float>(picture->width))};
            }
            return ink;
        };
        const float own = space_after(c.own_space_after);
        ASSERT_GT(own, 0);
        EXPECT_FLOAT_EQ(space_after(c.word), own);
        const auto [word_left, word_right] = ink_of(c.word);
        const auto [next_left, next_right] = ink_of(c.next);
        const float gap = std::max(next_left - word_right, word_left - next_right);
        // A pixel of antialiased edge on either side may reach into the space.
        EXPECT_GE(gap, own - 1) << "the words run together";
    }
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

// Every script of the table is drawn as tall as the text beside it. A script whose letters stand
// in a middle band like the Latin x (Devanagari and Bengali up to their headline, Arabic and
// Persian with their letters' body) has the median height of a few letters of that band within
// 15 % of the text font's x. Scripts without such a band are compared as their type is made:
// ideographs and Hangul syllables fill the ideographic face of their em box, 88 % of the em, so
// their ink from top to bottom is compared with 0.88 of the text font's em; Ethiopic syllables
// stand on the baseline as tall as capitals, so theirs with the text font's H. Each fallback face
// keeps its em within 0.8 to 1.4 of the text font's (the em itself where it has no band).
TEST_F(ShapedLayout, EveryScriptIsDrawnAtTheTextFontsSize) {
    enum class Measure { MiddleBand, IdeographicFace, CapHeight };
    struct Script {
        const char* name;
        std::vector<std::string> letters;
        Measure measure;
    };
    const std::vector<Script> scripts = {
        {"Arabic", {"\u0647", "\u0633", "\u0635", "\u0645", "\u0639"}, Measure::MiddleBand},
        {"Persian", {"\u06CC\u200C", "\u0686", "\u0647\u200C"}, Measure::MiddleBand},
        {"Hebrew", {"\u05E1", "\u05DE", "\u05D4"}, Measure::MiddleBand},
        {"Devanagari", {"\u092E", "\u0915", "\u0928"}, Measure::MiddleBand},
        {"Bengali", {"\u09AE", "\u0995", "\u09A8"}, Measure::MiddleBand},
        {"Tamil", {"\u0BAE", "\u0B95", "\u0BAA"}, Measure::MiddleBand},
        {"Thai", {"\u0E19", "\u0E21", "\u0E01"}, Measure::MiddleBand},
        {"Khmer", {"\u1780", "\u1793", "\u1798"}, Measure::MiddleBand},
        {"Myanmar", {"\u1000", "\u1002", "\u1015"}, Measure::MiddleBand},
        {"Georgian", {"\u10D0", "\u10D8", "\u10DD"}, Measure::MiddleBand},
        {"Armenian", {"\u057D", "\u0578", "\u0561"}, Measure::MiddleBand},
        {"Ethiopic", {"\u1208", "\u1200", "\u12A0"}, Measure::CapHeight},
        {"Han", {"\u56FD", "\u8A9E"}, Measure::IdeographicFace},
        {"Hangul", {"\uD55C", "\uAC00"}, Measure::IdeographicFace},
    };
    // Large enough that a pixel of hinting is far below the 15 % allowed.
    const FontId big{std::string(proportional_family), 48};
    const float text_em = fonts.face(fonts.primary_font(proportional_family), big.size)->em_pixels();
    // Rows at least half covered: the outline's height, its antialiased edges left out; above the
    // baseline only (a letter's tail below it is no part of its band), or from top to bottom.
    const auto rows_of = [&](const PlacedGlyph& glyph, bool whole) -> float {
        const auto picture = fonts.face(glyph.font, big.size)->picture(glyph.glyph);
        if (!picture) return 0.0f;
        int rows = 0;
        for (std::uint32_t y = 0; y < picture->height && (whole || static_cast<int>(y) < picture->top); ++y) {
            const auto row = picture->bytes.begin() + static_cast<std::ptrdiff_t>(y * picture->width);
            rows += *std::max_element(row, row + picture->width) >= 128;
        }
        return static_cast<float>(rows);
    };
    // The tallest glyph of a text laid out alone, and its height.
    const auto tallest_of = [&](const std::string& text, bool whole) {
        const auto g = layout(fonts, LayoutJob::simple(text, big, Rgba::white()));
        std::pair<PlacedGlyph, float> tallest{};
        for (const auto& glyph : g->rows().at(0).glyphs) {
            if (const float h = rows_of(glyph, whole); h > tallest.second) tallest = {glyph, h};
        }
        return tallest;
    };
    const float x_height = tallest_of("x", false).second;
    const float cap_height = tallest_of("H", false).second;
    ASSERT_GT(x_height, 10);
    for (const auto& [name, letters, measure] : scripts) {
        std::vector<float> heights;
        for (const std::string& letter : letters) {
            const auto [glyph, height] = tallest_of(letter, measure == Measure::IdeographicFace);
            ASSERT_GT(height, 0) << name << " draws nothing";
            const ShapingFont* face = fonts.face(glyph.font, big.size);
            ASSERT_NE(face, nullptr) << name;
            const float em = face->em_pixels() / text_em;
            if (measure == Measure::MiddleBand) {
                EXPECT_TRUE(em >= 0.79f && em <= 1.41f) << name << " in " << fonts.name_of(glyph.font) << " at " << em << " em";
            } else {
                EXPECT_NEAR(em, 1.0f, 0.02f) << name << " in " << fonts.name_of(glyph.font);
            }
            heights.push_back(height);
        }
        std::ranges::sort(heights);
        const float median = heights.size() % 2 ? heights[heights.size() / 2]
                                                : (heights[heights.size() / 2 - 1] + heights[heights.size() / 2]) / 2;
        const float aim = measure == Measure::MiddleBand ? x_height : measure == Measure::CapHeight ? cap_height : 0.88f * text_em;
        EXPECT_NEAR(median / aim, 1.0f, 0.15f) << name << ": " << median << " px beside " << aim;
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
