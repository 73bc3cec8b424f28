/*
 * Checks text shaping against stored hb-shape output, on text that is cut or malformed, and
 * against the widths and glyphs of the layout. shape_all splits a text into runs and gathers their
 * glyphs in one vector; expect_clusters_tile then checks that the glyphs' byte ranges cover the
 * text without gap or overlap. Expected values come from two tab-separated fixtures, and the
 * Arabic cases read a font from the system's font directory, so both must be present. The
 * LatinWidths tests go through the layout and install the program's fonts in the headless context
 * first.
 */
#include "src/display/toolkit/shaper.h"

#include <gtest/gtest.h>
#include <harfbuzz/hb.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "embedded/font_display.h"
#include "embedded/font_regular.h"
#include "embedded/font_strong.h"
#include "embedded/font_title.h"
#include "src/display/bidi.h"
#include "src/display/toolkit/headless.h"
#include "src/display/toolkit/text.h"
#include "src/display/widgets/palette.h"
#include "tests/support/image_bytes.h"

namespace vellumary::toolkit {
namespace {

const std::string fixtures = std::string(VELLUMARY_SOURCE_DIR) + "/tests/src/display/toolkit/fixtures/shaping/";
const std::string noto = "/usr/share/fonts/truetype/noto/";

// One glyph of the reference. Offsets and advance are whole font units, not pixels, so they are
// compared only after scaling the shaper's output.
struct Reference {
    std::uint32_t glyph = 0;
    std::uint32_t cluster = 0;
    int dx = 0;
    int dy = 0;
    int advance = 0;
};

// hb-shape's "[gid=cluster@dx,dy+advance|...]".
std::vector<Reference> parse_reference(const std::string& line) {
    std::vector<Reference> out;
    // Drops the enclosing brackets. The line must hold both: on an empty one, substr(1) throws
    // std::out_of_range.
    std::string body = line.substr(1, line.size() - 2);
    std::stringstream items(body);
    for (std::string item; std::getline(items, item, '|');) {
        Reference r;
        char sep = 0;
        // Offsets are optional, and the separator after the cluster tells which form it is.
        // "36=0+600" leaves '+' in sep and reads 600 as the advance; "36=0@5,-10+600" leaves '@',
        // so 5 and -10 are read first and the next '+' is consumed before 600.
        std::stringstream in(item);
        in >> r.glyph >> sep >> r.cluster >> sep;
        if (sep == '@') in >> r.dx >> sep >> r.dy >> sep;
        in >> r.advance;
        out.push_back(r);
    }
    return out;
}

// Every run of a text in one font, one level for all of it.
std::vector<ShapedGlyph> shape_all(const ShapingFont& font, const std::string& text) {
    // One level per byte, not per character. A single right-to-left character puts the whole text
    // at level 1, so mixed text is not split by direction here.
    const std::vector<std::uint8_t> levels(text.size(), bidi::has_right_to_left(text) ? 1 : 0);
    Shaper shaper;
    std::vector<ShapedGlyph> out;
    // shape appends to out, which is how the glyphs of successive runs end up in one list.
    for (const auto& run : split_runs(text, 0, text.size(), levels, nullptr)) shaper.shape(font, text, run, out);
    return out;
}

// Clusters in logical order tile the text: each ends where the next begins.
void expect_clusters_tile(const std::vector<ShapedGlyph>& glyphs, std::size_t text_size, const std::string& name) {
    // Keyed by begin because right-to-left glyphs arrive with their clusters descending; the map
    // puts them back into logical order.
    std::map<std::uint32_t, std::uint32_t> ends;
    for (const auto& g : glyphs) {
        // A fatal assertion in a helper returns from the helper only, so the calling test goes on
        // after it.
        ASSERT_LT(g.cluster_begin, g.cluster_end) << name;
        // emplace keeps the end stored first, so later glyphs of the same cluster are compared
        // with it.
        auto [it, fresh] = ends.emplace(g.cluster_begin, g.cluster_end);
        EXPECT_EQ(it->second, g.cluster_end) << name << ": one cluster, one end";
    }
    // For ends {0:2, 2:4} and a size of 4 this goes 0, 2, 4 and matches. With {0:2, 3:4} it fails
    // at 3, where 2 was expected.
    std::uint32_t expected_begin = 0;
    for (const auto& [begin, end] : ends) {
        EXPECT_EQ(begin, expected_begin) << name;
        expected_begin = end;
    }
    EXPECT_EQ(expected_begin, text_size) << name;
}

TEST(Shaper, GivesTheGlyphsAndPositionsOfHarfBuzzsOwnShapingProgram) {
    std::ifstream in(fixtures + "runs.tsv");
    ASSERT_TRUE(in) << "fixture missing";
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        // A row is font path, text and reference, separated by tabs, so none of the three may
        // contain a tab.
        std::stringstream fields(line);
        std::string path, text, reference;
        std::getline(fields, path, '\t');
        std::getline(fields, text, '\t');
        std::getline(fields, reference, '\t');
        const auto bytes = test::file_bytes(path);
        ASSERT_FALSE(bytes.empty()) << path;
        // Large and unhinted, so that 1/64 px is far below a font unit.
        const auto font = ShapingFont::open(bytes, 0, 400, Hinting::Unhinted);
        ASSERT_TRUE(font) << path;
        // Pixels back to font units: with 1000 units per em at 400 px, one pixel is 2.5 units and
        // 1/64 px about 0.04, well inside the tolerance of 1 unit below.
        const float units_per_px = static_cast<float>(font->units_per_em()) / font->em_pixels();
        const auto glyphs = shape_all(*font, text);
        const auto expected = parse_reference(reference);
        // Fatal, because the loop indexes both lists with the same i.
        ASSERT_EQ(glyphs.size(), expected.size()) << text;
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            EXPECT_EQ(glyphs[i].glyph, expected[i].glyph) << text << " #" << i;
            // The reference clusters have to be UTF-8 byte offsets, since cluster_begin counts
            // bytes: the tiling check ends at text.size().
            EXPECT_EQ(glyphs[i].cluster_begin, expected[i].cluster) << text << " #" << i;
            EXPECT_NEAR(glyphs[i].x_advance * units_per_px, expected[i].advance, 1.0) << text << " #" << i;
            EXPECT_NEAR(glyphs[i].x_offset * units_per_px, expected[i].dx, 1.0) << text << " #" << i;
            EXPECT_NEAR(glyphs[i].y_offset * units_per_px, expected[i].dy, 1.0) << text << " #" << i;
        }
        expect_clusters_tile(glyphs, text.size(), text);
        ++rows;
    }
    // Catches a fixture cut short, which would otherwise pass with fewer rows. Adding a row means
    // raising this number.
    EXPECT_EQ(rows, 4);
}

TEST(Shaper, JoiningReadsTheTextAroundARun) {
    const auto bytes = test::file_bytes(noto + "NotoSansArabic-Regular.ttf");
    const auto font = ShapingFont::open(bytes, 0, 20);
    ASSERT_TRUE(font);
    // Five letters of two bytes each, ten bytes in all, so byte 6 falls after the third letter.
    const std::string word = "\u0645\u0631\u062D\u0628\u0627";
    const auto arab = static_cast<std::uint32_t>(HB_SCRIPT_ARABIC);
    Shaper shaper;
    std::vector<ShapedGlyph> whole;
    shaper.shape(*font, word, {0, word.size(), arab, 1, 0}, whole);
    // Cut between the medial HAH and the BEH after it: each half keeps the joined forms.
    std::vector<ShapedGlyph> halves;
    // The later half goes first: right-to-left glyphs come out in visual order, so the end of the
    // word leads the list in the whole run as well.
    shaper.shape(*font, word, {6, word.size(), arab, 1, 0}, halves);
    shaper.shape(*font, word, {0, 6, arab, 1, 0}, halves);
    ASSERT_EQ(halves.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(halves[i].glyph, whole[i].glyph) << i;
    expect_clusters_tile(whole, word.size(), "whole word");
}

TEST(Shaper, BadTextGivesGlyphsWhoseClustersStillTileIt) {
    const auto font = ShapingFont::open(embedded::font_regular, 0, 14);
    ASSERT_TRUE(font);
    // One byte for the base and two per mark make 20,001 bytes; the emoji text has 5,000 times
    // four, 20,000.
    std::string many_marks = "a";
    for (int i = 0; i < 10'000; ++i) many_marks += "\u0301";
    std::string emoji;
    for (int i = 0; i < 5'000; ++i) emoji += "\U0001F600";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a base with 10,000 marks", many_marks},
        {"5,000 emoji the font lacks", emoji},
        {"an unpaired surrogate in UTF-8", "a\xED\xA0\x80z"},
        {"truncated sequences", "\xE2\x82 \xF0\x9F\x98"},
    };
    for (const auto& [name, text] : cases) {
        const auto glyphs = shape_all(*font, text);
        ASSERT_FALSE(glyphs.empty()) << name;
        // Measured against the original byte count, so ill-formed bytes must stay covered by some
        // cluster even though they decode to no character.
        expect_clusters_tile(glyphs, text.size(), name);
    }
    // The marks sit on their base: one cluster.
    const auto glyphs = shape_all(*font, many_marks);
    EXPECT_EQ(glyphs.front().cluster_end, many_marks.size());
}

TEST(Shaper, UnreadableBytesOpenNoFont) {
    const std::vector<unsigned char> junk(64, 0x5A);
    EXPECT_FALSE(ShapingFont::open(junk, 0, 14));
    EXPECT_FALSE(ShapingFont::open({}, 0, 14));
}

TEST(Shaper, KnowsWhichCharactersAFontHolds) {
    const auto latin = ShapingFont::open(embedded::font_regular, 0, 14);
    const auto bytes = test::file_bytes(noto + "NotoSansArabic-Regular.ttf");
    const auto arabic = ShapingFont::open(bytes, 0, 14);
    ASSERT_TRUE(latin && arabic);
    EXPECT_TRUE(latin->holds(U'T'));
    EXPECT_FALSE(latin->holds(U'\u0645'));
    EXPECT_TRUE(arabic->holds(U'\u0645'));
    EXPECT_FALSE(latin->holds(U'\U0001F600'));
}

// Shaped Latin, Greek and Cyrillic labels measure what they measured before shaping, so the
// window's layout holds: the table was measured by the layout of one glyph per character.
TEST(LatinWidths, LabelsMeasureAsBeforeShapingWithinHalfAPixel) {
    Headless headless;
    Fonts& fonts = headless.context().fonts();
    widgets::install_fonts(fonts);
    fonts.rebuild();
    std::ifstream table(fixtures + "latin_widths.tsv");
    ASSERT_TRUE(table) << "latin_widths.tsv";
    std::string line;
    std::size_t compared = 0;
    std::size_t off = 0;
    while (std::getline(table, line)) {
        // Blank lines and '#' lines are remarks in the table and are not counted.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string family;
        std::string size;
        std::string width;
        std::string text;
        std::getline(fields, family, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, width, '\t');
        // The text comes last and is read to the end of the line, so it may contain tabs.
        std::getline(fields, text);
        const float before = std::stof(width);
        const float after = layout(fonts, LayoutJob::simple(text, FontId{family, std::stof(size)}, Rgba::white()))->size().x;
        ++compared;
        if (std::abs(after - before) > 0.5f) {
            ++off;
            ADD_FAILURE() << family << " " << size << " \"" << text << "\": " << before << " px before, " << after << " now";
            // Ends the run at the 21st label that is off, to keep the failure output readable.
            if (off > 20) break;
        }
    }
    // Keeps an empty or shortened table from passing without comparing much.
    EXPECT_GT(compared, 1000u);
}

// The shortcut the layout takes for ASCII gives what HarfBuzz gives the same text.
TEST(LatinWidths, AsciiLaidLetterByLetterMatchesShaping) {
    Headless headless;
    Fonts& fonts = headless.context().fonts();
    fonts.set_system_font_lookup(nullptr);
    widgets::install_fonts(fonts);
    // Kerning pairs, ligature candidates and punctuation: the places where laying out letter by
    // letter could part from shaping.
    const std::vector<std::string> labels = {"Translate", "AVA Wave Type 1.5", "fi fl ffi -> <= != www", "Today, yesterday",
                                             "T.V. \"quoted\" (x) [y] {z} 1/2 @#$%&*"};
    for (auto [family, size] : widgets::TEXT_STYLES) {
        const FontId id{std::string(family), size};
        const ShapingFont* face = fonts.face(fonts.primary_font(family), size);
        ASSERT_NE(face, nullptr);
        for (const auto& label : labels) {
            const auto galley = layout(fonts, LayoutJob::simple(label, id, Rgba::white()));
            // Shapes with the family's primary face alone, so the labels must need no fallback
            // font.
            const auto shaped = shape_all(*face, label);
            ASSERT_EQ(galley->rows()[0].glyphs.size(), shaped.size()) << family << " " << label;
            for (std::size_t i = 0; i < shaped.size(); ++i) {
                EXPECT_EQ(galley->rows()[0].glyphs[i].glyph, shaped[i].glyph) << family << " " << size << " " << label;
                EXPECT_FLOAT_EQ(galley->rows()[0].glyphs[i].advance, shaped[i].x_advance) << family << " " << label;
            }
        }
    }
}

}  // namespace
}  // namespace vellumary::toolkit
