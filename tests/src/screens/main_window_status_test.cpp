/*
 * Checks the status text of a result and the movement of the busy dots from plain values, without
 * drawing anything. figures_line turns a JobStats into speed, tokens and price; result_status
 * takes a ViewState, picks the first rule that applies and joins decorations such as those figures
 * to it, or returns nothing when there is nothing to say. The two table tests start each case from
 * a fresh base value, change a few fields and compare the whole string, so the order of the parts
 * and their separators are covered too. For the dots, dot_phase turns seconds into a position in
 * the cycle, which dot_radius turns into the size of one dot.
 */
#include "src/screens/main_window_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/i18n/i18n.h"

namespace vellumary::main_window {
namespace {

struct StatusTest : ::testing::Test {
    // The expected texts are English and the language is shared state, so it is set before each
    // test. The dot tests show no text and do without this fixture.
    void SetUp() override { i18n::set_language("en"); }
};

// Usage, cost and price source keep their defaults, which figures_line shows as a token count
// estimated from the words and as "not priced".
JobStats figures(std::uint64_t first_word_ms, float words_per_second, std::uint32_t words) {
    JobStats j;
    j.first_word_ms = first_word_ms;
    j.words_per_second = words_per_second;
    j.word_count = words;
    return j;
}

struct FiguresCase {
    std::string name;
    std::function<void(JobStats&)> adjust;
    std::string expected;
};

// Without reported usage the tokens are estimated at 1.3 per word and marked with "~": 92 words
// give 119.6, shown as 120, and 5 give 6.5, shown as 7. The largest word count gives 5583457483.5,
// shown as 5583457484, which no longer fits in 32 bits. Reported usage replaces the estimate and
// loses the mark unless it is itself flagged as estimated.
TEST_F(StatusTest, TheFiguresLine) {
    // Costs are in millionths of a dollar: 400 is 0.0004 USD, 2,345,678 is 2.35 USD, and 40 lies
    // under 0.0001 USD and is written as a bound. Estimated usage marks the cost as well as the
    // tokens. "Not priced" needs both cost and price source to be absent; with a source but no
    // cost the part is dropped.
    const std::vector<FiguresCase> cases{
        {"92 words without usage", [](JobStats&) {}, "First word 820 ms · 14 words/s · ~120 tokens · not priced"},
        {"no words, no token figure", [](JobStats& j) { j.word_count = 0; },
         "First word 820 ms · 14 words/s · not priced"},
        {"reported usage", [](JobStats& j) { j.usage_reported = 1; j.output_tokens = 96; },
         "First word 820 ms · 14 words/s · 96 tokens · not priced"},
        {"estimated usage and cost",
         [](JobStats& j) { j.usage_reported = 1; j.output_tokens = 96; j.usage_estimated = true; j.cost_micros = 400; j.price_source = 0; },
         "First word 820 ms · 14 words/s · ~96 tokens · ~0.0004 USD"},
        {"a cost of 0", [](JobStats& j) { j.cost_micros = 0; j.price_source = 0; },
         "First word 820 ms · 14 words/s · ~120 tokens · 0.00 USD"},
        {"a cost of 40", [](JobStats& j) { j.cost_micros = 40; j.price_source = 0; },
         "First word 820 ms · 14 words/s · ~120 tokens · < 0.0001 USD"},
        {"a cost of 1,234", [](JobStats& j) { j.cost_micros = 1234; j.price_source = 0; },
         "First word 820 ms · 14 words/s · ~120 tokens · 0.0012 USD"},
        {"a cost of 2,345,678", [](JobStats& j) { j.cost_micros = 2345678; j.price_source = 0; },
         "First word 820 ms · 14 words/s · ~120 tokens · 2.35 USD"},
        {"a listed price", [](JobStats& j) { j.cost_micros = 1234; j.price_source = 1; },
         "First word 820 ms · 14 words/s · ~120 tokens · 0.0012 USD\u2020"},
        {"the local server", [](JobStats& j) { j.cost_micros = 0; j.price_local = true; j.usage_estimated = true; },
         "First word 820 ms · 14 words/s · ~120 tokens · local, free"},
        {"a table price without a cost says nothing", [](JobStats& j) { j.price_source = 0; },
         "First word 820 ms · 14 words/s · ~120 tokens"},
        {"a speed tie rounds to even (down)", [](JobStats& j) { j.words_per_second = 14.5f; },
         "First word 820 ms · 14 words/s · ~120 tokens · not priced"},
        {"a speed tie rounds to even (up)", [](JobStats& j) { j.words_per_second = 15.5f; },
         "First word 820 ms · 16 words/s · ~120 tokens · not priced"},
        {"tokens round half away from zero", [](JobStats& j) { j.word_count = 5; },  // 6.5
         "First word 820 ms · 14 words/s · ~7 tokens · not priced"},
        {"the largest word count", [](JobStats& j) { j.word_count = 4294967295u; },
         "First word 820 ms · 14 words/s · ~5583457484 tokens · not priced"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so a field changed by one adjustment cannot reach the next.
        JobStats j = figures(820, 14, 92);
        c.adjust(j);
        EXPECT_EQ(figures_line(j), c.expected) << c.name;
    }
}

// One paragraph is enough to count as a result, which the "Improved" and "Saved" decorations
// depend on.
ViewState with_result() {
    ViewState v;
    v.result_paragraphs = {"Bonjour"};
    return v;
}

struct RuleCase {
    std::string name;
    std::function<void(ViewState&)> adjust;
    // No value means that no status is shown at all, which is different from an empty text.
    std::optional<std::string> expected;
};

TEST_F(StatusTest, TheFirstRuleThatAppliesAndItsDecorations) {
    // With reported usage the word count is not consulted, so 0 words still show 96 tokens. The
    // usage is not flagged as estimated, hence no "~" before tokens or cost.
    JobStats stats = figures(820, 14, 0);
    stats.usage_reported = 1;
    stats.output_tokens = 96;
    stats.cost_micros = 400;
    stats.price_source = 0;
    // The order of the rules shows where two could apply: a running job outranks an import, an
    // import outranks the figures of an earlier result, and reading aloud outranks the figures of
    // a finished job.
    const std::vector<RuleCase> cases{
        {"an import without a job, over earlier figures",
         [&](ViewState& v) { v.import_name = "report.pdf"; v.result.job_stats = stats; v.result.result_saved = true; },
         "Importing report.pdf…"},
        {"an import while a job runs shows the job",
         [](ViewState& v) { v.import_name = "report.pdf"; v.result.job_state = JobState::Translating; }, "Translating..."},
        {"reading aloud hides the figures",
         [&](ViewState& v) { v.speaking = true; v.result.job_stats = stats; v.result.job_state = JobState::Done; },
         "Speaking..."},
        {"a finished, saved improvement",
         [&](ViewState& v) {
             // All decorations at once fix their order: the improvement first, then the figures,
             // and the saved mark last.
             v.result.job_stats = stats;
             v.result.job_state = JobState::Done;
             v.result.result_saved = true;
             v.result.result_was_improvement = true;
         },
         "Improved · First word 820 ms · 14 words/s · 96 tokens · 0.0004 USD · Saved"},
        {"from the cache", [](ViewState& v) { v.result_cached = true; v.result.job_state = JobState::Done; }, "Cached"},
        {"the third of five parts",
         [](ViewState& v) {
             v.result.job_state = JobState::Translating;
             v.result.job_progress.document_batch = true;
             // The index counts from one, so 3 of 5 is written as it stands.
             v.result.job_progress.part_index = 3;
             v.result.job_progress.part_count = 5;
         },
         "Part 3/5…"},
        {"a document of one part",
         [](ViewState& v) {
             // With a single part the plain running text is used instead of "Part 1/1".
             v.result.job_state = JobState::Translating;
             v.result.job_progress.document_batch = true;
             v.result.job_progress.part_index = 1;
             v.result.job_progress.part_count = 1;
         },
         "Translating..."},
        {"a running job is never improved or saved",
         [](ViewState& v) {
             // Both flags are set on purpose although the job still runs; they only count once it
             // has ended.
             v.result.job_state = JobState::Translating;
             v.result.result_saved = true;
             v.result.result_was_improvement = true;
         },
         "Translating..."},
        {"the second of seven scanned pages",
         [](ViewState& v) {
             v.result.job_state = JobState::ReadingImage;
             v.result.job_model = "llava";
             // This flag alone separates the page-by-page text from the plain image text; the job
             // state is the same in both. The page index counts from one.
             v.result.job_progress.scanned_pages = true;
             v.result.job_progress.page_index = 2;
             v.result.job_progress.page_count = 7;
         },
         "Reading the scanned pages with llava… page 2 / 7"},
        {"scanned pages without a model name",
         [](ViewState& v) {
             v.result.job_state = JobState::ReadingImage;
             v.result.job_progress.scanned_pages = true;
             v.result.job_progress.page_index = 2;
             v.result.job_progress.page_count = 7;
         },
         "Reading the scanned pages with … page 2 / 7"},
        {"an image", [](ViewState& v) { v.result.job_state = JobState::ReadingImage; v.result.job_model = "llava"; },
         "Reading the image with llava…"},
        {"a cancelled improvement with its partial text",
         [](ViewState& v) { v.result.job_state = JobState::Cancelled; v.result.result_was_improvement = true; },
         "Improved · Cancelled"},
        {"a cancelled improvement without text",
         [](ViewState& v) {
             // The base value has a paragraph, so it must be removed to show that "Improved" needs
             // some text to refer to.
             v.result_paragraphs.clear();
             v.result.job_state = JobState::Cancelled;
             v.result.result_was_improvement = true;
         },
         "Cancelled"},
        {"done and saved without figures", [](ViewState& v) { v.result.job_state = JobState::Done; v.result.result_saved = true; },
         "Saved"},
        {"a failed improvement that kept its text",
         [](ViewState& v) { v.result.job_state = JobState::Failed; v.result.result_was_improvement = true; }, "Improved"},
        {"a saved result needs a result",
         [](ViewState& v) { v.result_paragraphs.clear(); v.result.job_state = JobState::Done; v.result.result_saved = true; },
         std::nullopt},
        {"the full text alone is a result",
         [](ViewState& v) {
             // Either of the two text fields makes a result, so an empty paragraph list does not
             // yet mean that there is none.
             v.result_paragraphs.clear();
             v.result_full_text = "x";
             v.result.job_state = JobState::Done;
             v.result.result_saved = true;
         },
         "Saved"},
        {"nothing yet", [](ViewState&) {}, std::nullopt},
        {"done", [](ViewState& v) { v.result.job_state = JobState::Done; }, std::nullopt},
    };
    for (const auto& c : cases) {
        ViewState v = with_result();
        c.adjust(v);
        EXPECT_EQ(result_status(v), c.expected) << c.name;
    }
}

TEST_F(StatusTest, TheStatusFollowsTheInterfaceLanguage) {
    i18n::set_language("de");
    ViewState v = with_result();
    v.result.job_state = JobState::Translating;
    const auto german = result_status(v);
    // Reset before the assertions: a failing ASSERT leaves the test at once and would otherwise
    // leave German set.
    i18n::set_language("en");
    ASSERT_TRUE(german);
    EXPECT_NE(*german, "Translating...");
}

// A dot grows from 1.4 to 2.4 in the first third of its cycle, shrinks back in the second and
// rests in the last. Dot i runs i thirds behind: dot 1 at phase 2/3 is at 2/3 - 1/3 = 1/3 of its
// own cycle, its peak, and dot 2 at phase 0 is at 0 - 2/3, which wraps to 1/3.
TEST(BusyDots, EachDotSwellsDuringTwoThirdsOfItsCycleAThirdApart) {
    EXPECT_FLOAT_EQ(dot_radius(0, 0), 1.4f);
    EXPECT_FLOAT_EQ(dot_radius(1.0 / 3.0, 0), 2.4f) << "the peak, a third into the cycle";
    EXPECT_FLOAT_EQ(dot_radius(2.0 / 3.0, 0), 1.4f) << "back at rest";
    EXPECT_FLOAT_EQ(dot_radius(0.9, 0), 1.4f);
    EXPECT_FLOAT_EQ(dot_radius(2.0 / 3.0, 1), 2.4f) << "dot 1 peaks a third later";
    EXPECT_FLOAT_EQ(dot_radius(0.0, 2), 2.4f) << "dot 2 peaks as the cycle turns";
    // Sweeps the cycle in steps of a hundredth for all three dots; the small tolerance allows for
    // float rounding at both limits.
    for (double phase = 0; phase < 1; phase += 0.01) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(dot_radius(phase, i), 1.4f - 1e-6f);
            EXPECT_LE(dot_radius(phase, i), 2.4f + 1e-6f);
        }
    }
}

TEST(BusyDots, ThePhaseRunsOncePerCycleAndWrapsJustBeforeOne) {
    EXPECT_DOUBLE_EQ(dot_phase(0), 0);
    EXPECT_NEAR(dot_phase(0.6), 0.5, 1e-12);
    // One cycle lasts 1.2 seconds. After 1000 full cycles 0.3 seconds remain, and 0.3 / 1.2 =
    // 0.25; the wider tolerance allows for the digits lost in the larger number.
    EXPECT_NEAR(dot_phase(1.2 * 1000 + 0.3), 0.25, 1e-9);
    // From about 0.99999997 a value rounds to 1.0 as a float, since the largest float below one is
    // 0.99999994. Wrapping earlier keeps the phase below one in single precision too.
    EXPECT_DOUBLE_EQ(dot_phase(1.2 * 0.99999999), 0) << "a phase of 0.99999997 or more counts as 0";
}

}  // namespace
}  // namespace vellumary::main_window
