// The edit's layout measures every line's rows without laying glyphs and lays a line only when it
// is looked at: the carets it gives must stand where the text's own layout puts the glyphs.
#include "src/display/toolkit/edit_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "src/display/bidi.h"
#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"

namespace vellumary::toolkit {
namespace {

const FontId regular15{std::string(proportional_family), 15};

struct EditLayoutCase {
    const char* name;
    std::string text;
};

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int k = 0; k < times; ++k) out += piece;
    return out;
}

class EditLayoutFonts : public testing::Test {
protected:
    EditLayoutFonts() {
        fonts.set_system_font_lookup(nullptr);
        widgets::install_fonts(fonts);
        fonts.rebuild();
    }
    Headless headless;
    Fonts& fonts = headless.context().fonts();
};

class EditLayoutRows : public EditLayoutFonts, public testing::WithParamInterface<EditLayoutCase> {};

// Every character with a glyph of its own has its caret at the glyph's place in the galley that
// lays the whole text at the same width; the text is as tall as that galley.
TEST_P(EditLayoutRows, CaretsStandWhereTheGalleyPutsTheGlyphs) {
    const std::string& text = GetParam().text;
    for (const float width : {60.0f, 150.0f, 400.0f, std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(width);
        EditLayout edit;
        edit.update(fonts, text, regular15, width, false);
        const auto galley = layout(fonts, LayoutJob::simple(text, regular15, placeholder_colour, width));
        EXPECT_FLOAT_EQ(edit.height(), std::max(galley->size().y, regular15.size));
        const std::vector<std::uint32_t> starts = character_starts(text);
        std::size_t character = 0;
        std::size_t checked = 0;
        for (const auto& row : galley->rows()) {
            for (const auto& glyph : row.glyphs) {
                // Each line feed ends a line and counts as a character of its own.
                while (character < starts.size() - 1 && starts[character] < glyph.byte) ++character;
                if (starts[character] != glyph.byte) continue;
                const Rect caret = edit.caret_rect(character);
                EXPECT_FLOAT_EQ(caret.min.x, glyph.x) << "character " << character;
                EXPECT_FLOAT_EQ(caret.min.y, row.rect.min.y) << "character " << character;
                ++checked;
            }
        }
        EXPECT_GT(checked, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EditLayoutRows,
    testing::Values(
        EditLayoutCase{"Prose", repeated("Die \xC3\x9C" "bersetzung geht weiter, Absatz f\xC3\xBCr Absatz. ", 6) + "\n" +
                                    repeated("Second paragraph with   several  spaces ", 4)},
        EditLayoutCase{"AWordWiderThanTheRow", "a " + repeated("Donaudampfschifffahrt", 5) + " b"},
        EditLayoutCase{"Ideographs", repeated("\xE7\xBF\xBB\xE8\xAF\x91\xE4\xB8\x80\xE4\xB8\xAA\xE5\x8F\xA5\xE5\xAD\x90 ", 12)},
        EditLayoutCase{"TabsAndCarriageReturns", repeated("Name\tAge\r\nAnna\t37\r", 8)},
        EditLayoutCase{"IdeographicSpaces", repeated("word\xE3\x80\x80", 20)},
        EditLayoutCase{"EmptyLines", "\n\nthree\n\n" + repeated("end ", 30) + "\n"},
        EditLayoutCase{"IllFormedBytes", repeated("ab\xE1\x80" "A\xF0\x80\x80\x80 cd\xC3 ", 10)},
        EditLayoutCase{"BeyondTheBasicPlane", repeated("Hello \xF0\x9F\x98\x80 world \xF0\xA0\x80\x80 ", 10)},
        // Lines long enough to be measured and laid in several pieces.
        EditLayoutCase{"ALongLineInPieces", repeated("Die \xC3\x9C" "bersetzung geht weiter, Absatz f\xC3\xBCr Absatz. ", 200)},
        EditLayoutCase{"PlainPiecesOfALineBrokenByTheUnicodeRules", "\xC3\xBC " + repeated("a well-known and/or long-winded text ", 300)},
        EditLayoutCase{"ALongWordInPieces", repeated("w", 9000) + " end"}),
    [](const testing::TestParamInfo<EditLayoutCase>& info) { return std::string(info.param.name); });

// A right-to-left line keeps its characters in logical order, each row inside the width.
TEST_F(EditLayoutFonts, RightToLeftRowsStayInsideTheWidth) {
    const std::string text = repeated("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D (abc) ", 12);
    EditLayout edit;
    edit.update(fonts, text, regular15, 150, false);
    EXPECT_GT(edit.height(), 2 * regular15.size);
    for (std::size_t c = 0; c <= edit.length(); ++c) {
        const Rect caret = edit.caret_rect(c);
        EXPECT_GE(caret.min.x, -0.01f) << c;
        EXPECT_LE(caret.min.x, 150.01f) << c;
    }
}

// Where a laid-out cluster's glyphs stand: its logical first character's byte, its edges, its
// direction.
struct DrawnCluster {
    std::uint32_t byte = 0;
    std::uint32_t byte_end = 0;
    float left = 0;
    float right = 0;
    bool right_to_left = false;
    float top = 0;
};

std::vector<DrawnCluster> drawn_clusters(const Galley& galley) {
    std::vector<DrawnCluster> out;
    for (const auto& row : galley.rows()) {
        for (const auto& g : row.glyphs) {
            if (!out.empty() && out.back().byte == g.byte && out.back().top == row.rect.min.y) {
                out.back().left = std::min(out.back().left, g.x);
                out.back().right = std::max(out.back().right, g.x + g.advance);
                continue;
            }
            out.push_back({g.byte, g.byte_end, g.x, g.x + g.advance, g.right_to_left(), row.rect.min.y});
        }
    }
    return out;
}

struct MixedCase {
    const char* name;
    std::string text;
};

class EditLayoutMixed : public EditLayoutFonts, public testing::WithParamInterface<MixedCase> {};

// In a line mixing directions each character's caret stands at its glyph's edge on its own side
// (the left edge of a left-to-right one, the right edge of a right-to-left one) and after it at
// the other edge, where the galley of the same text draws it; a click beside either edge of a
// glyph lands on that side of it. Single-line edits and unwrapped lines of a multi-line edit alike.
TEST_P(EditLayoutMixed, CaretsAndClicksFollowTheGlyphsAsDrawn) {
    const std::string& text = GetParam().text;
    for (const bool single_line : {true, false}) {
        SCOPED_TRACE(single_line ? "single line" : "multi-line");
        EditLayout edit;
        edit.update(fonts, text, regular15, std::numeric_limits<float>::infinity(), single_line);
        LayoutJob job = LayoutJob::simple(text, regular15, placeholder_colour);
        if (!single_line && bidi::starts_right_to_left(text)) job.right_to_left = true;
        const auto galley = layout(fonts, std::move(job));
        const std::vector<std::uint32_t> starts = character_starts(text);
        const auto character_of = [&](std::uint32_t byte) {
            return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), byte) - starts.begin());
        };
        std::size_t checked = 0;
        for (const DrawnCluster& cluster : drawn_clusters(*galley)) {
            const std::size_t first = character_of(cluster.byte);
            const std::size_t after = character_of(cluster.byte_end);
            // Clusters of one letter: a ligature's inner carets are shares of its width.
            if (after != first + 1) continue;
            const float lead = cluster.right_to_left ? cluster.right : cluster.left;
            const float trail = cluster.right_to_left ? cluster.left : cluster.right;
            EXPECT_NEAR(edit.caret_rect(first, cluster.right_to_left).min.x, lead, 0.01) << "before character " << first;
            EXPECT_NEAR(edit.caret_rect(after, cluster.right_to_left).min.x, trail, 0.01) << "after character " << first;
            const float quarter = (cluster.right - cluster.left) / 4;
            const EditHit near_left = edit.hit({cluster.left + quarter, 5});
            const EditHit near_right = edit.hit({cluster.right - quarter, 5});
            EXPECT_EQ(near_left.character, cluster.right_to_left ? after : first) << "left part of character " << first;
            EXPECT_EQ(near_right.character, cluster.right_to_left ? first : after) << "right part of character " << first;
            EXPECT_EQ(near_left.right_to_left, cluster.right_to_left);
            ++checked;
        }
        EXPECT_GT(checked, 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EditLayoutMixed,
    testing::Values(MixedCase{"LatinWithAHebrewWord", "abc \u05E9\u05DC\u05D5\u05DD def"},
                    MixedCase{"LatinWithAnArabicWord", "Hello \u0645\u0631\u062D\u0628\u0627 world"},
                    MixedCase{"HebrewWithALatinWord", "\u05E9\u05DC\u05D5\u05DD abc \u05E2\u05D5\u05DC\u05DD"},
                    MixedCase{"ArabicWithALatinWord", "\u0645\u0631\u062D\u0628\u0627 ok \u0628\u0643"},
                    MixedCase{"ArabicWithDigits", "\u0627\u0644\u0631\u0642\u0645 12345 \u0647\u0646\u0627"},
                    MixedCase{"HebrewOnly", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"}),
    [](const testing::TestParamInfo<MixedCase>& info) { return std::string(info.param.name); });

// Where two directions meet, the caret before a character stands beside the text typed last;
// before anything is typed, beside the text running as the line.
TEST_F(EditLayoutFonts, AtADirectionChangeTheCaretFollowsTheTextTypedLast) {
    const std::string text = "abc \u05E9\u05DC\u05D5\u05DD def";  // the Hebrew word is characters 4 to 7
    EditLayout edit;
    edit.update(fonts, text, regular15, 400, false);
    const float after_space = edit.caret_rect(4, false).min.x;
    const float right_of_shin = edit.caret_rect(4, true).min.x;
    EXPECT_GT(right_of_shin, after_space + 20) << "the Hebrew word stands between the two places";
    EXPECT_FLOAT_EQ(edit.caret_rect(4).min.x, after_space) << "a left-to-right line keeps the caret beside its own text";
    EXPECT_FLOAT_EQ(edit.caret_rect(8, true).min.x, after_space) << "after the word, Hebrew typed on stands left of it";
    EXPECT_FLOAT_EQ(edit.caret_rect(8, false).min.x, right_of_shin);
    EXPECT_FLOAT_EQ(edit.caret_rect(6, true).min.x, edit.caret_rect(6, false).min.x) << "inside the word there is one place";
}

// A selection reaching into a word of the other direction is drawn where its characters stand:
// apart from the rest of the selection, as several rectangles.
TEST_F(EditLayoutFonts, ASelectionAcrossADirectionChangeIsSeveralRectangles) {
    const std::string text = "abc \u05E9\u05DC\u05D5\u05DD def";
    EditLayout edit;
    edit.update(fonts, text, regular15, 400, false);
    std::vector<Rect> rects;
    edit.selection_rects(2, 6, 0, 100, rects);  // "c ", then the first two Hebrew letters
    ASSERT_EQ(rects.size(), 2u);
    std::sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return a.min.x < b.min.x; });
    EXPECT_FLOAT_EQ(rects[0].min.x, edit.caret_rect(2).min.x);
    EXPECT_FLOAT_EQ(rects[0].max.x, edit.caret_rect(4, false).min.x);
    EXPECT_FLOAT_EQ(rects[1].min.x, edit.caret_rect(6, true).min.x) << "left of the second letter";
    EXPECT_FLOAT_EQ(rects[1].max.x, edit.caret_rect(4, true).min.x) << "right of the first letter";
    rects.clear();
    edit.selection_rects(0, 12, 0, 100, rects);
    EXPECT_EQ(rects.size(), 1u) << "the whole line is one stretch";
}

// A right-to-left line stands at the right of the width in a multi-line edit, each of its rows
// starting there; an empty line does too when the edit's direction is right to left.
TEST_F(EditLayoutFonts, RightToLeftRowsAndEmptyLinesOfARightToLeftEditStartAtTheRight) {
    const std::string text = repeated("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD ", 12);
    EditLayout edit;
    edit.update(fonts, text + "\n\n12345", regular15, 150, false, true);
    ASSERT_GT(edit.height(), 3 * regular15.size);
    std::size_t rows = 0;
    for (std::size_t c = 0; c < character_starts(text).size() - 1; ++c) {
        if (edit.row_span(c).first != c) continue;
        ++rows;
        EXPECT_FLOAT_EQ(edit.caret_rect(c).min.x, 149) << "row starting at " << c;
    }
    EXPECT_GT(rows, 3u);
    const std::size_t digits = edit.length() - 5;
    EXPECT_FLOAT_EQ(edit.caret_rect(digits - 1).min.x, 149) << "the empty line";
    EXPECT_FLOAT_EQ(edit.caret_rect(digits).min.x, 149) << "digits alone run as the edit: the line starts at the right";
    EXPECT_LT(edit.caret_rect(edit.length()).min.x, 130) << "and ends left of them";
    EditLayout left;
    left.update(fonts, "", regular15, 150, false, false);
    EXPECT_FLOAT_EQ(left.caret_rect(0).min.x, 0);
}

// Scrolling through a long text lays each line it shows, but keeps only the lines looked at
// lately, so the layout stays small however much of the text was seen.
TEST_F(EditLayoutFonts, LinesNotLookedAtLatelyAreNotKeptLaid) {
    const std::string text = repeated("line\n", 100'000);
    EditLayout edit;
    edit.update(fonts, text, regular15, 400, false);
    for (std::size_t c = 0; c < edit.length(); c += 5) (void)edit.caret_rect(c);
    EXPECT_EQ(edit.laid_characters(), 400'000u);
    for (int frame = 0; frame < 8; ++frame) {
        edit.update(fonts, text, regular15, 400, false);
        (void)edit.caret_rect(edit.length());
    }
    EXPECT_LE(edit.laid_characters(), 4u) << "only the line looked at in the last frames stays laid";
    EXPECT_FLOAT_EQ(edit.caret_rect(12).min.x, edit.caret_rect(2).min.x) << "a dropped line is laid again when asked";
}

// Edits of long lines, each brought to the layout as a change: the rows, carets and height are
// those of a layout made afresh for the text after the edit.
struct LongLineEdit {
    const char* name;
    std::string text;
    std::size_t at;  // bytes; past the end: at the end
    std::size_t removed;
    std::string inserted;
};

class EditLayoutLongLines : public EditLayoutFonts, public testing::WithParamInterface<LongLineEdit> {};

TEST_P(EditLayoutLongLines, AnEditedLongLineIsLaidAsAFreshOne) {
    const LongLineEdit& edit = GetParam();
    for (const bool told : {false, true}) {
        SCOPED_TRACE(told ? "the change told" : "the texts compared");
        std::string text = edit.text;
        EditLayout kept;
        kept.update(fonts, text, regular15, 300, false);
        for (std::size_t c = 0; c < kept.length(); c += 401) (void)kept.caret_rect(c);
        const std::size_t at = std::min(edit.at, text.size());
        const std::size_t removed = std::min(edit.removed, text.size() - at);
        text.replace(at, removed, edit.inserted);
        const EditChange change{at, text.size() - at - edit.inserted.size()};
        kept.update(fonts, text, regular15, 300, false, false, told ? std::optional<EditChange>(change) : std::nullopt);
        EditLayout fresh;
        fresh.update(fonts, text, regular15, 300, false);
        ASSERT_EQ(kept.length(), fresh.length());
        for (std::size_t c = 0; c <= fresh.length(); c += 7) {
            ASSERT_EQ(kept.row_span(c), fresh.row_span(c)) << "character " << c;
            const Rect a = kept.caret_rect(c);
            const Rect b = fresh.caret_rect(c);
            ASSERT_FLOAT_EQ(a.min.x, b.min.x) << "character " << c;
            ASSERT_FLOAT_EQ(a.min.y, b.min.y) << "character " << c;
        }
        EXPECT_FLOAT_EQ(kept.height(), fresh.height());
    }
}

const std::string long_prose = repeated("plain words typed on and on, ", 600);
const std::string long_mixed = repeated("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D and words \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D ", 600);

INSTANTIATE_TEST_SUITE_P(
    Edits, EditLayoutLongLines,
    testing::Values(LongLineEdit{"ALetterAtTheEnd", long_prose, std::string::npos, 0, "x"},
                    LongLineEdit{"AWordInTheMiddle", long_prose, 9'000, 0, "inserted "},
                    LongLineEdit{"ASpaceTakenFromTheMiddle", long_prose, 9'005, 1, ""},
                    LongLineEdit{"ALineFeedInTheMiddle", long_prose, 7'777, 0, "\n"},
                    LongLineEdit{"TwoLinesJoined", long_prose + "\n" + long_prose, long_prose.size(), 1, ""},
                    LongLineEdit{"AHebrewWordIntoPlainText", long_prose, 12'000, 0, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "},
                    LongLineEdit{"TheOnlyNonAsciiTakenAway", "\xC3\xBC" + long_prose, 0, 2, ""},
                    LongLineEdit{"ALetterAtTheEndOfMixedText", long_mixed, std::string::npos, 0, "x"},
                    LongLineEdit{"ALatinLetterFirstInAHebrewLine", long_mixed, 0, 0, "a"},
                    LongLineEdit{"AMiddleOfMixedTextReplaced", long_mixed, 5'000, 3'000, "new words "}),
    [](const testing::TestParamInfo<LongLineEdit>& info) { return std::string(info.param.name); });

// A key at the end of a line without breaks measures the rows it touches: what it costs the layout
// does not grow with the line.
TEST_F(EditLayoutFonts, AKeyAtTheEndOfALongLineMeasuresAFewRowsWhateverTheLinesLength) {
    for (const std::string_view words : {std::string_view("plain words typed on "), std::string_view(long_mixed).substr(0, 44)}) {
        SCOPED_TRACE(words);
        std::uint64_t cost[2] = {0, 0};
        for (const int k : {0, 1}) {
            std::string text = repeated(words, k == 0 ? 1'000 : 20'000);
            EditLayout edit;
            edit.update(fonts, text, regular15, 400, false);
            (void)edit.caret_rect(edit.length());
            const std::uint64_t before = edit.measured_bytes();
            const std::size_t kept = text.size();
            text += 'x';
            edit.update(fonts, text, regular15, 400, false, false, EditChange{kept, 0});
            (void)edit.caret_rect(edit.length());
            cost[k] = edit.measured_bytes() - before;
        }
        EXPECT_LT(cost[1], 16'384u) << "a key measured the line";
        EXPECT_LT(cost[1], 2 * cost[0] + 1024) << "a key in a line 20 times longer cost " << cost[1] << " bytes, not " << cost[0];
    }
}

// A paste of a long text measures its last lines, where the caret goes; the others are estimated
// until they are looked at, and then stand as a fresh layout puts them.
TEST_F(EditLayoutFonts, ALongPasteMeasuresItsEndAndTheRestWhenLookedAt) {
    const std::string text = repeated(repeated("Die \xC3\x9C" "bersetzung geht weiter. ", 24) + "\n", 600);
    EditLayout edit;
    edit.update(fonts, "", regular15, 400, false);
    edit.update(fonts, text, regular15, 400, false);
    EXPECT_LE(edit.measured_bytes(), 256u * 1024 + 2 * 1024) << "of " << text.size() << " bytes";
    EXPECT_GT(edit.estimated_lines(), 0u);
    (void)edit.caret_rect(edit.length());
    for (float y = 0; y < edit.height(); y += 300) {
        std::vector<Rect> rects;
        edit.selection_rects(0, edit.length(), y, y + 300, rects);
    }
    EXPECT_EQ(edit.estimated_lines(), 0u);
    EditLayout fresh;
    fresh.update(fonts, text, regular15, 400, false);
    (void)fresh.caret_rect(0);
    for (float y = 0; y < fresh.height(); y += 300) (void)fresh.hit({0, y});
    EXPECT_FLOAT_EQ(edit.height(), fresh.height());
    for (std::size_t c = 0; c <= fresh.length(); c += 997) EXPECT_EQ(edit.caret_rect(c).min.y, fresh.caret_rect(c).min.y);
}

}  // namespace
}  // namespace vellumary::toolkit
