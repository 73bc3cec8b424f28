// The edit's layout measures every line's rows without laying glyphs and lays a line only when it
// is looked at: the carets it gives must stand where the text's own layout puts the glyphs.
#include "src/display/toolkit/edit_layout.h"

#include <gtest/gtest.h>

#include <limits>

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
        EditLayoutCase{"BeyondTheBasicPlane", repeated("Hello \xF0\x9F\x98\x80 world \xF0\xA0\x80\x80 ", 10)}),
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

}  // namespace
}  // namespace vellumary::toolkit
