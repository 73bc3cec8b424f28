#include "src/display/toolkit/text.h"

#include <gtest/gtest.h>

#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"

namespace vellumary::toolkit {
namespace {

const FontId regular14{std::string(proportional_family), 14};

struct TextFixture : ::testing::Test {
    Headless headless;
    Fonts& fonts = headless.context().fonts();
    void SetUp() override {
        fonts.set_system_font_lookup(nullptr);
        widgets::install_fonts(fonts);
        fonts.rebuild();
    }
    std::shared_ptr<Galley> lay(LayoutJob job) { return layout(fonts, std::move(job)); }
    float width_of(const std::string& text) { return lay(LayoutJob::simple(text, regular14, Rgba::white()))->size().x; }
};

TEST_F(TextFixture, UnwrappedTextIsOneRowAsTallAsTheFont) {
    auto g = lay(LayoutJob::simple("Translate", regular14, Rgba::white()));
    ASSERT_EQ(g->rows().size(), 1u);
    EXPECT_EQ(g->rows()[0].glyphs.size(), 9u);
    EXPECT_GT(g->size().x, 40.0f);
    EXPECT_FLOAT_EQ(g->size().y, 14.0f);
    EXPECT_FALSE(g->elided());
    EXPECT_FALSE(g->has_missing_glyphs());
}

TEST_F(TextFixture, WrapsAtSpacesAndBreaksLongWords) {
    const float two_words = width_of("alpha beta");
    auto g = lay(LayoutJob::simple("alpha beta gamma", regular14, Rgba::white(), two_words + 1));
    ASSERT_EQ(g->rows().size(), 2u);
    EXPECT_LE(g->rows()[0].rect.width(), two_words + 1);
    EXPECT_EQ(g->rows()[1].glyphs.front().character, U'g');
    EXPECT_FLOAT_EQ(g->rows()[1].rect.min.y, 14.0f);

    auto word = lay(LayoutJob::simple("abcdefghijklmnop", regular14, Rgba::white(), width_of("abcd") + 0.5f));
    EXPECT_GE(word->rows().size(), 4u);
    for (const auto& row : word->rows()) EXPECT_LE(row.rect.width(), width_of("abcd") + 0.5f);
}

TEST_F(TextFixture, LineFeedsStartRowsUnlessTheJobIsSingleLine) {
    EXPECT_EQ(lay(LayoutJob::simple("one\ntwo\n", regular14, Rgba::white()))->rows().size(), 3u);
    LayoutJob single = LayoutJob::simple("one\ntwo", regular14, Rgba::white());
    single.break_on_newline = false;
    EXPECT_EQ(lay(single)->rows().size(), 1u);
}

TEST_F(TextFixture, RowLimitCutsWithTheOverflowMarkInsideTheWidth) {
    const float width = width_of("abcdef");
    LayoutJob job = LayoutJob::simple("abcdefghijkl", regular14, Rgba::white(), width);
    job.max_rows = 1;
    job.break_anywhere = true;
    auto g = lay(job);
    ASSERT_EQ(g->rows().size(), 1u);
    EXPECT_TRUE(g->elided());
    EXPECT_EQ(g->rows()[0].glyphs.back().character, U'\u2026');
    EXPECT_LE(g->rows()[0].rect.width(), width);
    EXPECT_LT(g->rows()[0].glyphs.size(), 7u);

    LayoutJob fits = LayoutJob::simple("abc", regular14, Rgba::white(), width);
    fits.max_rows = 1;
    EXPECT_FALSE(lay(fits)->elided());
}

TEST_F(TextFixture, LetterSpacingWidensEveryGlyph) {
    LayoutJob spaced = LayoutJob::simple("ABCD", regular14, Rgba::white());
    spaced.sections[0].letter_spacing = 0.9f;
    EXPECT_NEAR(lay(spaced)->size().x, width_of("ABCD") + 4 * 0.9f, 1e-3);
}

TEST_F(TextFixture, GlyphsAreAddedOnDemandBetweenFrames) {
    const std::string text = "Ŧ ŋ";  // outside the characters baked at the start
    auto first = lay(LayoutJob::simple(text, regular14, Rgba::white()));
    EXPECT_TRUE(first->has_missing_glyphs());
    EXPECT_TRUE(fonts.rebuild_needed());
    fonts.rebuild();
    auto second = lay(LayoutJob::simple(text, regular14, Rgba::white()));
    EXPECT_FALSE(second->has_missing_glyphs());
    EXPECT_GT(second->font_generation(), first->font_generation());
}

TEST_F(TextFixture, SizesNotBakedAreAddedAndNearestUsedMeanwhile) {
    auto g = lay(LayoutJob::simple("Size", FontId{"strong", 17}, Rgba::white()));
    EXPECT_FLOAT_EQ(g->size().y, 17.0f) << "metrics scale from the nearest baked size";
    EXPECT_TRUE(fonts.rebuild_needed());
}

TEST(Utf8Decoding, MalformedBytesBecomeReplacements) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\xC3";
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) out.push_back(decode_utf8(text, i));
    EXPECT_EQ(out, (std::vector<char32_t>{U'a', U'é', U'€', 0x1F600, 0xFFFD, 0xFFFD}));
}

}  // namespace
}  // namespace vellumary::toolkit
