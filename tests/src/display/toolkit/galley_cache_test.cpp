/*
 * Checks when laying out a text gives back a galley made earlier and when it makes a new one. Jobs
 * go through layout() inside headless frames, because the cache counts a galley's life in frames.
 * Sameness is judged by comparing pointers, so a test that expects a new galley keeps the old one
 * alive meanwhile; otherwise a new galley could land at a freed address and look like the old.
 */
#include "src/display/toolkit/galley_cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"

namespace vellumary::toolkit {
namespace {

const FontId regular14{std::string(proportional_family), 14};

struct GalleyCacheFixture : ::testing::Test {
    Headless headless;
    // Refers into `headless`, which must therefore be declared first.
    Fonts& fonts = headless.context().fonts();
    void SetUp() override {
        fonts.set_system_font_lookup(nullptr);
        widgets::install_fonts(fonts);
        fonts.rebuild();
    }
    std::shared_ptr<Galley> lay(LayoutJob job) { return layout(fonts, std::move(job)); }
    void frame(const std::function<void()>& body) {
        (void)headless.frame([&body](Ui&) { body(); });
    }
};

TEST_F(GalleyCacheFixture, AnEqualJobInTheSameOrNextFrameGetsTheSameGalley) {
    const LayoutJob job = LayoutJob::simple("Translate", regular14, Rgba::white());
    std::shared_ptr<Galley> first, again, next_frame;
    frame([&] {
        first = lay(job);
        again = lay(job);
    });
    frame([&] { next_frame = lay(job); });
    EXPECT_EQ(first, again);
    EXPECT_EQ(first, next_frame);
}

TEST_F(GalleyCacheFixture, AnyDifferenceInTheJobIsLaidOutAnew) {
    const LayoutJob base = LayoutJob::simple("Translate now", regular14, Rgba::white(), 200);
    // Each entry changes one thing in the base job. The new text is as long as the old, so a
    // comparison of lengths would not tell them apart, and an end of 9 cuts the section after
    // "Translate".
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
            // A different pointer is not enough: the galley must also carry the job that was asked
            // for.
            EXPECT_EQ(galley->job(), changed) << "change " << i;
        }
        // The twelve changed jobs have not pushed out the first one.
        EXPECT_EQ(lay(base), kept);
    });
}

TEST_F(GalleyCacheFixture, AGalleyNoFrameAskedForIsDropped) {
    const LayoutJob job = LayoutJob::simple("Copy", regular14, Rgba::white());
    // A weak pointer, so that the test does not itself keep the galley alive.
    std::weak_ptr<Galley> seen;
    frame([&] { seen = lay(job); });
    // One frame that does not ask for the text is enough to drop it.
    frame([] {});
    EXPECT_TRUE(seen.expired());
}

TEST_F(GalleyCacheFixture, ChangesOfFontsEmptyIt) {
    const std::vector<std::function<void(Fonts&)>> changes = {
        [](Fonts& f) { f.set_pixels_per_point(2); },
        [](Fonts& f) { f.set_family("strong", {"Sora-SemiBold"}); },
        [](Fonts& f) { f.set_system_font_lookup(nullptr); },
    };
    const LayoutJob job = LayoutJob::simple("Detect language", regular14, Rgba::white());
    // The changes add up from round to round. The lookup is already null since SetUp, so the last
    // one shows that setting it empties the cache even when the value stays the same.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        frame([&] {
            const auto before = lay(job);
            changes[i](fonts);
            EXPECT_NE(lay(job), before) << "change " << i;
        });
    }
}

TEST_F(GalleyCacheFixture, LongTextsAndViewsWithLayoutsOfTheirOwnAreLaidOutAnew) {
    // One character over the longest text that is kept.
    const LayoutJob long_job = LayoutJob::simple(std::string(GalleyCache::longest_text + 1, 'a'), regular14, Rgba::white());
    const LayoutJob line = LayoutJob::simple("A line of an editor", regular14, Rgba::white());
    frame([&] {
        EXPECT_NE(lay(long_job), lay(long_job));
        const auto own = layout_anew(fonts, line);
        // Neither the long text nor the line laid out by layout_anew() was stored, so the next
        // lay() cannot find `own`.
        EXPECT_EQ(fonts.galleys().size(), 0u);
        EXPECT_NE(lay(line), own);
    });
}

}  // namespace
}  // namespace vellumary::toolkit
