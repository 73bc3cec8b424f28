/*
 * Checks how text is split into rows of glyphs and when a finished galley is handed out again
 * instead of being laid out anew. The layout tests build a LayoutJob, send it through the
 * fixture's fonts and inspect the rows, widths and byte positions of the Galley that comes back.
 * The LaidOutLately tests do the same inside headless frames, because reuse is counted in frames.
 * They compare shared pointers: the same address means the kept galley came back, another address
 * means a new layout. UTF-8 decoding is tested on its own, without fonts.
 */
#include "src/display/toolkit/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "src/display/toolkit/galley_cache.h"
#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"

namespace vellumary::toolkit {
namespace {

const FontId regular14{std::string(proportional_family), 14};

// Starts each test with freshly installed fonts and no system font lookup, so a test that wants a
// lookup has to set its own after SetUp has run.
struct TextFixture : ::testing::Test {
    Headless headless;
    // Refers into the context that headless owns, so it has to stay declared after headless:
    // members are initialised in order of declaration.
    Fonts& fonts = headless.context().fonts();
    void SetUp() override {
        fonts.set_system_font_lookup(nullptr);
        widgets::install_fonts(fonts);
        fonts.rebuild();
    }
    std::shared_ptr<Galley> lay(LayoutJob job) { return layout(fonts, std::move(job)); }
    // Gives no wrap width, so the result is the natural width of the text on one row. Tests derive
    // their wrap widths from it rather than from fixed numbers, which would break with a change of
    // font.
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
    // The extra unit keeps rounding from pushing "beta" down, while "gamma" still cannot fit on
    // the first row.
    auto g = lay(LayoutJob::simple("alpha beta gamma", regular14, Rgba::white(), two_words + 1));
    ASSERT_EQ(g->rows().size(), 2u);
    EXPECT_LE(g->rows()[0].rect.width(), two_words + 1);
    // The second row begins with the word itself, so the space at the break does not lead it.
    EXPECT_EQ(g->rows()[1].glyphs.front().character, U'g');
    EXPECT_FLOAT_EQ(g->rows()[1].rect.min.y, 14.0f);

    // A word without spaces has to be broken between letters. Sixteen letters in the width of
    // "abcd" need four rows or more, since the later letters may be wider than the first four; the
    // half unit again leaves room for rounding.
    auto word = lay(LayoutJob::simple("abcdefghijklmnop", regular14, Rgba::white(), width_of("abcd") + 0.5f));
    EXPECT_GE(word->rows().size(), 4u);
    for (const auto& row : word->rows()) EXPECT_LE(row.rect.width(), width_of("abcd") + 0.5f);
}

TEST_F(TextFixture, LineFeedsStartRowsUnlessTheJobIsSingleLine) {
    // The final line feed opens a row of its own, so two words with two line feeds give three
    // rows, the last one empty.
    EXPECT_EQ(lay(LayoutJob::simple("one\ntwo\n", regular14, Rgba::white()))->rows().size(), 3u);
    LayoutJob single = LayoutJob::simple("one\ntwo", regular14, Rgba::white());
    single.break_on_newline = false;
    EXPECT_EQ(lay(single)->rows().size(), 1u);
}

TEST_F(TextFixture, RowLimitCutsWithTheOverflowMarkInsideTheWidth) {
    const float width = width_of("abcdef");
    LayoutJob job = LayoutJob::simple("abcdefghijkl", regular14, Rgba::white(), width);
    job.max_rows = 1;
    // The text is a single word, so a cut at a word boundary would leave no letters before the
    // mark.
    job.break_anywhere = true;
    auto g = lay(job);
    ASSERT_EQ(g->rows().size(), 1u);
    EXPECT_TRUE(g->elided());
    EXPECT_EQ(g->rows()[0].glyphs.back().character, U'\u2026');
    EXPECT_LE(g->rows()[0].rect.width(), width);
    // The width holds exactly six letters and the mark needs room too, so letters and mark
    // together must stay below seven glyphs.
    EXPECT_LT(g->rows()[0].glyphs.size(), 7u);

    LayoutJob fits = LayoutJob::simple("abc", regular14, Rgba::white(), width);
    fits.max_rows = 1;
    EXPECT_FALSE(lay(fits)->elided());
}

TEST_F(TextFixture, LetterSpacingWidensEveryGlyph) {
    LayoutJob spaced = LayoutJob::simple("ABCD", regular14, Rgba::white());
    spaced.sections[0].letter_spacing = 0.9f;
    // Spacing is added after the last glyph as well: four letters gain 4 * 0.9 = 3.6, not the 2.7
    // that three gaps between them would give.
    EXPECT_NEAR(lay(spaced)->size().x, width_of("ABCD") + 4 * 0.9f, 1e-3);
}

TEST_F(TextFixture, EveryCharacterIsLaidAtOnceAndNoFontIsAskedTwice) {
    int asked = 0;
    // Finds no font for any character and counts the questions, so the test can tell a remembered
    // failure from a repeated search.
    fonts.set_system_font_lookup([&](char32_t, GlyphForm) -> std::optional<SystemFont> {
        ++asked;
        return std::nullopt;
    });
    const std::string text = "\u0166 \u014B \U0010FFFD";  // in the embedded font, and in no font at all
    auto first = lay(LayoutJob::simple(text, regular14, Rgba::white()));
    ASSERT_EQ(first->rows().size(), 1u);
    const auto& glyphs = first->rows()[0].glyphs;
    // Five characters in ten bytes: two-byte letters at 0 and 3, spaces at 2 and 5, and the
    // four-byte character from 6 up to 10. The checks on byte and byte_end below rest on this.
    ASSERT_EQ(glyphs.size(), 5u);
    EXPECT_NE(glyphs[0].glyph, 0u);
    EXPECT_NE(glyphs[2].glyph, 0u);
    EXPECT_TRUE(first->has_missing_glyphs());
    // The one no font holds shows the replacement character's glyph, asked for once.
    const ShapingFont* face = fonts.face(glyphs[4].font, 14);
    ASSERT_NE(face, nullptr);
    // The glyph is the replacement's, but its byte range still covers the original character, so
    // positions in the text stay right.
    EXPECT_EQ(glyphs[4].glyph, face->glyph_of(0xFFFD));
    EXPECT_EQ(glyphs[4].byte, 6u);
    EXPECT_EQ(glyphs[4].byte_end, 10u);
    // Asked for the character, and for a replacement glyph if the family lacks one; never again.
    const int after_first = asked;
    EXPECT_LE(after_first, 2);
    // The added word makes this a different job from the first, so a kept galley cannot answer for
    // it. The missing character is met again, and the count must stand still.
    for (int frame = 0; frame < 3; ++frame) (void)lay(LayoutJob::simple(text + " again", regular14, Rgba::white()));
    EXPECT_EQ(asked, after_first);
}

TEST_F(TextFixture, RightToLeftTextIsLaidInLogicalOrderAndShownInDisplayOrder) {
    const std::string text = "ab \u05E9\u05DC\u05D5\u05DD cd";  // "ab", four Hebrew letters, "cd"
    // Replaces the null lookup from SetUp, so that fonts installed on the system can supply the
    // Hebrew letters.
    fonts.set_system_font_lookup(fontconfig_lookup());
    auto g = lay(LayoutJob::simple(text, regular14, Rgba::white()));
    ASSERT_EQ(g->rows().size(), 1u);
    std::vector<std::uint32_t> bytes;
    float x = -1;
    for (const auto& glyph : g->rows()[0].glyphs) {
        // Strictly growing x shows that glyphs are stored in the order they are seen, from left to
        // right, whatever their order in the text.
        EXPECT_GT(glyph.x, x);
        x = glyph.x;
        bytes.push_back(glyph.byte);
    }
    // The Hebrew word reads right to left: its last letter stands leftmost.
    const std::vector<std::uint32_t> shown = {0, 1, 2, 9, 7, 5, 3, 11, 12, 13};
    // Each Hebrew letter takes two bytes, so the word starts its letters at 3, 5, 7 and 9, and
    // these appear reversed between the spaces at 2 and 11. The Latin words keep their order.
    EXPECT_EQ(bytes, shown);
    LayoutJob rtl = LayoutJob::simple(text, regular14, Rgba::white());
    rtl.right_to_left = true;
    auto base = lay(rtl);
    EXPECT_EQ(base->rows()[0].glyphs.front().byte, 12u) << "in a right-to-left paragraph the last word stands leftmost";
}

TEST(Utf8Decoding, MalformedBytesBecomeReplacementsOneByteEach) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<char32_t> decoded;
    };
    // A bad sequence costs one replacement for each of its bytes, so the six bytes of two
    // surrogates give six. After the cut E2 82 comes the letter unharmed. That literal is split in
    // two because a hex escape would otherwise take the following "a" as another digit.
    const std::vector<Case> cases = {
        {"well formed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'a', U'é', U'€', 0x1F600}},
        {"a replacement character itself", "\xEF\xBF\xBDx", {0xFFFD, U'x'}},
        {"stray and truncated", "\xFF\xC3", {0xFFFD, 0xFFFD}},
        {"a cut sequence keeps what follows", "\xE2\x82" "a", {0xFFFD, 0xFFFD, U'a'}},
        {"unpaired surrogates", "\xED\xA0\x80\xED\xBF\xBF", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"overlong forms", "\xC0\xAF\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"the last plane", "\xF4\x8F\xBF\xBD", {0x10FFFD}},
    };
    for (const auto& c : cases) {
        std::vector<char32_t> out;
        // The loop has no step of its own: decode_utf8 moves i forward, and has to do so on
        // malformed bytes too, or the loop would not end.
        for (std::size_t i = 0; i < c.bytes.size();) out.push_back(decode_utf8(c.bytes, i));
        EXPECT_EQ(out, c.decoded) << c.what;
    }
}

// Short texts laid out in the frame just past are given again.
struct LaidOutLately : TextFixture {
    void frame(const std::function<void()>& body) {
        (void)headless.frame([&body](Ui&) { body(); });
    }
};

TEST_F(LaidOutLately, AnEqualJobInTheSameOrNextFrameGetsTheSameGalley) {
    const LayoutJob job = LayoutJob::simple("Translate", regular14, Rgba::white());
    // All three are held until the comparisons, so a new galley could not reuse the address of a
    // released one and pass for the same.
    std::shared_ptr<Galley> first, again, next_frame;
    frame([&] {
        first = lay(job);
        again = lay(job);
    });
    frame([&] { next_frame = lay(job); });
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, next_frame);
}

TEST_F(LaidOutLately, ASimpleLookupMeetsTheJobItStandsFor) {
    const LayoutJob job = LayoutJob::simple("Translate now", regular14, Rgba::white(), 200);
    frame([&] {
        const auto kept = lay(job);
        EXPECT_EQ(layout_simple(fonts, "Translate now", regular14, Rgba::white(), 200), kept);
        // Each argument counts, and the lookup leaves no trace in the next one.
        EXPECT_NE(layout_simple(fonts, "Translate", regular14, Rgba::white(), 200), kept);
        EXPECT_NE(layout_simple(fonts, "Translate now", regular14, Rgba::black(), 200), kept);
        EXPECT_NE(layout_simple(fonts, "Translate now", FontId{regular14.family, 15}, Rgba::white(), 200), kept);
        // Leaving out the wrap width is a difference too, even though the text would look the same
        // at 200 if it fits on one row.
        EXPECT_NE(layout_simple(fonts, "Translate now", regular14, Rgba::white()), kept);
        EXPECT_EQ(layout_simple(fonts, "Translate now", regular14, Rgba::white(), 200), kept);
        const auto fresh = layout_simple(fonts, "Detect language", regular14, Rgba::white());
        EXPECT_EQ(fresh->job(), LayoutJob::simple("Detect language", regular14, Rgba::white()));
        // Reuse works in the other direction as well: a galley first made by layout_simple is
        // found by the full job.
        EXPECT_EQ(lay(LayoutJob::simple("Detect language", regular14, Rgba::white())), fresh);
        // One character beyond the limit for keeping. Both results live until the comparison is
        // done, so different addresses prove two separate layouts.
        const std::string long_text(GalleyCache::longest_text + 1, 'a');
        EXPECT_NE(layout_simple(fonts, long_text, regular14, Rgba::white()), layout_simple(fonts, long_text, regular14, Rgba::white()));
    });
}

TEST_F(LaidOutLately, AProbedJobOfSeveralSectionsMeetsItsCopy) {
    LayoutJob two;
    two.text = "Vellumary";
    // Sections are begin and end positions in the text: 0 to 2 and 2 to 9 meet without a gap and
    // cover all nine letters.
    two.sections = {{0, 2, regular14, Rgba::black(), 0}, {2, 9, regular14, Rgba::white(), 0}};
    const auto probed = [&] {
        // The probe is a job that belongs to the cache and is filled in place, so it must come
        // back blank each time. A section left over from an earlier probe would make the
        // comparison with kept jobs fail.
        LayoutJob& job = fonts.galleys().blank_probe();
        EXPECT_EQ(job, LayoutJob{});  // nothing left of the job before
        job.text.assign(two.text);
        job.sections.assign(two.sections.begin(), two.sections.end());
        return layout_probe(fonts, job);
    };
    frame([&] {
        const auto kept = lay(two);
        EXPECT_EQ(probed(), kept);
        // A simple lookup after it keeps none of its sections, and the next probe starts empty.
        const auto simple = layout_simple(fonts, "Vellumary", regular14, Rgba::white());
        EXPECT_EQ(simple->job(), LayoutJob::simple("Vellumary", regular14, Rgba::white()));
        EXPECT_EQ(probed(), kept);
    });
}

TEST_F(LaidOutLately, AnyDifferenceInTheJobIsLaidOutAnew) {
    const LayoutJob base = LayoutJob::simple("Translate now", regular14, Rgba::white(), 200);
    // Each entry changes one field of the base job. The new text has the same length as the old
    // and differs in one letter, and an end of 9 leaves the last four characters outside the
    // section.
    const std::vector<std::function<void(LayoutJob&)>> changes = {
        [](LayoutJob& j) { j.text = "Translate new"; },
        [](LayoutJob& j) { j.sections[0].font.size = 15; },
        [](LayoutJob& j) { j.sections[0].font.family = std::string(monospace_family); },
        [](LayoutJob& j) { j.sections[0].colour = Rgba::black(); },
        [](LayoutJob& j) { j.sections[0].letter_spacing = 1; },
        [](LayoutJob& j) { j.sections[0].end = 9; },
        [](LayoutJob& j) { j.wrap_width = 40; },
        [](LayoutJob& j) { j.max_rows = 1; },
        [](LayoutJob& j) { j.break_anywhere = true; },
        [](LayoutJob& j) { j.overflow_character.reset(); },
        [](LayoutJob& j) { j.break_on_newline = false; },
        [](LayoutJob& j) { j.right_to_left = true; },
    };
    frame([&] {
        const auto kept = lay(base);
        for (std::size_t i = 0; i < changes.size(); ++i) {
            LayoutJob changed = base;
            changes[i](changed);
            const auto galley = lay(changed);
            EXPECT_NE(galley, kept) << "change " << i;
            EXPECT_EQ(galley->job(), changed) << "change " << i;
        }
        // The base galley must still be found after twelve other jobs were laid out in the same
        // frame.
        EXPECT_EQ(lay(base), kept);
    });
}

TEST_F(LaidOutLately, AGalleyNoFrameAskedForIsDropped) {
    const LayoutJob job = LayoutJob::simple("Copy", regular14, Rgba::white());
    // A weak pointer, because a shared one would itself keep the galley alive and hide whether it
    // was dropped.
    std::weak_ptr<Galley> seen;
    frame([&] { seen = lay(job); });
    // One frame that does not ask for the job is enough to lose it.
    frame([] {});
    EXPECT_TRUE(seen.expired());
}

TEST_F(LaidOutLately, ChangesOfFontsEmptyIt) {
    // The lookup is already null from SetUp, so setting it again shows that the call itself
    // empties the cache, whether or not the value differs.
    const std::vector<std::function<void(Fonts&)>> changes = {
        [](Fonts& f) { f.set_pixels_per_point(2); },
        [](Fonts& f) { f.set_family("strong", {"Sora-SemiBold"}); },
        [](Fonts& f) { f.set_system_font_lookup(nullptr); },
    };
    const LayoutJob job = LayoutJob::simple("Detect language", regular14, Rgba::white());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        frame([&] {
            // Held across the change, so the new galley cannot land on the same address.
            const auto before = lay(job);
            changes[i](fonts);
            EXPECT_NE(lay(job), before) << "change " << i;
        });
    }
}

TEST_F(LaidOutLately, LongTextsAndViewsWithLayoutsOfTheirOwnAreLaidOutAnew) {
    const LayoutJob long_job = LayoutJob::simple(std::string(GalleyCache::longest_text + 1, 'a'), regular14, Rgba::white());
    const LayoutJob line = LayoutJob::simple("A line of an editor", regular14, Rgba::white());
    frame([&] {
        EXPECT_NE(lay(long_job), lay(long_job));
        const auto own = layout_anew(fonts, line);
        // Neither the two long layouts nor the one made by layout_anew may have been kept. The
        // following lay of the same line therefore makes a galley of its own.
        EXPECT_EQ(fonts.galleys().size(), 0u);
        EXPECT_NE(lay(line), own);
    });
}

}  // namespace
}  // namespace vellumary::toolkit
