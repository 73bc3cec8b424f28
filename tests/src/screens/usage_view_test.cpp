// The usage report's texts (cells, totals, savings, notes) and heights as tables, then the panel
// drawn in a headless frame: empty or not, narrow or wide, its legends and notes.
#include "src/screens/usage_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/i18n/i18n.h"
#include "src/display/toolkit/headless.h"

namespace vellumary {
namespace {

// The largest counter value, for the cases where adding anything more would wrap around to a small
// number.
constexpr uint64_t top = std::numeric_limits<uint64_t>::max();

// A row with a known cost gets a saved cost of 0 and a row without one gets none, so the two stay
// consistent. Counters and marks keep their defaults until a test sets them.
UsageRow line(std::string provider, std::string model, RowPricing pricing, std::optional<uint64_t> cost) {
    UsageRow row;
    row.provider = std::move(provider);
    row.model = std::move(model);
    row.pricing = pricing;
    row.cost = cost;
    row.saved_cost = cost ? std::optional<uint64_t>(0) : std::nullopt;
    return row;
}

// The language is state of the whole process. Setting it before and after each test keeps the
// French case from changing the texts of the others.
class UsageTexts : public testing::Test {
protected:
    void SetUp() override { i18n::set_language("en"); }
    void TearDown() override { i18n::set_language("en"); }
};

TEST_F(UsageTexts, CostCellsByPricingAndMarks) {
    struct Case {
        const char* what;
        UsageRow row;
        bool estimated;
        std::string cell;
    };
    // Amounts are millionths of a dollar. Below one dollar the cell has four decimals: 999,949 is
    // 9,999.49 ten-thousandths and rounds to 0.9999, while 999,950 is 9,999.5, rounds up to a
    // whole dollar and takes the two-decimal form 1.00. From 1 to 99 the cell says less than
    // 0.0001, so a small cost does not look like none. The marks follow the currency, asterisk
    // before dagger, and the three texts without an amount carry no mark even when estimated.
    const Case cases[] = {
        {"amount 0", line("OpenAI", "m", RowPricing::Priced, 0), false, "0.00 USD"},
        {"amount 99", line("OpenAI", "m", RowPricing::Priced, 99), false, "< 0.0001 USD"},
        {"amount 100", line("OpenAI", "m", RowPricing::Priced, 100), false, "0.0001 USD"},
        {"amount 999,949", line("OpenAI", "m", RowPricing::Priced, 999'949), false, "0.9999 USD"},
        {"amount 999,950", line("OpenAI", "m", RowPricing::Priced, 999'950), false, "1.00 USD"},
        {"the largest amount", line("OpenAI", "m", RowPricing::Priced, top), false, "18,446,744,073,709.55 USD"},
        {"estimated", line("OpenAI", "m", RowPricing::Priced, 12'345), true, "0.0123 USD*"},
        {"listed", line("OpenRouter", "m", RowPricing::PricedListed, 1'234'567), false, "1.23 USD\u2020"},
        {"estimated and listed", line("OpenRouter", "m", RowPricing::PricedListed, 1'234'567), true, "1.23 USD*\u2020"},
        {"the local server is free whatever it cost", line("Ollama", "llama", RowPricing::Priced, 0), true, "local, free"},
        {"never priced", line("OllamaCloud", "m", RowPricing::NotPriced, std::nullopt), false, "not priced"},
        {"no price for a bucket", line("OpenAI", "m", RowPricing::Missing, std::nullopt), true, "\u2014"},
    };
    // Taken by value, because the estimated flag is written into the row before the call.
    for (Case c : cases) {
        c.row.estimated = c.estimated;
        EXPECT_EQ(usage_view::cost_cell(c.row), c.cell) << c.what;
    }
}

TEST_F(UsageTexts, TotalTexts) {
    struct Case {
        const char* what;
        std::vector<UsageRow> rows;
        uint64_t cost;
        bool estimated;
        std::string text;
    };
    // Never-priced lines give "not priced" only when nothing else is there; one missing price
    // beside them turns the total into a dash. As soon as one line has a price the known part is
    // shown, and a local line counts as priced at zero. In the last case 1,000,000 + 5,000 is
    // 1.005 dollars, which rounds up to 1.01.
    const Case cases[] = {
        {"no line", {}, 0, false, "\u2014"},
        {"only never-priced lines", {line("OllamaCloud", "a", RowPricing::NotPriced, std::nullopt)}, 0, false, "not priced"},
        {"a missing price and a never-priced line",
         {line("OllamaCloud", "a", RowPricing::NotPriced, std::nullopt), line("X", "b", RowPricing::Missing, std::nullopt)},
         0, false, "\u2014"},
        {"the local server alone", {line("Ollama", "llama", RowPricing::Priced, 0)}, 0, false, "0.00 USD"},
        {"priced and missing: the known part",
         {line("OpenAI", "a", RowPricing::Priced, 2'000'000), line("X", "b", RowPricing::Missing, std::nullopt)},
         2'000'000, false, "2.00 USD"},
        {"estimated and listed",
         {line("OpenAI", "a", RowPricing::Priced, 1'000'000), line("OpenRouter", "b", RowPricing::PricedListed, 5'000)},
         1'005'000, true, "1.01 USD*\u2020"},
    };
    // The total's asterisk comes from the report's own flag, as no row here is marked estimated.
    // The dagger has to come from the rows, since nothing else in the report is set for a listed
    // price. The cost is given by hand as the sum of the known rows.
    for (const Case& c : cases) {
        UsageSummary report;
        report.rows = c.rows;
        report.cost = c.cost;
        report.estimated = c.estimated;
        EXPECT_EQ(usage_view::cost_text(report), c.text) << c.what;
    }
}

TEST_F(UsageTexts, LabelsUseTheShownNameElseTheIdAsStored) {
    UsageRow row = line("OpenAI", "gpt-6-luna", RowPricing::Priced, 0);
    EXPECT_EQ(usage_view::row_label(row), "OpenAI \u00b7 gpt-6-luna");
    // This id has a shown name that differs from it, unlike the first provider, whose two names
    // are equal.
    row.provider = "OpenAICompatible";
    row.estimated = true;
    EXPECT_EQ(usage_view::row_label(row), "Compatible OpenAI \u00b7 gpt-6-luna *");
    // An id without a shown name is printed unchanged, so usage stored under an unknown provider
    // keeps a readable line.
    row.provider = "Nobody-Knows";
    row.estimated = false;
    EXPECT_EQ(usage_view::row_label(row), "Nobody-Knows \u00b7 gpt-6-luna");
}

TEST_F(UsageTexts, SavingsTexts) {
    // Takes the row by value, so the four base rows below can be reused. Each call gives the same
    // tokens, 1,000 + 200 + 34 = 1,234, and two rows with hits therefore show 2,468.
    const auto hits = [](UsageRow row, uint64_t n, std::optional<uint64_t> saved) {
        row.cache_hits = n;
        row.saved_input_tokens = 1'000;
        row.saved_output_tokens = 200;
        row.saved_cached_input_tokens = 34;
        row.saved_cost = saved;
        return row;
    };
    const UsageRow priced = line("OpenAI", "a", RowPricing::Priced, 10);
    const UsageRow listed = line("OpenRouter", "b", RowPricing::PricedListed, 10);
    const UsageRow cloud = line("OllamaCloud", "c", RowPricing::NotPriced, std::nullopt);
    const UsageRow missing = line("X", "d", RowPricing::Missing, std::nullopt);
    struct Case {
        const char* what;
        std::vector<UsageRow> rows;
        // No text means that the savings card is left out.
        std::optional<std::string> text;
    };
    // A row without hits adds neither tokens, nor cost, nor a dagger. A never-priced row counts
    // its calls and tokens but is passed over for the cost, whereas a row that should have a price
    // and has no saved cost removes the whole amount, because the sum would be too low. Near the
    // top, both top - 1 + 5 calls and top + 5 of cost stay at top instead of wrapping.
    const Case cases[] = {
        {"no hits, no card", {priced, cloud}, std::nullopt},
        {"hits on a priced line", {hits(priced, 2, 1'500'000), priced},
         "2 calls avoided by the cache, about 1,234 tokens, 1.50 USD"},
        {"only the lines with hits count", {hits(priced, 1, 5'000), hits(listed, 0, 9'999'999)},
         "1 calls avoided by the cache, about 1,234 tokens, 0.0050 USD"},
        {"a listed line marks the amount", {hits(priced, 1, 5'000), hits(listed, 1'000, 1'000'000)},
         "1,001 calls avoided by the cache, about 2,468 tokens, 1.01 USD\u2020"},
        {"a never-priced line alone has no cost", {hits(cloud, 3, std::nullopt)},
         "3 calls avoided by the cache, about 1,234 tokens"},
        {"a never-priced line beside a priced one", {hits(cloud, 3, std::nullopt), hits(priced, 1, 100)},
         "4 calls avoided by the cache, about 2,468 tokens, 0.0001 USD"},
        {"a priced line without its saved cost", {hits(missing, 1, std::nullopt), hits(priced, 1, 100)},
         "2 calls avoided by the cache, about 2,468 tokens"},
        {"counters near the top hold there", {hits(priced, top - 1, top), hits(listed, 5, 5)},
         "18,446,744,073,709,551,615 calls avoided by the cache, about 2,468 tokens, 18,446,744,073,709.55 USD\u2020"},
    };
    // Only the rows are filled in, so the text has to be summed from them and not from the
    // report's totals.
    for (const Case& c : cases) {
        UsageSummary report;
        report.rows = c.rows;
        EXPECT_EQ(usage_view::savings_text(report), c.text) << c.what;
    }
}

TEST_F(UsageTexts, ThePricesTurnOldAfterTheTenthOfApril2027) {
    using std::chrono::April;
    EXPECT_EQ(usage_view::prices_as_of_text(),
              "Costs estimated in USD at the providers' standard rate, as read on October 12, 2026. Your actual bill may differ.");
    EXPECT_FALSE(usage_view::prices_old(CalendarDay{std::chrono::year(2026), std::chrono::October, std::chrono::day(12)}));
    // The limit is inclusive: the 10th still counts as current and the 11th is the first old day.
    EXPECT_FALSE(usage_view::prices_old(CalendarDay{std::chrono::year(2027), April, std::chrono::day(10)}));
    EXPECT_TRUE(usage_view::prices_old(CalendarDay{std::chrono::year(2027), April, std::chrono::day(11)}));
    // Compared field by field, 31 April would come after the 10th and look old. An invalid date
    // has to be turned away before the comparison.
    EXPECT_FALSE(usage_view::prices_old(CalendarDay{std::chrono::year(2027), April, std::chrono::day(31)}));  // no such day
}

TEST_F(UsageTexts, FrenchAmountsGroupWithANoBreakSpace) {
    i18n::set_language("fr");
    // 1,234,567,890 millionths are 1,234.57 dollars, the smallest number of whole digits that
    // shows the group separator along with the decimal comma.
    EXPECT_EQ(usage_view::cost_cell(line("OpenAI", "m", RowPricing::Priced, 1'234'567'890)), "1\u00a0234,57 USD");
}

TEST_F(UsageTexts, TableHeights) {
    struct Case {
        const char* what;
        std::size_t lines;
        bool partial;
        bool estimated;
        bool listed;
        bool wide;
        float height;
    };
    // The height is one row more than there are lines, at 26 wide or 40 narrow, plus a fixed 56
    // and 18 for each legend. Three lines with all three legends, wide, give 4 * 26 + 56 + 54 =
    // 214.
    const Case cases[] = {
        {"one line, wide", 1, false, false, false, true, 2 * 26 + 56},
        {"one line, narrow", 1, false, false, false, false, 2 * 40 + 56},
        {"three lines and every legend, wide", 3, true, true, true, true, 4 * 26 + 56 + 54},
        {"two legends, narrow", 2, true, false, true, false, 3 * 40 + 56 + 36},
    };
    for (const Case& c : cases) {
        UsageSummary report;
        for (std::size_t i = 0; i < c.lines; ++i) report.rows.push_back(line("OpenAI", "m", RowPricing::Priced, 1));
        // There is no flag for this legend in the report: one listed row is enough to call for it.
        if (c.listed) report.rows.front().pricing = RowPricing::PricedListed;
        report.cost_partial = c.partial;
        report.estimated = c.estimated;
        // Exact comparison of floats works here because the heights are small whole numbers.
        EXPECT_EQ(usage_view::table_height(report, c.wide), c.height) << c.what;
    }
}

// The panel alone in a top-down area of the given width, with the bundled fonts.
class UsagePanel : public UsageTexts {
protected:
    // Without a system font lookup the text is measured with the same fonts on each machine, which
    // the position checks below depend on.
    void SetUp() override {
        UsageTexts::SetUp();
        headless.context().fonts().set_system_font_lookup(nullptr);
    }
    // The area starts 20 from the left and the top and is exactly width wide, so its right edge is
    // at 20 + width. The screen is 40 wider to leave the same margin on both sides, and 3000 high
    // so that the whole panel fits.
    void draw(float width, bool loaded = true) {
        headless.set_screen_size({width + 40, 3000});
        (void)headless.settle([&](toolkit::Ui& root) {
            toolkit::Ui area = root.child({{20, 20}, {20 + width, 3000}}, toolkit::Direction::TopDown);
            usage_view::panel(area, loaded, report);
            bottom = area.content_bottom();
        });
    }
    // Returns the first record whose label equals the text in full, or null. The pointer leads
    // into the records of the headless context, so the tests look texts up again after each draw.
    [[nodiscard]] const toolkit::AccessRecord* shown(std::string_view text) {
        for (const auto& r : headless.context().access().records()) {
            if (r.label == text) return &r;
        }
        return nullptr;
    }
    toolkit::Headless headless;
    // Fill this in before draw(), which passes it to the panel as it stands.
    UsageSummary report;
    float bottom = 0;
};

TEST_F(UsagePanel, EmptySaysSoOnlyOnceLoaded) {
    // Before loading, an empty report may just not have arrived yet, so the panel must not claim
    // that nothing was counted.
    draw(700, false);
    EXPECT_EQ(shown("Nothing has been counted yet."), nullptr);
    EXPECT_EQ(shown("Dictation and read-aloud are not counted."), nullptr);
    draw(700, true);
    EXPECT_NE(shown("Nothing has been counted yet."), nullptr);
    // The notes belong to a table, so an empty report goes without them even when loaded.
    EXPECT_EQ(shown("Dictation and read-aloud are not counted."), nullptr);
}

TEST_F(UsagePanel, NarrowAt559WideAt560) {
    report.rows = {line("OpenAI", "gpt-6-luna", RowPricing::Priced, 1'234'567)};
    report.rows[0].calls = 3;
    report.rows[0].input_tokens = 1'000;
    report.rows[0].cached_input_tokens = 234;
    report.rows[0].output_tokens = 5'678;
    // Nothing adds up rows in this fixture, so the totals are set by hand to match the single
    // line.
    report.calls = 3;
    report.input_tokens = 1'000;
    report.cached_input_tokens = 234;
    report.output_tokens = 5'678;
    report.cost = 1'234'567;

    draw(559);
    EXPECT_NE(shown("Calls \u00b7 Input tokens \u00b7 Output tokens"), nullptr);
    EXPECT_NE(shown("3 \u00b7 1,234 \u00b7 5,678"), nullptr);
    // Labels are compared whole, so the joined header does not count as "Calls". Finding that word
    // alone means that the wide layout was drawn.
    EXPECT_EQ(shown("Calls"), nullptr);
    const auto* label = shown("OpenAI \u00b7 gpt-6-luna");
    ASSERT_NE(label, nullptr);
    // The line and the total have the same amount. The lookup stops at the first record, which has
    // to be the line's own cell for the position checks to hold.
    const auto* cell = shown("1.23 USD");
    ASSERT_NE(cell, nullptr);
    // Two-line entries: the cost on the label's line at the right edge, the counts below.
    EXPECT_EQ(cell->rect.min.y, label->rect.min.y);
    // The content ends 19 inside the area's right edge, in the narrow layout and in the wide one
    // below.
    EXPECT_FLOAT_EQ(cell->rect.max.x, 20 + 559 - 19);
    EXPECT_EQ(shown("3 \u00b7 1,234 \u00b7 5,678")->rect.min.y, label->rect.min.y + 19);

    // One unit more switches the layout. The pointers taken above are not used past this call.
    draw(560);
    EXPECT_EQ(shown("Calls \u00b7 Input tokens \u00b7 Output tokens"), nullptr);
    ASSERT_NE(shown("Calls"), nullptr);
    ASSERT_NE(shown("Input tokens"), nullptr);
    // The input column shows input and cached input; the columns end 12 apart, the cost at the edge.
    const auto* input = shown("1,234");
    ASSERT_NE(input, nullptr);
    const auto* cost = shown("1.23 USD");
    ASSERT_NE(cost, nullptr);
    EXPECT_FLOAT_EQ(cost->rect.max.x, 20 + 560 - 19);
    // Header and numbers are aligned on the right, so their right edges agree though their widths
    // differ.
    EXPECT_FLOAT_EQ(shown("Input tokens")->rect.max.x, input->rect.max.x);
    EXPECT_EQ(shown("OpenAI \u00b7 gpt-6-luna")->rect.min.y, input->rect.min.y);
}

TEST_F(UsagePanel, LegendsSavingsAndNotesFollowTheTable) {
    // Each row calls for one legend: the first is marked estimated just below, the second has a
    // listed price and the third has none, which makes the total partial.
    report.rows = {line("OpenAI", "gpt-6-luna", RowPricing::Priced, 100), line("OpenRouter", "v/m", RowPricing::PricedListed, 200),
                   line("Mystery", "m", RowPricing::Missing, std::nullopt)};
    report.rows[0].estimated = true;
    report.rows[0].cache_hits = 2;
    report.rows[0].saved_input_tokens = 1'500;
    report.rows[0].saved_cost = 100;
    report.cost = 300;
    report.cost_partial = true;
    report.estimated = true;
    // The last day on which the prices still count as current, so the warning must be absent in
    // both widths.
    report.today = CalendarDay{std::chrono::year(2027), std::chrono::April, std::chrono::day(10)};
    for (const float width : {400.0f, 700.0f}) {
        draw(width);
        const auto* partial = shown("Partial total: the price of at least one model is unknown.");
        const auto* estimated = shown("* Marked lines include estimated tokens, because the provider did not report them.");
        const auto* listed = shown("\u2020 Price published by the provider's model list.");
        ASSERT_NE(partial, nullptr) << width;
        ASSERT_NE(estimated, nullptr) << width;
        ASSERT_NE(listed, nullptr) << width;
        // This step of 18 is the same one that table_height adds for each legend, so the two must
        // change together.
        EXPECT_EQ(estimated->rect.min.y, partial->rect.min.y + 18) << width;
        EXPECT_EQ(listed->rect.min.y, estimated->rect.min.y + 18) << width;
        EXPECT_NE(shown("OpenAI \u00b7 gpt-6-luna *"), nullptr) << width;
        EXPECT_NE(shown("0.0001 USD*"), nullptr) << width;
        EXPECT_NE(shown("0.0002 USD\u2020"), nullptr) << width;
        EXPECT_NE(shown("\u2014"), nullptr) << width;
        // The first row alone has hits: 1,500 saved tokens and 100 millionths, or 0.0001 dollars.
        // The amount has no dagger, although another row has a listed price.
        EXPECT_NE(shown("2 calls avoided by the cache, about 1,500 tokens, 0.0001 USD"), nullptr) << width;
        EXPECT_NE(shown(usage_view::prices_as_of_text()), nullptr) << width;
        EXPECT_EQ(shown("These prices are more than six months old and may have changed."), nullptr) << width;
        EXPECT_NE(shown("Dictation and read-aloud are not counted."), nullptr) << width;
    }
    // Nothing but the day moves, by one, and the warning appears.
    report.today = CalendarDay{std::chrono::year(2027), std::chrono::April, std::chrono::day(11)};
    draw(700);
    EXPECT_NE(shown("These prices are more than six months old and may have changed."), nullptr);
}

// Ties the height computed by table_height to the space the drawn card takes, so a change to one
// of them without the other shows up here.
TEST_F(UsagePanel, TheTableCardIsAsHighAsItsRule) {
    report.rows = {line("OpenAI", "a", RowPricing::Priced, 10), line("OpenAI", "b", RowPricing::Priced, 10)};
    for (const bool wide : {false, true}) {
        // 600 and 500 lie on either side of the switch at 560. Two lines without legends give 3 *
        // 26 + 56 = 134 wide and 3 * 40 + 56 = 176 narrow.
        draw(wide ? 600 : 500);
        const float card = usage_view::table_height(report, wide);
        // Card, then the notes at the toolkit's vertical item spacing; no savings card without hits.
        const auto* first_note = shown(usage_view::prices_as_of_text());
        ASSERT_NE(first_note, nullptr);
        // 20 is the top of the area. Hits in a row would put the savings card in between and move
        // the note down.
        EXPECT_EQ(first_note->rect.min.y, 20 + card + headless.context().style().item_spacing.y) << wide;
    }
}

TEST_F(UsagePanel, CountersAtTheTopAndAnUnknownProviderDrawAsTheyAre) {
    UsageRow row = line("Nobody-Knows", "m", RowPricing::Missing, std::nullopt);
    row.calls = top;
    row.input_tokens = top;
    // Input and cached input share a column. Added plainly, two counters at top would wrap to
    // 18,446,744,073,709,551,614.
    row.cached_input_tokens = top;
    row.output_tokens = top;
    report.rows = {row};
    report.calls = top;
    report.input_tokens = top;
    report.cached_input_tokens = top;
    report.output_tokens = top;
    report.cost_partial = true;
    draw(800);
    EXPECT_NE(shown("Nobody-Knows \u00b7 m"), nullptr);
    // The calls and the output tokens have this same value, so the lookup is met by whichever of
    // the cells was recorded first.
    EXPECT_NE(shown("18,446,744,073,709,551,615"), nullptr);
}

}  // namespace
}  // namespace vellumary
