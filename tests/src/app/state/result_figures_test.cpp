// The figures of a finished translation and the width of a label in display order.
#include "src/app/state/result_figures.h"

#include <gtest/gtest.h>

#include "src/display/toolkit/headless.h"
#include "src/display/widgets/palette.h"

namespace vellumary::app {
namespace {

using namespace std::chrono_literals;

TEST(JobStats, RatesCountsAndTimesStayInRange) {
    const auto start = std::chrono::steady_clock::time_point{} + 10s;
    JobFigures figures;
    figures.seconds = 2.0f;
    figures.word_count = 9;
    figures.output_tokens = 40;
    figures.cost_micros = 125;
    const JobStats stats = job_stats(start, start + 1500ms, figures);
    EXPECT_EQ(stats.first_word_ms, 1500u);
    EXPECT_FLOAT_EQ(stats.words_per_second, 4.5f);
    EXPECT_EQ(stats.word_count, 9u);
    EXPECT_EQ(stats.output_tokens, 40u);
    EXPECT_EQ(stats.cost_micros, 125u);

    figures.seconds = 0;
    EXPECT_EQ(job_stats(start, start, figures).words_per_second, 0.0f);
    figures.seconds = -1;
    EXPECT_EQ(job_stats(start, start, figures).words_per_second, 0.0f);
    // A first word "before" the start (a clock stepped back) counts as no time at all.
    EXPECT_EQ(job_stats(start, start - 5s, figures).first_word_ms, 0u);
    figures.word_count = uint64_t{1} << 40;
    EXPECT_EQ(job_stats(start, start, figures).word_count, 4'294'967'295u);
}

TEST(BidiLabel, ARightToLeftLabelIsMeasuredAsItIsShown) {
    toolkit::Headless headless;
    headless.context().fonts().set_system_font_lookup(nullptr);
    widgets::install_fonts(headless.context().fonts());
    headless.context().fonts().rebuild();
    const float latin = bidi_label(headless.context(), "Translate");
    EXPECT_GT(latin, 30.0f);
    EXPECT_LT(latin, 120.0f);
    EXPECT_FLOAT_EQ(bidi_label(headless.context(), ""), 0.0f);
    // Reordering moves glyphs but keeps the line's width.
    EXPECT_NEAR(bidi_label(headless.context(), "abc \u05d0\u05d1\u05d2"), bidi_label(headless.context(), "abc \u05d2\u05d1\u05d0"), 0.5f);
}

}  // namespace
}  // namespace vellumary::app
