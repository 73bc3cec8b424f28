/*
 * Checks the state the window starts from, the comparison of two results, the splitting of a text
 * into lines and the search through the history. The start tests pass in a function that returns a
 * byte count, so the suggested Ollama model does not depend on the machine running them. The
 * comparison tests alter copies of one finished result and ask whether the change counts. The
 * search tests fold the entries first and then step through the matches with a cursor that each
 * step moves on.
 */
#include "src/app/state/view_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "src/app/requests/history_search.h"
#include "src/services/startup_view.h"
#include "src/display/widgets/text_layout.h"

namespace vellumary {
namespace {

constexpr uint64_t gib = uint64_t{1} << 30;

TEST(ViewState, TheSettingsViewStartsFromTheDefaults) {
    // 32 GiB leads to the 12b model here; the 4 GiB of the next test leads to the 1b one.
    const SettingsView view = app::initial_state([] { return std::optional<uint64_t>(32 * gib); });
    const Settings defaults;
    EXPECT_EQ(view.general, app::state_from_settings(defaults));
    EXPECT_EQ(view.general.hotkey, "F9");
    EXPECT_EQ(view.prompts, app::prompts_from_settings(defaults));
    EXPECT_EQ(view.providers.rows.size(), 9U);
    EXPECT_EQ(view.providers.provider_id, "OpenAI");
    EXPECT_EQ(view.providers.ollama_server_url, "http://localhost:11434");
    EXPECT_EQ(view.providers.suggested_ollama_model, "gemma3:12b");
    EXPECT_EQ(view.providers.ollama_check, OllamaCheckState{});
    EXPECT_EQ(view.backup, (BackupView{false, "", 30, false}));
    EXPECT_EQ(view.speech, SpeechSettings{});
    EXPECT_EQ(view.recording_slot, 255);
    EXPECT_EQ(view.prefs_tab, 0);
}

TEST(ViewState, TheWholeStateTakesTheStartupRows) {
    app::DefaultView defaults = app::default_view(std::chrono::year_month_day{});
    // Replaces the sample parts with a known one, so the check of result_paragraphs below shows
    // that they come from here.
    defaults.result_parts = {"sample"};
    const ViewState state = app::default_view_state(defaults, [] { return std::optional<uint64_t>(4 * gib); });
    // The choices are positions in main::LANGUAGES, so comparing the codes found there keeps the
    // test valid if the table is reordered.
    EXPECT_EQ(main::LANGUAGES[state.target_choice].code, "fr");
    EXPECT_EQ(main::LANGUAGES[state.interface_choice].code, "en");
    EXPECT_EQ(state.source_choice, 0U);
    EXPECT_EQ(state.result_paragraphs, std::vector<std::string>{"sample"});
    EXPECT_EQ(state.settings.providers.suggested_ollama_model, "gemma3:1b");
    EXPECT_EQ(state.screen, Screen::Main);
    EXPECT_EQ(state.assistant, AssistantState{});
    const ResultState& result = state.result;
    EXPECT_EQ(result.job_state, JobState::Empty);
    EXPECT_EQ(result.job_model_vision, VisionSupport::Undetermined);
    // One check for four optionals: it fails as soon as one of them holds a value.
    EXPECT_FALSE(result.notice || result.job_stats || result.job_model || result.detected_language);
}

// The baseline for the comparisons, built anew at each call so that a change never leaks into the
// next case. Its notice is not of kind 2 and its job_progress stays at the default, with no batch
// and no scanned pages; the cases that expect an ignored change rely on that.
ResultState finished() {
    ResultState r;
    r.job_stats = JobStats{1, 120, 40, 310, 12.5f, 90, false, false, 0};
    r.notice = StatusNotice{3, "Something failed.", ""};
    r.detected_language = "de";
    r.effective_target = "fr";
    r.job_model = "gpt-x";
    r.job_state = JobState::Done;
    return r;
}

TEST(ResultState, EqualityComparesWhatIsShown) {
    using Change = std::function<void(ResultState&)>;
    struct EqCase {
        const char* name;
        Change change;
        bool equal;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case changes one thing in the baseline. Those that expect equality touch a field that
    // does not apply in that state, such as part_index while document_batch is off.
    const EqCase cases[] = {
        {"a copy", [](ResultState&) {}, true},
        {"another state", [](ResultState& r) { r.job_state = JobState::Failed; }, false},
        {"another rate", [](ResultState& r) { r.job_stats->words_per_second = 12.25f; }, false},
        {"no figures", [](ResultState& r) { r.job_stats.reset(); }, false},
        {"another notice text", [](ResultState& r) { r.notice->text = "Other."; }, false},
        {"another notice kind", [](ResultState& r) { r.notice->kind = 1; }, false},
        {"a second text outside kind 2", [](ResultState& r) { r.notice->second_text = "ignored"; }, true},
        {"part numbers without a batch", [](ResultState& r) { r.job_progress.part_index = 4; }, true},
        {"page numbers without scanned pages", [](ResultState& r) { r.job_progress.page_count = 4; }, true},
        {"a batch", [](ResultState& r) { r.job_progress.document_batch = true; }, false},
        {"another model", [](ResultState& r) { r.job_model = "gpt-y"; }, false},
        {"another vision flag", [](ResultState& r) { r.job_model_vision = VisionSupport::Yes; }, false},
        {"saved", [](ResultState& r) { r.result_saved = true; }, false},
        {"a NaN rate on one side", [nan](ResultState& r) { r.job_stats->words_per_second = nan; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResultState changed = finished();
        c.change(changed);
        EXPECT_EQ(ResultState::eq(finished(), changed), c.equal);
        // Compared the other way round too, because a rule that looks at the notice kind or the
        // batch flag of one side only would pass in one direction.
        EXPECT_EQ(ResultState::eq(changed, finished()), c.equal);
    }
}

// The counterpart of the ignored cases above: with a notice of kind 2, a batch and scanned pages,
// the same kinds of field decide equality.
TEST(ResultState, NumbersAndSecondTextsCountWhereTheyApply) {
    ResultState a = finished();
    a.notice = StatusNotice{2, "Text", "first"};
    a.job_progress = {true, 1, 3, true, 2, 5};
    ResultState b = a;  // a plain copy is the deep copy
    EXPECT_TRUE(ResultState::eq(a, b));
    b.notice->second_text = "second";
    EXPECT_FALSE(ResultState::eq(a, b));
    // Undoes the previous change; otherwise the next check would pass because of the old
    // difference and prove nothing about the new one.
    b = a;
    b.job_progress.part_count = 4;
    EXPECT_FALSE(ResultState::eq(a, b));
    b = a;
    b.job_progress.page_index = 3;
    EXPECT_FALSE(ResultState::eq(a, b));
}

// NaN differs from itself, so a result with such a rate is unequal even to the same object. A
// shortcut in eq that compares addresses first would break the last check.
TEST(ResultState, ANaNRateIsNeverEqual) {
    ResultState a = finished();
    a.job_stats->words_per_second = std::nanf("");
    const ResultState b = a;
    EXPECT_FALSE(ResultState::eq(a, b));
    EXPECT_FALSE(ResultState::eq(a, a));
}

TEST(SplitLines, KeepsTheNonBlankLinesAsTheyAre) {
    struct SplitCase {
        const char* text;
        std::vector<std::string> lines;
    };
    // A line ends at \n, and a single \r before it goes too: "x\r\r\ny" gives "x\r" and "y". A \r
    // with no \n after it stays, as in "tail\r". Lines of white space alone are dropped, Unicode
    // spaces included, while the spaces around a word are kept.
    const SplitCase cases[] = {
        {"a\r\n\n  \nb", {"a", "b"}},
        {"", {}},
        {"  word  \n", {"  word  "}},
        {"a\n", {"a"}},
        {"\n\n", {}},
        {"one\ntwo\r\nthree", {"one", "two", "three"}},
        {"x\r\r\ny", {"x\r", "y"}},
        {"\u00a0\u2003\r\nz", {"z"}},
        {"tail\r", {"tail\r"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(widgets::split_lines(c.text), c.lines);
        // are_lines_of must agree with split_lines on the same text, whatever was dropped or
        // trimmed from it.
        EXPECT_TRUE(widgets::are_lines_of(c.lines, c.text));
    }
}

TEST(SplitLines, LinesThatDifferInAnyWayAreNotThoseOfTheText) {
    const std::string text = "one\n\ntwo\r\nthree";
    // The text has the lines one, two and three; the candidates have one missing, one extra, one
    // cut short, two swapped, and none at all.
    const std::vector<std::vector<std::string>> others = {
        {"one", "two"}, {"one", "two", "three", "four"}, {"one", "two", "thre"}, {"two", "one", "three"}, {}};
    for (const auto& lines : others) EXPECT_FALSE(widgets::are_lines_of(lines, text)) << lines.size();
}

HistoryEntry entry(std::string source, std::string translation) {
    HistoryEntry e;
    e.source_text = std::move(source);
    e.translated_text = std::move(translation);
    return e;
}

// The search takes the entries together with their folded texts, so these must be made from the
// same list.
std::vector<FoldedHistoryTexts> folded(const std::vector<HistoryEntry>& entries) {
    std::vector<FoldedHistoryTexts> out;
    app::fold_history(entries, out);
    return out;
}

// Collects the matches in order. Each step moves next past the entry it returns, and the loop ends
// when a step finds nothing more. The search text is passed on as it is, already in lower case.
std::vector<std::size_t> all_matches(const std::vector<HistoryEntry>& entries, std::string_view lowered) {
    std::vector<std::size_t> found;
    std::size_t next = 0;
    const auto texts = folded(entries);
    while (auto position = app::history_match_step(entries, texts, next, lowered)) found.push_back(*position);
    return found;
}

TEST(HistorySearch, MatchesEitherTextInUnicodeLowerCase) {
    const std::vector<HistoryEntry> entries = {
        entry("Ÿes ÉCOLE", "school"),   entry("nothing", "rien"),     entry("Bonjour", "Grüße AUS Köln"),
        entry("ΣΟΦΙΑ", "wisdom"),       entry("école", "ÉCOLE"),
    };
    struct SearchCase {
        const char* lowered;
        std::vector<std::size_t> positions;
    };
    // "école" is in the source of entry 0 and in both texts of entry 4, which is still reported
    // once. An empty search matches every entry.
    const SearchCase cases[] = {
        {"école", {0, 4}}, {"grüße aus", {2}}, {"σοφια", {3}}, {"ÿes", {0}}, {"school", {0}}, {"absent", {}},
        {"", {0, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lowered);
        EXPECT_EQ(all_matches(entries, c.lowered), c.positions);
    }
    // Starting at 1 passes over entry 0, which would match as well. The hit at 4 leaves next at 5,
    // the number of entries, so the following step finds nothing.
    std::size_t next = 1;
    const auto texts = folded(entries);
    EXPECT_EQ(app::history_match_step(entries, texts, next, "école"), 4U);
    EXPECT_EQ(next, 5U);
    EXPECT_FALSE(app::history_match_step(entries, texts, next, "école"));
}

}  // namespace
}  // namespace vellumary
