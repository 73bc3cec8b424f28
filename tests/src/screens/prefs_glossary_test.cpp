// The Glossary tab: the field width, the rows' names and labels, which rows count towards the
// note, adding and removing rows, ids that follow their rows, and thousands of rows.
#include "src/screens/prefs_glossary.h"

#include <gtest/gtest.h>

#include "src/app/state/app.h"
#include "src/display/widgets/text_field.h"
#include "support/prefs_fixture.h"

namespace vellumary {
namespace {

using toolkit::AccessRole;

// Tests the glossary helpers on plain values first, then the tab as the app draws it. The fixture
// tests write rows into the shared view state, draw frames, and find fields and buttons by role
// and label among the accessibility records. Those records describe the last drawn frame, so a
// change to the rows has to be drawn before labels or rectangles are read. Clicks are checked in
// the view state itself, where a row carries its two terms and an id.
constexpr std::string_view ideographic_space = "\u3000";
constexpr std::string_view note_text = "Only the first 100 complete terms are sent to the provider.";

TEST(GlossaryFieldWidth, SharesWhatTheButtonArrowAndGapsLeave) {
    // The button (32), the arrow (20) and three gaps of 8 take 76, and the two fields halve the
    // rest: (400 - 76) / 2 = 162. Below 156 the floor of 40 holds, as at 100, where half the rest
    // would be 12. Only the first pair names its type; the others take it from there.
    for (const auto& [available, width] : {std::pair{400.0f, 162.0f}, {676.0f, 300.0f}, {156.0f, 40.0f}, {100.0f, 40.0f},
                                           {0.0f, 40.0f}, {-30.0f, 40.0f}}) {
        EXPECT_EQ(prefs_view::glossary_field_width(available), width) << available;
    }
}

TEST(GlossaryRowName, TheTrimmedSourceElseItsPlace) {
    // A std::string, because two string views cannot be joined with +.
    const std::string u3000(ideographic_space);
    struct Case {
        std::string source;
        std::size_t position;
        std::size_t count;
        std::string name;
    };
    // Places count from 1, so the second of three reads 2/3. Trimming covers tabs, U+00A0, U+2003
    // and U+3000 at both ends but leaves the space inside "New York", and a row with a name
    // ignores its place.
    const std::vector<Case> cases{
        {"  cat ", 1, 1, "cat"},
        {"", 2, 3, "\u2026 2/3"},
        {" \t ", 1, 2, "\u2026 1/2"},
        {u3000 + u3000, 5, 5, "\u2026 5/5"},
        {"\u00a0Hund\u2003", 1, 1, "Hund"},
        {"New York", 7, 9, "New York"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prefs_view::glossary_row_name({c.source, "x", 0}, c.position, c.count), c.name) << c.source;
    }
}

// Rows with both terms filled and ids 0 to n - 1. Tests that append to the result start their ids
// at 200 or 300 to keep them distinct.
std::vector<GlossaryRow> complete(std::size_t n) {
    std::vector<GlossaryRow> rows;
    for (std::size_t i = 0; i < n; ++i) rows.push_back({"term " + std::to_string(i), "Begriff", i});
    return rows;
}

TEST(GlossaryNote, CountsOnlyTheRowsTheSettingsKeep) {
    const std::string u3000(ideographic_space);
    auto one_incomplete = complete(101);
    // A target of spaces counts as missing, so 101 rows give 100 complete ones.
    one_incomplete[40].target_term = "  ";
    auto with_blank_rows = complete(101);
    for (int i = 0; i < 5; ++i) with_blank_rows.push_back({u3000, u3000 + u3000, 200u + i});
    auto ideographic_only = complete(100);
    ideographic_only.push_back({u3000, "Begriff", 300});
    struct Case {
        const char* what;
        std::vector<GlossaryRow> rows;
        std::size_t complete;
        bool note;
    };
    // The note starts at 101 complete rows, not at 100. The last case holds 101 rows of which 100
    // are complete, so counting plain rows would show the note wrongly.
    const std::vector<Case> cases{
        {"none", {}, 0, false},
        {"100", complete(100), 100, false},
        {"101", complete(101), 101, true},
        {"101, one without a target", one_incomplete, 100, false},
        {"101 and rows of U+3000", with_blank_rows, 101, true},
        {"100 and a source of U+3000", ideographic_only, 100, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prefs_view::complete_rows(c.rows), c.complete) << c.what;
        EXPECT_EQ(prefs_view::glossary_note_shown(c.rows), c.note) << c.what;
    }
}

class GlossaryTab : public test::PrefsFixture {
protected:
    void SetUp() override {
        PrefsFixture::SetUp();
        show_tab(PrefsTab::Glossary);
    }
    PromptsView& prompts() { return app->view_state.settings.prompts; }
    // next_row becomes the number of rows, which is past the ids 0 to n - 1 that complete() gives.
    // A test that needs another next id sets it itself.
    void set_rows(std::vector<GlossaryRow> rows) {
        prompts().rows = std::move(rows);
        prompts().next_row = prompts().rows.size();
        settle();
    }
    std::vector<std::string> labels_of(AccessRole role) {
        std::vector<std::string> out;
        for (const auto* r : records_of(role)) out.push_back(r->label);
        return out;
    }
};

TEST_F(GlossaryTab, AnEmptyGlossaryShowsTheAddButtonAndTwoClicksAddConsecutiveRows) {
    EXPECT_TRUE(records_of(AccessRole::TextInput).empty());
    // Starting at 7 while there are no rows shows that a new row's id comes from this counter and
    // not from the row count.
    prompts().next_row = 7;
    click(AccessRole::Button, "+ Add term");
    ASSERT_EQ(prompts().rows.size(), 1u);
    EXPECT_TRUE(records_of(AccessRole::TextInput).empty()) << "drawn from the next frame on";
    frame();
    // One row draws two text inputs, the source and the translation.
    EXPECT_EQ(records_of(AccessRole::TextInput).size(), 2u);
    click(AccessRole::Button, "+ Add term");
    ASSERT_EQ(prompts().rows.size(), 2u);
    EXPECT_EQ(prompts().rows[0], (GlossaryRow{"", "", 7}));
    EXPECT_EQ(prompts().rows[1], (GlossaryRow{"", "", 8}));
    EXPECT_EQ(prompts().next_row, 9u);
    settle();
    EXPECT_EQ(labels_of(AccessRole::TextInput), (std::vector<std::string>{"Source term \u2026 1/2", "Required translation \u2026 1/2",
                                                                           "Source term \u2026 2/2", "Required translation \u2026 2/2"}));
}

TEST_F(GlossaryTab, RowsAreNamedByTheirTrimmedSourceOrTheirPlace) {
    set_rows({{"  cat ", "Katze", 0}, {" ", "", 1}, {"dog", "", 2}});
    const std::vector<std::string> removes{"Remove this term cat", "Remove this term \u2026 2/3", "Remove this term dog"};
    for (const auto& label : removes) EXPECT_NE(record(AccessRole::Button, label), nullptr) << label;
    const auto* source = record(AccessRole::TextInput, "Source term cat");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->value, "  cat ") << "the row keeps its spaces";
    EXPECT_NE(record(AccessRole::TextInput, "Required translation \u2026 2/3"), nullptr);
}

TEST_F(GlossaryTab, TheRowLaysOutFieldArrowFieldAndButton8Apart) {
    set_rows({{"a", "b", 0}});
    const auto* source = record(AccessRole::TextInput, "Source term a");
    const auto* target = record(AccessRole::TextInput, "Required translation a");
    const auto* remove = record(AccessRole::Button, "Remove this term a");
    ASSERT_TRUE(source != nullptr && target != nullptr && remove != nullptr);
    // The 800 window leaves 800 - 40 - 38 = 722 for the row, so each field is (722 - 76) / 2 = 323
    // wide.
    const float field = prefs_view::glossary_field_width(800 - 40 - 38);
    EXPECT_EQ(remove->rect.size(), (toolkit::Vec2{32, 34}));
    EXPECT_EQ(remove->rect.min.y, source->rect.min.y);
    // Both text areas start 10 inside their frames, so the insets cancel out: 323 + 8 + 20 + 8 =
    // 359.
    EXPECT_EQ(target->rect.min.x - source->rect.min.x, field + 8 + 20 + 8);
    // The fields report their text areas, 10 inside their frames; the row fills the card.
    EXPECT_EQ(remove->rect.min.x - target->rect.min.x, field - 10 + 8);
    EXPECT_EQ(remove->rect.max.x - (source->rect.min.x - 10), 800 - 40 - 38);
}

TEST_F(GlossaryTab, RemovingTheFirstOfThreeKeepsTheOthersAndTheirIds) {
    set_rows({{"a", "1", 10}, {"b", "2", 11}, {"c", "3", 12}});
    // Returns the id by value, so it can still be compared after later frames.
    const auto id_of = [this](std::string_view label) { return record(AccessRole::TextInput, label)->id; };
    // Taken before the removal. Afterwards b and c each stand one place higher, so ids built from
    // the place would differ.
    const toolkit::Id b_source = id_of("Source term b");
    const toolkit::Id c_target = id_of("Required translation c");
    click(AccessRole::Button, "Remove this term a");
    ASSERT_EQ(prompts().rows.size(), 2u);
    EXPECT_EQ(prompts().rows[0], (GlossaryRow{"b", "2", 11}));
    EXPECT_EQ(prompts().rows[1], (GlossaryRow{"c", "3", 12}));
    settle();
    EXPECT_EQ(id_of("Source term b"), b_source);
    EXPECT_EQ(id_of("Required translation c"), c_target);
    // Without this, one id shared by all fields would pass the two checks above.
    EXPECT_NE(b_source, c_target);
}

TEST_F(GlossaryTab, TheNoteShowsAbove100CompleteRows) {
    const auto shown = [this] { return record(AccessRole::Label, note_text) != nullptr; };
    set_rows(complete(100));
    EXPECT_FALSE(shown());
    set_rows(complete(101));
    EXPECT_TRUE(shown());
    // Blanking one source leaves 100 complete rows, which is no longer above the limit.
    prompts().rows[3].source_term = std::string(ideographic_space);
    settle();
    EXPECT_FALSE(shown());
}

// Rows far outside the shown part take their room without being laid out.
TEST_F(GlossaryTab, FiveThousandRowsTakeTheirRoomButOnlyTheShownOnesAreDrawn) {
    set_rows(complete(5000));
    const auto drawn = records_of(AccessRole::TextInput);
    EXPECT_GT(drawn.size(), 2u);
    // 400 inputs are 200 rows; laying out all 5000 would give 10000 inputs.
    EXPECT_LT(drawn.size(), 400u);
    const auto* first = record(AccessRole::TextInput, "Source term term 0");
    ASSERT_NE(first, nullptr);
    const auto* add = record(AccessRole::Button, "+ Add term");
    ASSERT_NE(add, nullptr);
    // Every row is 34 high and 8 from the next, then the 8 of extra space.
    EXPECT_EQ(add->rect.min.y - first->rect.min.y, 5000 * (34 + 8) + 8);
    EXPECT_NE(record(AccessRole::Label, note_text), nullptr);
}

}  // namespace
}  // namespace vellumary
